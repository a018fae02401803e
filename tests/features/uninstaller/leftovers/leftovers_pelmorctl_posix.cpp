// `delete_leftover_items` through the built pelmorctl on the default machine image, each run a
// process of its own: the item reader's refusals, the feature gate's, and selected items that no
// search of this process reported, which are skipped with nothing removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "core/storage/data_files.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using Json = nlohmann::ordered_json;

// Serves both as the input of the runs and as the text their resulting machine is compared with;
// the runs write to a file of their own.
const std::string kLeftoversImage = pelmor::checkout::default_image_path();

// Read in binary so that the comparison is byte for byte. A file that cannot be opened reads as
// empty text.
std::string leftovers_read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class LeftoversViaPelmorctl : public ::testing::Test {
 protected:
  // The folder has to be marked before the first run uses it as --data-dir; a false result means
  // that this worked.
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data_.path())); }

  // Runs the command once and returns its exit code and both outputs for the test to judge. It
  // also compares the machine written by the run with the image it started from, so refused runs
  // are held to "nothing changed" as well.
  ToolRun invoke(std::string_view flags, std::string_view arguments) {
    const std::string out = (data_.path() / "machine-out.json").string();
    std::string options = "--data-dir " + data_.path().string() + " --machine " +
                          std::string(kLeftoversImage) + " --machine-out " + out;
    // With no flags the option is left out altogether, which is the signed-out case of the gate
    // test.
    if (!flags.empty()) options += " --feature-flags " + std::string(flags);
    // A second layer of escaping on top of JSON's own: one backslash in a path becomes two in
    // item() and four here.
    std::string escaped;
    for (const char c : arguments) {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
    ToolRun run = run_pelmorctl(options + " invoke delete_leftover_items " + quoted_argument(escaped));
    run.out = without_carriage_returns(run.out);
    // Takes off one final newline, so that tests can compare the output with an exact JSON text.
    if (run.out.ends_with('\n')) run.out.pop_back();
    // Nothing is ever removed here.
    EXPECT_EQ(leftovers_read_text(out), leftovers_read_text(kLeftoversImage)) << arguments;
    return run;
  }
  // Only path and type vary. The item is selected and has the highest level, so neither can be the
  // reason when it is skipped. Backslashes are the one thing escaped, so a path must not contain
  // quotes.
  static std::string item(std::string_view path, std::string_view type) {
    std::string json_path;
    for (const char c : path) {
      if (c == '\\') json_path += '\\';
      json_path += c;
    }
    return R"({"path":")" + json_path + R"(","name":"x","type":")" + std::string(type) +
           R"(","selected":true,"confidence":20,"confidence_level":"VeryHigh","matched_apps":[]})";
  }

  pelmor::testing::TempFolder data_;
};

// The list goes unquoted onto the command line and so must not contain spaces.
constexpr std::string_view kBothFlags = "uninstaller,uninstaller_software";

// Both flags are given so that the gate lets the calls through and the refusal comes from reading
// the items.
TEST_F(LeftoversViaPelmorctl, TheItemReaderRefusesBadItems) {
  const ToolRun no_items = invoke(kBothFlags, "{}");
  EXPECT_NE(no_items.exit_code, 0);
  EXPECT_NE(no_items.err.find("missing required key items"), std::string::npos) << no_items.err;
  // An item may also come as an array, read by position; this one has three of the seven elements.
  const ToolRun short_item = invoke(kBothFlags, R"({"items":[["C:\\x","x","file"]]})");
  EXPECT_NE(short_item.exit_code, 0);
  EXPECT_NE(short_item.err.find("struct CleanupItem with 7 elements"), std::string::npos)
      << short_item.err;
  // The first three fields are present, so the first one found missing is "selected".
  const ToolRun missing =
      invoke(kBothFlags, R"({"items":[{"path":"C:\\x","name":"x","type":"file"}]})");
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("selected"), std::string::npos) << missing.out;
}

// Gate refusals exit with 3 and put a JSON error on standard output, whereas the reader's messages
// above are looked for on standard error. The item list is valid here, so it cannot cause the
// refusal.
TEST_F(LeftoversViaPelmorctl, TheGateRefusesSignedOutOrWithAFlagMissing) {
  const ToolRun signed_out = invoke("", R"({"items":[]})");
  EXPECT_EQ(signed_out.exit_code, 3) << signed_out.err;
  EXPECT_EQ(signed_out.out,
            R"({"type":"app","message":{"type":"Operation","message":{"message":"Not authenticated"}}})");
  const ToolRun missing = invoke("uninstaller", R"({"items":[]})");
  EXPECT_EQ(missing.exit_code, 3) << missing.err;
  // The refusal names the flag that is missing, not both flags the command needs.
  const Json refusal = Json::parse(missing.out);
  EXPECT_EQ(refusal["type"], "featureUnavailable");
  EXPECT_EQ(refusal["message"]["required_flags"], Json::array({"uninstaller_software"}));
}

// A skipped item is no failure: the exit code stays 0 and failed_count stays 0. Being selected is
// not enough for deletion, because each run is a new process in which no search has reported
// anything. The drive root is counted as skipped like the other two.
TEST_F(LeftoversViaPelmorctl, UnreportedItemsAreSkipped) {
  const ToolRun empty = invoke(kBothFlags, R"({"items":[]})");
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, R"({"deleted_count":0,"failed_count":0,"skipped_count":0,"bytes_freed":0})");
  const std::string items = "{\"items\":[" +
                            item("C:\\Program Files\\Quill Notes\\quill.exe", "file") + "," +
                            item("C:\\Users\\Player\\AppData\\Local\\Temp\\system32 link", "file") +
                            "," + item("C:\\", "directory") + "]}";
  const ToolRun skipped = invoke(kBothFlags, items);
  EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
  EXPECT_EQ(skipped.out,
            R"({"deleted_count":0,"failed_count":0,"skipped_count":3,"bytes_freed":0})");
}

}  // namespace
}  // namespace pelmor::commands
