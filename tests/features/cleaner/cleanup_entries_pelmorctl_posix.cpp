// get_cleanup_entries through the built pelmorctl, on the default machine image (the host build
// seeds the simulated machine from it).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"

namespace pelmor::commands {
namespace {

// Set during static initialization, before main runs, so default_image_path must work without any
// test set-up.
const std::string kEntriesImage = pelmor::checkout::default_image_path();

// Starts a new pelmorctl process on each call and hands back its parsed reply. The checks are
// EXPECT, since ASSERT cannot be used in a function that returns a value. After a failed run the
// caller still gets a value and must cope with one that is not an array.
nlohmann::ordered_json entries_of_the_default_machine() {
  const ToolRun run = run_pelmorctl(std::string("--machine ") + kEntriesImage +
                                    " invoke get_cleanup_entries " + quoted_argument("{}"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // With exceptions switched off, output that is not JSON parses to a discarded value instead of
  // throwing, and the is_array check then reports it together with the start of the output.
  auto reply = nlohmann::ordered_json::parse(without_carriage_returns(run.out), nullptr, false);
  EXPECT_TRUE(reply.is_array()) << run.out.substr(0, 200);
  return reply;
}

// Returns a reference into the caller's entries, so that value must outlive the result. The first
// entry of that name wins. On a miss the failure is recorded and a shared null is returned;
// indexing that const null by a key throws a type_error, which ends the test instead of letting it
// compare nothing.
const nlohmann::ordered_json& entry_named(const nlohmann::ordered_json& entries,
                                          std::string_view name) {
  for (const auto& entry : entries) {
    if (entry["name"] == name) return entry;
  }
  static const nlohmann::ordered_json missing;
  ADD_FAILURE() << "no entry " << name;
  return missing;
}

TEST(CleanupEntriesCli, ElevenMembersInOrderForEveryEntry) {
  const nlohmann::ordered_json entries = entries_of_the_default_machine();
  // Without this an empty reply would pass, as the loop below would check nothing.
  ASSERT_FALSE(entries.empty());
  // The order is part of the check: ordered_json keeps members as they stood in the output, where
  // plain nlohmann::json would sort them by name.
  const std::vector<std::string> members = {"name",
                                            "category",
                                            "high_level_category",
                                            "subcategory_name",
                                            "detection",
                                            "file_keys",
                                            "reg_keys",
                                            "exclude_keys",
                                            "requires_advanced_opt_in",
                                            "has_warning",
                                            "warning_message"};
  for (const auto& entry : entries) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, members) << entry["name"];
  }
}

TEST(CleanupEntriesCli, PathsResolvedForTheImagesUser) {
  const nlohmann::ordered_json entries = entries_of_the_default_machine();
  // Detected by registry: the Detect key stays as written, the FileKey bases resolve.
  const nlohmann::ordered_json& epic = entry_named(entries, "Epic Games Launcher");
  EXPECT_EQ(epic["category"], "Games");
  EXPECT_EQ(epic["high_level_category"], "Games");
  EXPECT_EQ(epic["subcategory_name"], "Epic");
  // Objects of ordered_json compare member by member in sequence, so registry, registry_keys and
  // files must also come in this order.
  EXPECT_EQ(epic["detection"], nlohmann::ordered_json::parse(
                                   R"({"registry":"HKCU\\Software\\Epic Games\\EpicGamesLauncher",
                                       "registry_keys":["HKCU\\Software\\Epic Games\\EpicGamesLauncher"],
                                       "files":[]})"));
  EXPECT_EQ(epic["file_keys"][0],
            nlohmann::ordered_json::parse(
                R"({"base_path":"C:\\Users\\Player\\AppData\\Local\\CrashReportClient\\Saved\\Logs",
                                          "file_patterns":["*"],"recurse":false,"remove_self":false})"));
  // The index pins the place of the key in the rule as well as its text. This base resolves to the
  // machine-wide ProgramData, unlike the first one, which lies under the user's profile.
  EXPECT_EQ(epic["file_keys"][7]["base_path"],
            "C:\\ProgramData\\Epic\\EpicOnlineServices\\EpicOnlineServicesHost\\Logs");
  EXPECT_EQ(epic["reg_keys"], nlohmann::ordered_json::array());
  // Detected by a wildcard DetectFile: the pattern stays in the resolved path.
  const nlohmann::ordered_json& nvidia = entry_named(entries, "NVIDIA Control Panel");
  EXPECT_EQ(
      nvidia["detection"]["files"],
      nlohmann::ordered_json::parse(
          R"(["C:\\Users\\Player\\AppData\\Local\\Packages\\NVIDIACorp.NVIDIAControlPanel_*"])"));
  // Here the wildcard stands in a middle component, with LocalCache after it, and the base path
  // still carries it unexpanded.
  EXPECT_EQ(
      nvidia["file_keys"][1]["base_path"],
      "C:\\Users\\Player\\AppData\\Local\\Packages\\NVIDIACorp.NVIDIAControlPanel_*\\LocalCache");
  EXPECT_EQ(nvidia["file_keys"][1]["recurse"], true);
  // Detected by its second literal DetectFile.
  const nlohmann::ordered_json& obs = entry_named(entries, "OBS Studio");
  // The list keeps the paths that did not lead to the detection too, so both index 1 and index 3
  // can be read.
  EXPECT_EQ(obs["detection"]["files"][1], "C:\\Users\\Player\\AppData\\Roaming\\obs-studio");
  EXPECT_EQ(obs["detection"]["files"][3], "C:\\ProgramData\\obs-studio");
  // An ExcludeKey base and a RegKey of a detected Windows entry.
  bool saw_exclusion = false;
  for (const auto& entry : entries) {
    for (const auto& exclusion : entry["exclude_keys"]) {
      // A percent sign left in a base path would mean that a variable had not been resolved.
      EXPECT_EQ(exclusion["base_path"].get<std::string>().find('%'), std::string::npos)
          << entry["name"];
      saw_exclusion = true;
    }
  }
  // Proves that the loop above met at least one exclusion; without one its checks would pass
  // unrun.
  EXPECT_TRUE(saw_exclusion);
  const nlohmann::ordered_json& steam = entry_named(entries, "Steam");
  EXPECT_EQ(steam["detection"]["registry"], "HKCU\\Software\\Valve\\Steam");
}

}  // namespace
}  // namespace pelmor::commands
