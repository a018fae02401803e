// The rule list of one machine: the parsed rules copied, their paths resolved and filtered by
// detection.
#include "features/cleaner/winapp/prepared_entries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/winapp/parser.hpp"

namespace pelmor::cleaner {
namespace {

using windows::KnownFolder;

// Builds a machine with four known folders and a user name but no application traces, so no rule
// is detected until a test adds a registry key or folder. The user name check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
std::shared_ptr<windows::sim::SimMachine> seeded_machine() {
  auto sim = std::make_shared<windows::sim::SimMachine>();
  sim->known_folders().set(KnownFolder::local_app_data, "C:\\Users\\Ann\\AppData\\Local");
  sim->known_folders().set(KnownFolder::roaming_app_data, "C:\\Users\\Ann\\AppData\\Roaming");
  sim->known_folders().set(KnownFolder::program_data, "C:\\ProgramData");
  sim->known_folders().set(KnownFolder::windows, "C:\\Windows");
  EXPECT_TRUE(sim->environment().set("USERNAME", "Ann"));
  return sim;
}

// The returned pointer refers to the inner machine but shares ownership of the whole simulation,
// so the simulation lives as long as any holder of the machine.
std::shared_ptr<windows::Machine> machine_of(std::shared_ptr<windows::sim::SimMachine> sim) {
  return {sim, &sim->machine()};
}

// Keeps the list order, so comparing the names also checks the order of the entries.
std::vector<std::string> prepared_names_of(const std::vector<CleanupEntry>& entries) {
  std::vector<std::string> names;
  for (const CleanupEntry& entry : entries) names.push_back(entry.name);
  return names;
}

// Puts tokens in nearly every field of one rule to show which fields are rewritten: detection
// files and the base paths of file and exclude keys.
TEST(ResolveEntryPaths, RewritesOnlyTheFileSystemBasePaths) {
  auto sim = seeded_machine();
  PathVariables variables(sim->machine());
  CleanupEntry entry = *parse_winapp2_entry(
      "[Resolved *]\n"
      "LangSecRef=3021\n"
      "Detect=HKCU\\Software\\%AppData%\n"
      "DetectFile=%LocalAppData%\\App\n"
      "DetectFile=%WinDir%|notes.txt\n"
      "FileKey1=C:\\Users\\%UserName%\\App|%Temp%*.log;%UserName%.txt|RECURSE\n"
      "RegKey1=HKCU\\Software\\%AppData%\n"
      "ExcludeKey1=FILE|%AppData%\\App\\|%AppData%.log\n"
      "ExcludeKey2=REG|HKCU\\Software\\%ProgramData%\n"
      "ExcludeKey3=REG|HKCU\\Software\\Plain\n");
  const CleanupEntry parsed = entry;
  resolve_entry_paths(variables, entry);

  // Starting from the parsed copy and changing only the expected fields makes the whole-entry
  // comparison fail if any other field is altered.
  CleanupEntry expected = parsed;
  // The second DetectFile was written as %WinDir%|notes.txt and ends up as one path, with a
  // backslash in place of the bar.
  expected.detection.files = {"C:\\Users\\Ann\\AppData\\Local\\App", "C:\\Windows\\notes.txt"};
  expected.file_keys[0].base_path = "C:\\Users\\Ann\\App";
  expected.exclude_keys[0].base_path = "C:\\Users\\Ann\\AppData\\Roaming\\App\\";
  // Exclude keys are rewritten whatever their kind, so even this registry path has its token
  // replaced. The third exclude key has no token and stays equal to the parsed one.
  expected.exclude_keys[1].base_path = "HKCU\\Software\\C:\\ProgramData";
  EXPECT_EQ(entry, expected);
  // Patterns, Detect keys and RegKeys stay as written.
  EXPECT_EQ(entry.file_keys[0].file_patterns,
            (std::vector<std::string>{"%Temp%*.log", "%UserName%.txt"}));
  EXPECT_EQ(entry.detection.registry, "HKCU\\Software\\%AppData%");
  EXPECT_EQ(entry.reg_keys, std::vector<std::string>{"HKCU\\Software\\%AppData%"});

  // An entry without detection files, file keys or exclude keys must come through unchanged.
  CleanupEntry bare = *parse_winapp2_entry("[Bare *]\nSection=Tools\nRegKey1=HKCU\\Software\\X\n");
  const CleanupEntry bare_parsed = bare;
  resolve_entry_paths(variables, bare);
  EXPECT_EQ(bare, bare_parsed);
}

TEST(PreparedEntries, DetectedEntriesInTextOrderWithResolvedPaths) {
  auto sim = seeded_machine();
  // This key and the folder below must exist before the first request, because detection results
  // are remembered. The key accounts for the four Steam entries and the folder for OBS Studio.
  ASSERT_TRUE(sim->machine().registry().create_key(windows::RegistryRoot::current_user,
                                                   "Software\\Valve\\Steam"));
  ASSERT_TRUE(sim->files().put("C:\\Users\\Ann\\AppData\\Roaming\\obs-studio",
                               windows::sim::SimFileInfo::folder()));
  RuleDatabase rules(machine_of(sim));
  log::testing::CaptureOutput capture(log::Level::info);
  auto entries = prepare_cleanup_entries(rules);
  ASSERT_TRUE(entries);
  const std::vector<std::string> expected = {"OBS Studio", "Steam", "Steam Games",
                                             "Steam Installers", "Steam Packages"};
  EXPECT_EQ(prepared_names_of(*entries), expected);
  const CleanupEntry& obs = entries->front();
  // Only the second of these paths exists on the machine, so one existing path is enough for
  // detection. All four are still resolved and kept in the entry.
  EXPECT_EQ(obs.detection.files,
            (std::vector<std::string>{"C:\\Users\\Ann\\AppData\\Roaming\\OBS",
                                      "C:\\Users\\Ann\\AppData\\Roaming\\obs-studio",
                                      "C:\\Users\\Ann\\AppData\\Roaming\\obs-studio-node-server",
                                      "C:\\ProgramData\\obs-studio"}));
  ASSERT_FALSE(obs.file_keys.empty());
  EXPECT_EQ(obs.file_keys[0].base_path, "C:\\Users\\Ann\\AppData\\Roaming\\OBS");
  // The parsed list itself is untouched.
  const auto parsed =
      std::ranges::find(parsed_cleanup_entries(), "OBS Studio", &CleanupEntry::name);
  // Comparing with end() is valid only if both calls return the same list, and the check must come
  // before the iterator is used.
  ASSERT_NE(parsed, parsed_cleanup_entries().end());
  EXPECT_EQ(parsed->file_keys[0].base_path, "%AppData%\\OBS");

  const auto done =
      capture.find(log::Level::info, "Prepared cleanup entries (filtered by detection)");
  ASSERT_EQ(done.size(), 1u);
  // Despite its name, the field holds the number of entries that passed detection: five here, and
  // zero in the next test, where a large rule list is checked but nothing is found.
  EXPECT_EQ(done[0].field_text("total_parsed"), "5");
}

// Two requests go to one RuleDatabase, with an application added between them. The second must
// repeat the first answer without looking at the registry again.
TEST(PreparedEntries, ParsedOnceAndDetectionRemembered) {
  auto sim = seeded_machine();
  RuleDatabase rules(machine_of(sim));
  log::testing::CaptureOutput capture;
  auto first = prepare_cleanup_entries(rules);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  const std::size_t probes =
      capture.find(log::Level::trace, "Checking registry key existence").size();
  // Proves that the first request really checked a long rule list. Without this, the equal counts
  // below could simply be zero and zero.
  EXPECT_GT(probes, 1000u);
  // Steam arrives, but the negative decisions hold: the second request probes nothing.
  ASSERT_TRUE(sim->machine().registry().create_key(windows::RegistryRoot::current_user,
                                                   "Software\\Valve\\Steam"));
  auto second = prepare_cleanup_entries(rules);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  EXPECT_EQ(capture.find(log::Level::trace, "Checking registry key existence").size(), probes);
  // One such message per request, the first included, although that one still had to run
  // detection.
  EXPECT_EQ(capture.find(log::Level::info, "Loading cleanup entries from cache").size(), 2u);
  // Whichever test came first parsed the text; these two requests parsed nothing more.
  EXPECT_LE(capture.find(log::Level::debug, "Finished parsing winapp2 file content").size(), 1u);
  const auto done =
      capture.find(log::Level::info, "Prepared cleanup entries (filtered by detection)");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].field_text("total_parsed"), "0");
}

