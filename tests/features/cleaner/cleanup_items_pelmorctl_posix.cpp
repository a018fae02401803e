// The item cleanup and the quick clean through the built pelmorctl, each run a process of its
// own: the feature gate's refusals, dry runs and empty requests, and the temporary folder's
// clean with the history entry it leaves in a fresh data folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/storage/data_files.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using pelmor::testing::TempFolder;
using Json = nlohmann::ordered_json;

// The exact reply to an empty request, compared as text, so member order and spacing count. The
// Manual category is present with zeros in both maps although nothing was cleaned.
constexpr std::string_view kEmptyManual =
    R"([{"cleaned_items":[],"failed_items":[],"summary":{"file_count":0,"folder_count":0,)"
    R"("total_size":0,"failed_count":0,"category_stats":{"Manual":{"count":0,"size":0}},)"
    R"("high_level_stats":{"Manual":{"count":0,"size":0}}}}])";

// Gives each test a data folder of its own. The processes started within one test share that
// folder, which is how a later run can read what an earlier one recorded.
class CleanupViaPelmorctl : public ::testing::Test {
 protected:
  // mark_data_folder gives a value that tests false on success. A fatal failure here keeps the
  // test body from running on an unmarked folder.
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data.path())); }

  // Runs one command in a new process and returns its result with the output normalised for exact
  // comparison. Nothing but the data folder carries over to the next call.
  ToolRun invoke(std::string_view flags, std::string_view name, std::string_view arguments) {
    std::string options = "--data-dir " + data.path().string() + " --machine " +
                          pelmor::checkout::default_image_path();
    // Empty flags leave the option out altogether instead of passing an empty list.
    if (!flags.empty()) options += " --feature-flags " + std::string(flags);
    // Items carry Windows paths: sh takes a doubled backslash inside double quotes as one, which
    // quoted_argument leaves to its callers.
    std::string escaped;
    // Example: a path separator is two backslashes in the JSON text. This loop makes them four, sh
    // turns them back into two, and the JSON parser reads one.
    for (const char c : arguments) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    ToolRun run =
        run_pelmorctl(options + " invoke " + std::string(name) + " " + quoted_argument(escaped));
    run.out = without_carriage_returns(run.out);
    // Drops a single closing newline, so that out can be compared with a literal. Any further
    // blank line would still show up as a difference.
    if (run.out.ends_with('\n')) run.out.pop_back();
    return run;
  }

  TempFolder data;
};

TEST_F(CleanupViaPelmorctl, TheGateRefusesTheItemCleanup) {
  // The request is a dry run with no items, so nothing could be removed, and it is refused all the
  // same: the gate does not depend on what is asked for.
  const ToolRun signed_out = invoke("", "cleanup_items", R"({"items":[],"dryRun":true})");
  EXPECT_EQ(signed_out.exit_code, 3) << signed_out.err;
  EXPECT_EQ(signed_out.out, R"({"domain":"Cleaner","error":{"type":"Operation",)"
                            R"("message":{"message":"Not authenticated"}}})");
  // With one of the two flags given the refusal changes from a missing sign-in to a list of flags,
  // and that list names just the one still lacking.
  const ToolRun missing = invoke("cleaner", "cleanup_items", R"({"items":[],"dryRun":false})");
  EXPECT_EQ(missing.exit_code, 3) << missing.err;
  EXPECT_EQ(Json::parse(missing.out)["error"]["message"]["required_flags"],
            Json::array({"cleaner_junk_cleanup"}));
}

