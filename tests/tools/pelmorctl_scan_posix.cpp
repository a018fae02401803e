// The scan of one cleanup entry through the built pelmorctl, on the default (empty) simulated
// machine and on a small seeded one: the reply a front end gets, field for field. The seeded
// machine needs --machine, which the Windows build refuses, and the arguments hold backslashes,
// which only sh's single quotes pass through as they are: the host build only.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Runs the tool once per case as a separate process and compares exit code, standard output and
// standard error with exact text. Request and expected reply are built by plain string
// concatenation, so key order and spacing are part of what is checked. The image, the rules and
// the expected items share one set of names and sizes: a change to a file here moves the totals
// written out in the cases.
constexpr std::string_view kSeededImage = R"({
  "files": {
    "C:\\Temp\\b.log": {"size": 5},
    "C:\\Temp\\a.log": {"size": 7},
    "C:\\Temp\\cookies.txt": {"size": 3},
    "C:\\Temp\\keep.log": {"size": 11}
  },
  "registry": {"HKCU\\Software\\Vendor": {"Mode": {"type": "REG_DWORD", "data": 1}}}
})";

// An entry of the category Applications named "Vendor Logs", with these rules.
std::string entry_arguments(std::string_view file_keys, std::string_view reg_keys,
                            std::string_view exclude_keys) {
  // The three arguments are spliced in as they stand, so each has to be a complete JSON array,
  // "[]" for none. Nothing is escaped, and a single quote in them would end the shell quoting the
  // test puts round the whole text.
  return R"({"entry":{"name":"Vendor Logs","category":"Applications",)"
         R"("high_level_category":"Applications","subcategory_name":"Vendor",)"
         R"("detection":{"registry":null},"file_keys":)" +
         std::string(file_keys) + R"(,"reg_keys":)" + std::string(reg_keys) +
         R"(,"exclude_keys":)" + std::string(exclude_keys) + "}}";
}

// Between them the two patterns match all four files of the seeded image. On the default machine
// they match nothing, which gives the "contains no items" case.
constexpr std::string_view kTempLogsAndText =
    R"([{"base_path":"C:\\Temp","file_patterns":["*.log","*.txt"],"recurse":false,)"
    R"("remove_self":false}])";
// The image has no such folder, so this rule yields no items and leaves the registry keys as the
// only finding.
constexpr std::string_view kMissingFolder =
    R"([{"base_path":"C:\\Missing","file_patterns":["*"],"recurse":true,"remove_self":false}])";
// "*.log" does match keep.log, so this exclusion alone keeps its 11 bytes out: the total is 7 + 5
// + 3 = 15 and not 26.
constexpr std::string_view kKeepExcluded =
    R"([{"exclude_type":"File","base_path":"C:\\Temp","pattern":"keep.log"}])";

// The warning goes in raw, so a text would need its own JSON quotes while the default is the bare
// literal null. The result ends in a comma and is no valid JSON until the caller adds "items" and
// the rest.
std::string reply_head(std::string_view warning = "null") {
  return R"({"entry_name":"Vendor Logs","category":"Applications",)"
         R"("high_level_category":"Applications","subcategory_name":"Vendor",)"
         R"("item_name":"Logs","warning_message":)" +
         std::string(warning) + R"(,"requires_advanced_opt_in":false,)";
}

// The two flags are written as opposites: item("cookies.txt", 3, false) gives "selected":false and
// "is_warning":true. An item with both flags equal can't be built here.
std::string item(std::string_view name, int size, bool selected) {
  return R"({"path":"C:\\Temp\\)" + std::string(name) + R"(","size":)" + std::to_string(size) +
         R"(,"is_directory":false,"name":")" + std::string(name) +
         R"(","icon":"ri:file-line","selected":)" + (selected ? "true" : "false") +
         R"(,"is_warning":)" + (selected ? "false" : "true") +
         R"(,"requires_advanced_opt_in":false,"warning_message":null})";
}

// `out` and `err` are written without the final newline, which the test adds. An empty string
// means the stream must stay wholly empty.
struct ScanCase {
  const char* name;
  bool seeded;
  std::string arguments;
  int exit_code;
  std::string out;
  std::string err;