// Four threads make the first request on a shared RuleDatabase together, and each must get the
// complete list, not a partly built one.
TEST(PreparedEntries, ConcurrentRequestsGetTheSameList) {
  auto sim = seeded_machine();
  ASSERT_TRUE(sim->machine().registry().create_key(windows::RegistryRoot::current_user,
                                                   "Software\\Epic Games\\EpicGamesLauncher"));
  RuleDatabase rules(machine_of(sim));
  std::vector<std::vector<CleanupEntry>> lists(4);
  std::vector<std::thread> threads;
  for (auto& list : lists) {
    // Each thread captures a reference to its own element. The vector was sized beforehand, so
    // these references stay valid until the threads are joined.
    threads.emplace_back([&rules, &list] { list = prepare_cleanup_entries(rules).value(); });
  }
  for (std::thread& thread : threads) thread.join();
  // An ASSERT, since the checks below index the first entry and would read past the end of an
  // empty list.
  ASSERT_EQ(prepared_names_of(lists[0]), std::vector<std::string>{"Epic Games Launcher"});
  for (const auto& list : lists) EXPECT_EQ(list, lists[0]);
  EXPECT_EQ(lists[0][0].file_keys[0].base_path,
            "C:\\Users\\Ann\\AppData\\Local\\CrashReportClient\\Saved\\Logs");
}

}  // namespace
}  // namespace pelmor::cleaner