TEST_F(CleanupViaPelmorctl, EmptyRequestsDryRunsAndAnUnsafeItem) {
  constexpr std::string_view kFlags = "cleaner,cleaner_junk_cleanup";
  // The words are spliced in without quotes, so dryRun arrives as a JSON boolean. Both values must
  // give the same reply when there are no items.
  for (const char* dry_run : {"true", "false"}) {
    const ToolRun empty =
        invoke(kFlags, "cleanup_items", R"({"items":[],"dryRun":)" + std::string(dry_run) + "}");
    EXPECT_EQ(empty.exit_code, 0) << empty.err;
    EXPECT_EQ(empty.out, kEmptyManual) << dry_run;
  }
  const std::string item =
      R"({"path":"C:\\Users\\Player\\AppData\\Local\\Temp\\a.tmp","size":12,"is_directory":false,)"
      R"("name":"a.tmp","icon":"","selected":true,"is_warning":false,)"
      R"("requires_advanced_opt_in":false,"warning_message":null})";
  const ToolRun dry =
      invoke(kFlags, "cleanup_items", R"({"items":[)" + item + R"(],"dryRun":true})");
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  // No scan of this process reported the item, so the real clean would refuse it: the dry run
  // counts it as failed, not as removed.
  const Json measured = Json::parse(dry.out);
  // The item claims 12 bytes, yet the total stays 0: a refused item adds to failed_count and
  // leaves the file count, the size and the category's numbers alone.
  EXPECT_EQ(measured[0]["summary"]["file_count"], 0);
  EXPECT_EQ(measured[0]["summary"]["total_size"], 0);
  EXPECT_EQ(measured[0]["summary"]["failed_count"], 1);
  EXPECT_EQ(measured[0]["summary"]["category_stats"]["Manual"],
            Json::parse(R"({"count":0,"size":0})"));

  const std::string root = R"({"path":"C:\\","size":0,"is_directory":true,"name":"","icon":"",)"
                           R"("selected":true,"is_warning":false,"requires_advanced_opt_in":false,)"
                           R"("warning_message":null})";
  // The first item alone gave exit code 0 above, so the root is what turns the whole request into
  // an error. No partial summary comes back, not even for a dry run.
  const ToolRun refused =
      invoke(kFlags, "cleanup_items", R"({"items":[)" + item + "," + root + R"(],"dryRun":true})");
  EXPECT_EQ(refused.exit_code, 3) << refused.err;
  EXPECT_EQ(refused.out, R"({"domain":"Cleaner","error":{"type":"Operation",)"
                         R"("message":{"message":"Refusing to clean path root: C:\\"}}})");
  // A malformed request ends with code 2 and a message on the error stream, while the refusals
  // above end with code 3 and a JSON error on the output.
  const ToolRun bad = invoke(kFlags, "cleanup_items", R"({"items":[]})");
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("command cleanup_items missing required key dryRun"), std::string::npos)
      << bad.err;
}

TEST_F(CleanupViaPelmorctl, TheQuickCleanEmptiesTempAndRecordsIt) {
  // Runs without any feature flags, so this command is not held back by the gate that refuses
  // cleanup_items.
  const ToolRun cleaned = invoke("", "cleanup_temp_folder", "{}");
  ASSERT_EQ(cleaned.exit_code, 0) << cleaned.err;
  const Json result = Json::parse(cleaned.out);
  // Requires that something was removed; otherwise the comparison with the history could hold
  // between zeros.
  ASSERT_GT(result["files_removed"].get<std::uint64_t>(), 0u) << cleaned.out;
  // A second process reads the history, so the entry can only have come through the data folder.
  const ToolRun history = invoke("", "fetch_cleaner_history", "{}");
  ASSERT_EQ(history.exit_code, 0) << history.err;
  const Json entries = Json::parse(history.out);
  ASSERT_EQ(entries.size(), 1u) << history.out;
  EXPECT_EQ(entries[0]["totalSize"], result["bytes_freed"]);
  // The innermost name and value pairs form one object, so this is an array with a single category
  // whose size and file count must equal the figures the clean itself returned.
  EXPECT_EQ(entries[0]["categories"], Json::array({{{"id", "temp_cleaner"},
                                                    {"name", "Quick Clean"},
                                                    {"size", result["bytes_freed"]},
                                                    {"fileCount", result["files_removed"]}}}));
}

}  // namespace
}  // namespace pelmor::commands
