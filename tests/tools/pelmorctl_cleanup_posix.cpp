// The cleanup commands through the built pelmorctl on the default machine image: the summary in
// its forms, and clean_scan_results behind the feature gate. Each invoke is a process of its
// own, so its clean has no scan of its own behind it and removes nothing. The arguments hold
// backslashes, which only sh's single quotes pass through as they are: the host build only.
#include <gtest/gtest.h>

#include <string>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"

namespace pelmor::commands {
namespace {

ToolRun invoke_on_default_image(const std::string& options, const std::string& name,
                                const std::string& args) {
  ToolRun run = run_pelmorctl_launched_by(
      "timeout -k 5 60", "--machine " + pelmor::checkout::default_image_path() + " " + options +
                             " invoke " + name + " '" + args + "'");
  if (run.out.ends_with('\n')) run.out.pop_back();
  // What the command said, without the note naming a fresh data folder.
  run.err = without_data_folder_note(std::move(run.err));
  if (run.err.ends_with('\n')) run.err.pop_back();
  return run;
}

constexpr const char* kBothKeys = "--feature-flags cleaner,cleaner_junk_cleanup";

const std::string kTempLog =
    R"({"scanResults":[{"entry_name":"Windows Temp Files","category":"Windows",)"
    R"("high_level_category":"System","subcategory_name":null,"item_name":"Temp Files",)"
    R"("warning_message":null,"items":[{"path":)"
    R"("C:\\Users\\Player\\AppData\\Local\\Temp\\MSI4f2a1.LOG","size":81920,)"
    R"("is_directory":false,"name":"MSI4f2a1.LOG","icon":"","selected":true,)"
    R"("is_warning":false,"warning_message":null}],"registry_keys":[{"path":)"
    R"("HKCU\\Environment","is_full_key":true,"subkey_or_value":null}],"total_size":81920,)"
    R"("total_selected_size":81920,"total_selected_count":1}]})";

TEST(PelmorctlCleanup, SummaryInItsForms) {
  const struct {
    std::string args;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {R"({"results":[]})", 0,
       R"({"file_count":0,"folder_count":0,"total_size":0,"failed_count":0,)"
       R"("category_stats":{},"high_level_stats":{}})",
       ""},
      {R"({"results":[[[],[],[1,2,3,4,{"A":[1,3]},{}]],{"cleaned_items":[],"failed_items":[],)"
       R"("summary":{"file_count":1,"folder_count":0,"total_size":5,"failed_count":0,)"
       R"("category_stats":{"A":{"count":1,"size":5}},"high_level_stats":{"H":{"count":1,"size":5}}}}]})",
       0,
       R"({"file_count":2,"folder_count":2,"total_size":8,"failed_count":4,)"
       R"("category_stats":{"A":{"count":2,"size":8}},"high_level_stats":{"H":{"count":1,"size":5}}})",
       ""},
      {R"({"results":[[[],[],[1,2,3]]]})", 2, "",
       "invalid args `results` for command `generate_cleanup_summary`: invalid length 3, "
       "expected struct CleanupSummary with 6 elements"},
      {R"({"results":{}})", 2, "",
       "invalid args `results` for command `generate_cleanup_summary`: invalid type: map, "
       "expected a sequence"},
  };
  for (const auto& c : cases) {
    const ToolRun run = invoke_on_default_image("", "generate_cleanup_summary", c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
}

TEST(PelmorctlCleanup, CleanScanResultsBehindTheGate) {
  ToolRun run = invoke_on_default_image("", "clean_scan_results", kTempLog);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_EQ(run.out, R"({"domain":"Cleaner","error":{"type":"Operation",)"
                     R"("message":{"message":"Not authenticated"}}})");

  run = invoke_on_default_image("--feature-flags cleaner", "clean_scan_results", kTempLog);
  EXPECT_EQ(run.exit_code, 3) << run.err;
  EXPECT_EQ(run.out, R"({"domain":"Cleaner","error":{"type":"FeatureUnavailable","message":)"
                     R"({"message":"This feature is not enabled in this beta release yet.",)"
                     R"("code":"feature_unavailable","required_flags":["cleaner_junk_cleanup"]}}})");

  run = invoke_on_default_image(kBothKeys, "clean_scan_results",
                                R"({"scanResults":[{"entry_name":"x"}]})");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "invalid args `scanResults` for command `clean_scan_results`: missing field "
            "`category`");

  // No scan of this process reported the file or the key: both are refused, neither is listed.
  run = invoke_on_default_image(kBothKeys, "clean_scan_results", kTempLog);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, R"({"cleaned_items":[],"failed_items":[],"summary":{"file_count":0,)"
                     R"("folder_count":0,"total_size":0,"failed_count":2,)"
                     R"("category_stats":{"Windows":{"count":0,"size":0}},)"
                     R"("high_level_stats":{"System":{"count":0,"size":0}}}})");
}

}  // namespace
}  // namespace pelmor::commands