  // GoogleTest finds this by argument-dependent lookup and prints the case name in a failure, in
  // place of a dump of the object's bytes.
  friend void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }
};

class PelmorctlScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PelmorctlScan, RepliesAsTheFrontEndReadsIt) {
  const ScanCase& c = GetParam();
  TempFolder folder;
  const std::filesystem::path image = folder.path() / "machine.json";
  write_text(image, kSeededImage);
  const std::filesystem::path data = folder.path() / "data";
  std::string command = "--data-dir " + data.string();
  // The image is written for every case but passed on only here, so an unseeded case runs on the
  // tool's default machine.
  if (c.seeded) command += " --machine " + image.string();
  command += " invoke scan_cleanup_entry '" + c.arguments + "'";
  // A hung tool gets the terminate signal after 60 seconds and is killed 5 seconds later, so it
  // fails its case and does not block the suite.
  ToolRun run = run_pelmorctl_launched_by("timeout -k 5 60", command);
  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  EXPECT_EQ(run.out, c.out.empty() ? "" : c.out + "\n");
  EXPECT_EQ(run.err, c.err.empty() ? "" : c.err + "\n");
}

const std::string kRegistryKey =
    R"({"path":"HKCU\\Software\\Vendor","is_full_key":true,"subkey_or_value":null})";
// Shared by two cases that get there differently: a machine without the files, and files that are
// there but all excluded.
const std::string kNoItems =
    R"({"domain":"Cleaner","error":{"type":"Operation","message":{"message":)"
    R"("Skipped entry Vendor Logs - contains no items"}}})";

// The last argument turns the case name into the test's name, so names must be unique and hold
// only letters, digits and underscores. RegistryOnly shows that one existing key is enough for a
// reply with zero items, and that the absent key "Gone" is dropped without an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, PelmorctlScan,
    ::testing::Values(
        // Sorted by name, the cookie file found but not selected, the excluded file left out,
        // the totals over what is listed.
        ScanCase{"SmallEntry", true,
                 entry_arguments(kTempLogsAndText, R"(["HKCU\\Software\\Vendor"])", kKeepExcluded),
                 0,
                 reply_head() + R"("items":[)" + item("a.log", 7, true) + "," +
                     item("b.log", 5, true) + "," + item("cookies.txt", 3, false) +
                     R"(],"registry_keys":[)" + kRegistryKey +
                     R"(],"total_size":15,"total_selected_size":12,"total_selected_count":2})",
                 ""},
        ScanCase{"RegistryOnly", true,
                 entry_arguments(kMissingFolder,
                                 R"(["HKCU\\Software\\Vendor","HKCU\\Software\\Gone"])", "[]"),
                 0,
                 reply_head() + R"("items":[],"registry_keys":[)" + kRegistryKey +
                     R"(],"total_size":0,"total_selected_size":0,"total_selected_count":0})",
                 ""},
        // The command's own error: exit 3, its JSON on standard output.
        ScanCase{"EmptyEntryOnTheDefaultMachine", false,
                 entry_arguments(kTempLogsAndText, R"(["HKCU\\Software\\Vendor"])", "[]"), 3,
                 kNoItems, ""},
        ScanCase{"EverythingExcluded", true,
                 entry_arguments(
                     kTempLogsAndText, "[]",
                     R"([{"exclude_type":"Path","base_path":"C:\\Temp","pattern":"*"}])"),
                 3, kNoItems, ""},
        // Refusals of the arguments, with the codec's texts.
        ScanCase{"MissingEntry", true, "{}", 2, "",
                 "command scan_cleanup_entry missing required key entry"},
        ScanCase{"NameOfTheWrongType", true, R"({"entry":{"name":1}})", 2, "",
                 "invalid args `entry` for command `scan_cleanup_entry`: invalid type: integer "
                 "`1`, expected a string"},
        ScanCase{"UnknownExclusionType", true,
                 entry_arguments(kTempLogsAndText, "[]",
                                 R"([{"exclude_type":"FILE","base_path":"C:\\Temp"}])"),
                 2, "",
                 "invalid args `entry` for command `scan_cleanup_entry`: unknown variant `FILE`, "
                 "expected one of `File`, `Path`, `Registry`"}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelmor::commands
