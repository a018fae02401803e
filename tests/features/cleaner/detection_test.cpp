// Detection of the applications the rules clean, over seeded simulated machines.
#include "features/cleaner/winapp/detection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/forwarding_file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using namespace std::chrono_literals;
using windows::sim::SimFileInfo;

CleanupEntry entry_of(std::string name, std::optional<std::string> registry,
                      std::vector<std::string> registry_keys, std::vector<std::string> files) {
  CleanupEntry entry;
  entry.name = std::move(name);
  entry.detection = DetectionRules{std::move(registry), std::move(registry_keys), std::move(files)};
  return entry;
}

// Seeds one registry key, one folder and one file for user Ann, and puts the cache on a clock that
// moves only when a test advances it. All lookups of a test through detected() share cache_, so an
// earlier decision can answer a later one.
class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating the nested key makes its parent Software\Vendor exist as well, which the long hive
    // name case relies on.
    ASSERT_TRUE(sim_.machine().registry().create_key(windows::RegistryRoot::current_user,
                                                     "Software\\Vendor\\Game"));
    put("C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome SxS\\User Data", SimFileInfo::folder());
    // The file brings its parent folder Vendor into being, which the literal folder cases look
    // for.
    put("C:\\Users\\Ann\\AppData\\Local\\Vendor\\game.cfg", {});
  }

  void put(std::string_view path, SimFileInfo info) { ASSERT_TRUE(sim_.files().put(path, info)); }

  bool detected(const CleanupEntry& entry) { return is_entry_detected(probes_, entry); }

  // Counts lookups by their trace messages, so rewording either message in the detection code
  // changes what the tests see here. Tests clear the capture first when they want the probes of a
  // single step.
  std::size_t probes(const log::testing::CaptureOutput& capture) {
    return capture.find(log::Level::trace, "Checking registry key existence").size() +
           capture.find(log::Level::trace, "DetectFile").size();
  }

  windows::sim::SimMachine sim_;
  base::ManualClock clock_;
  // Holds on to clock_, and probes_ below takes cache_. Members are initialised in the order of
  // their declaration, so these must stay after what they refer to.
  DetectionCache cache_{clock_};
  DetectionProbes probes_{sim_.machine().registry(), sim_.machine().file_system(), cache_};
};

TEST_F(DetectionTest, RegistryPathsTrimmedAndWithoutRepeats) {
  // The single registry path comes first, then the list. Of two spellings that differ only in
  // ASCII case the first is kept, so hkcu\software\a and HKLM\SOFTWARE\b drop out, as does the
  // blank one.
  const DetectionRules rules{"  HKCU\\Software\\A \t",
                             {"hkcu\\software\\a", " ", "HKLM\\Software\\B", "HKLM\\SOFTWARE\\b  ",
                              "HKLM\\Software\\\xC3\xA9", "HKLM\\Software\\\xC3\x89"},
                             {}};
  // ASCII case only: é and É are two paths.
  EXPECT_EQ(detection_registry_paths(rules),
            (std::vector<std::string>{"HKCU\\Software\\A", "HKLM\\Software\\B",
                                      "HKLM\\Software\\\xC3\xA9", "HKLM\\Software\\\xC3\x89"}));
  EXPECT_EQ(detection_registry_paths(DetectionRules{"   ", {"", "\t"}, {}}),
            std::vector<std::string>{});
}

TEST_F(DetectionTest, CacheKeyLowersAsciiOnly) {
  // The path is given twice, in registry and in the list, and appears once in the key. With no
  // files there is no closing bar.
  EXPECT_EQ(detection_cache_key(
                entry_of("4Sync", "HKCU\\Software\\4Sync", {"HKCU\\Software\\4Sync"}, {})),
            "4sync|hkcu\\software\\4sync");
  // The parts are the name, the registry paths and then the files, joined by bars. Registry paths
  // are trimmed and blank ones left out, but an empty file path keeps its place, hence the double
  // bar. É stays as it is because only ASCII letters are lowered.
  EXPECT_EQ(detection_cache_key(
                entry_of("\xC3\x89 App", std::nullopt, {" HKLM\\X "}, {"C:\\A", "", "C:\\B"})),
            "\xC3\x89 app|hklm\\x|c:\\a||c:\\b");
}

TEST_F(DetectionTest, DecisionsByRegistryThenFiles) {
  struct Case {
    const char* name;
    CleanupEntry entry;
    bool detected;
  };
  // A registry path with an unknown hive is passed over and the next one tried. Note the contrast
  // between H and K: an empty file path counts as a criterion that fails, while blank registry
  // texts count as none, and an entry without criteria is taken as detected.
  const Case cases[] = {
      {"registry", entry_of("A", "HKCU\\Software\\Vendor\\Game", {}, {}), true},
      {"long hive name", entry_of("B", std::nullopt, {"HKEY_CURRENT_USER\\Software\\Vendor"}, {}),
       true},
      {"unknown hive, then a key",
       entry_of("C", "HKXX\\Software", {"HKCU\\Software\\Vendor\\Game"}, {}), true},
      {"missing key, no files", entry_of("D", "HKCU\\Software\\Nope", {}, {}), false},
      {"literal file",
       entry_of("E", "HKCU\\Software\\Nope", {},
                {"C:\\Users\\Ann\\AppData\\Local\\Vendor\\game.cfg"}),
       true},
      {"literal folder",
       entry_of("F", std::nullopt, {}, {"C:\\Users\\Ann\\AppData\\Local\\Vendor"}), true},
      {"missing file",
       entry_of("G", std::nullopt, {}, {"C:\\Users\\Ann\\AppData\\Local\\Vendor\\x.cfg"}), false},
      {"an empty path is a criterion", entry_of("H", std::nullopt, {}, {""}), false},
      {"a variable left in a Detect path", entry_of("I", "HKCU\\%Software%", {}, {}), false},
      {"no criteria", entry_of("J", std::nullopt, {}, {}), true},
      {"blank criteria", entry_of("K", " ", {"\t", ""}, {}), true},
  };
  // The cases run against one cache. Each has a name of its own, so no case is answered by the
  // decision of another.
  for (const Case& c : cases) EXPECT_EQ(detected(c.entry), c.detected) << c.name;
}

TEST_F(DetectionTest, WildcardsInTheLastComponentOnlyAndCaseSensitive) {
  const char* chrome = "C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome*";
  // The folder to find is "Chrome SxS": three question marks cover SxS, two do not. A wildcard
  // before the last component finds nothing, even where the rest of the path exists. A trailing
  // backslash is ignored and forward slashes separate components too. A pattern without a folder,
  // or below a file, finds nothing.
  const std::pair<const char*, bool> cases[] = {
      {chrome, true},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome ???", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome ??", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\chrome*", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\*SxS", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome*\\", true},
      {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome*\\User Data", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Goo*\\Chrome SxS", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Missing\\Chrome*", false},
      {"C:\\Users\\Ann\\AppData\\Local/Vendor/*.cfg", true},
      {"Chrome*", false},
      {"C:\\Users\\Ann\\AppData\\Local\\Vendor\\game.cfg\\*", false},
  };
  for (const auto& [path, found] : cases) {
    EXPECT_EQ(detect_file_exists(sim_.machine().file_system(), path), found) << path;
  }
  log::testing::CaptureOutput capture;
  EXPECT_TRUE(detect_file_exists(sim_.machine().file_system(), chrome));
  const auto matched = capture.find(log::Level::trace, "DetectFile matched with wildcard");
  ASSERT_EQ(matched.size(), 1u);
  // The field carries the name found on disk, not the pattern.
  EXPECT_EQ(matched[0].field_text("matched"), "C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome SxS");
}

TEST_F(DetectionTest, ProbingStopsAtTheFirstFind) {
  log::testing::CaptureOutput capture;
  // All three kinds of criteria would succeed or be tried in turn, yet one probe is expected: the
  // first registry path is found, and neither the other key nor the file is looked up.
  EXPECT_TRUE(detected(entry_of("Game", "HKCU\\Software\\Vendor\\Game",
                                {"HKCU\\Software\\Vendor\\Game", "HKLM\\Software\\Other"},
                                {"C:\\Users\\Ann\\AppData\\Local\\Vendor\\game.cfg"})));
  EXPECT_EQ(probes(capture), 1u);
  EXPECT_EQ(capture.find(log::Level::debug, "Entry detection succeeded via registry").size(), 1u);
  capture.clear();
  // Two probes: the missing key, then the first file path. C:\Nope is not reached.
  EXPECT_TRUE(detected(entry_of("Files", "HKCU\\Software\\Nope", {},
                                {"C:\\Users\\Ann\\AppData\\Local\\Vendor", "C:\\Nope"})));
  EXPECT_EQ(probes(capture), 2u);
  const auto via_file = capture.find(log::Level::debug, "Entry detection succeeded via file");
  ASSERT_EQ(via_file.size(), 1u);
  EXPECT_EQ(via_file[0].field_text("detect_file"), "C:\\Users\\Ann\\AppData\\Local\\Vendor");
}

TEST_F(DetectionTest, ANegativeDecisionHoldsForFiveMinutes) {
  // The second path is the first in another case with a trailing blank, so the two are merged and
  // the log below reports one registry check.
  const CleanupEntry entry =
      entry_of("Later", "HKCU\\Software\\Later", {"hkcu\\software\\later "}, {});
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(detected(entry));
  const auto failed = capture.find(log::Level::debug, "Entry detection failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field_text("registry_checks"), "1");
  EXPECT_EQ(failed[0].field_text("file_checks"), "0");

  // From here a real lookup would succeed, so a negative answer can only come from the cache.
  ASSERT_TRUE(
      sim_.machine().registry().create_key(windows::RegistryRoot::current_user, "Software\\Later"));
  // One millisecond short of the five minutes.
  clock_.advance(299s + 999ms);
  capture.clear();
  EXPECT_FALSE(detected(entry));
  EXPECT_EQ(probes(capture), 0u);
  EXPECT_EQ(capture.find(log::Level::trace, "Using cached detection result").size(), 1u);
  // Another entry whose texts differ only in ASCII case shares the record.
  EXPECT_FALSE(detected(entry_of("LATER", "HKCU\\SOFTWARE\\LATER", {}, {})));

  // The age is now exactly 300 s, and the record already counts as stale. The capture was last
  // cleared before the cached lookups, which made no probe, so the single probe counted is the one
  // made here.
  clock_.advance(1ms);
  EXPECT_TRUE(detected(entry));
  EXPECT_EQ(probes(capture), 1u);
  // The new decision replaced the stale one.
  clock_.advance(10s);
  // The key is gone, yet the next lookup still says detected: positive decisions are kept as well,
  // counted from the time of the new one.
  ASSERT_TRUE(
      sim_.machine().registry().delete_key(windows::RegistryRoot::current_user, "Software\\Later"));
  EXPECT_TRUE(detected(entry));
}

TEST_F(DetectionTest, EntriesWithoutCriteriaAreNeverCached) {
  // A registry text of one blank is no criterion, so the entry is detected without a lookup.
  const CleanupEntry blank = entry_of("Blank", " ", {}, {});
  EXPECT_TRUE(detected(blank));
  EXPECT_EQ(cache_.fresh(detection_cache_key(blank)), std::nullopt);
  // Also tries the key as it would read if the blank had not been trimmed, so a record under that
  // form would be noticed.
  EXPECT_EQ(cache_.fresh("blank| "), std::nullopt);
}

TEST_F(DetectionTest, FilterKeepsTheDetectedInOrder) {
  // Three is kept because it has no criteria, and Four because of its wildcard. Only Two, with a
  // missing key, drops out, giving 3 of 4.
  std::vector<CleanupEntry> entries = {
      entry_of("One", "HKCU\\Software\\Vendor\\Game", {}, {}),
      entry_of("Two", "HKCU\\Software\\Nope", {}, {}),
      entry_of("Three", std::nullopt, {}, {}),
      entry_of("Four", std::nullopt, {}, {"C:\\Users\\Ann\\AppData\\Local\\Google\\Chrome*"}),
  };
  log::testing::CaptureOutput capture;
  std::vector<std::string> names;
  for (const CleanupEntry& entry : filter_entries_by_detection(probes_, entries)) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"One", "Three", "Four"}));
  const auto done = capture.find(log::Level::debug, "Filtered cleanup entries by detection");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field_text("total_entries"), "4");
  EXPECT_EQ(done[0].field_text("detected_entries"), "3");
  EXPECT_TRUE(filter_entries_by_detection(probes_, {}).empty());
}

// A file system that, inside every lookup, has another thread store into the cache: a probe run
// under the cache's lock would keep that store waiting.
class StoringFileSystem final : public windows::ForwardingFileSystem {
 public:
  // Keeps a reference to the cache, which must outlive this object.
  StoringFileSystem(windows::FileSystem& inner, DetectionCache& cache)
      : ForwardingFileSystem(inner), cache_(cache) {}

  base::Result<std::vector<windows::DirectoryEntry>, windows::WindowsError> list_directory(
      std::string_view path) override {
    // Stores before forwarding, so the other thread runs while the detection code is still waiting
    // for its lookup.
    store_elsewhere();
    return inner_.list_directory(path);
  }
  base::Result<windows::FileMetadata, windows::WindowsError> metadata(
      std::string_view path, windows::LinkMode links) override {
    store_elsewhere();
    return inner_.metadata(path, links);
  }

  // Counts the stores that finished in time, one for each lookup if the cache was free.
  int stored = 0;

 private:
  void store_elsewhere() {
    // launch::async makes sure that a separate thread does the store. A deferred task would not
    // start during wait_for, and would then run on the probing thread itself.
    auto done = std::async(std::launch::async, [this] { cache_.store("elsewhere", true); });
    if (done.wait_for(5s) == std::future_status::ready) ++stored;
    done.wait();
  }

  DetectionCache& cache_;
};

TEST_F(DetectionTest, NoProbeRunsUnderTheCacheLock) {
  StoringFileSystem files(sim_.machine().file_system(), cache_);
  // Uses the fixture's registry and cache but the wrapped file system, so that the lookup made by
  // the detection passes through store_elsewhere.
  DetectionProbes probes{sim_.machine().registry(), files, cache_};
  // A stale record of the same key, so the lookup finds something before the probes.
  const CleanupEntry entry =
      entry_of("Locked", std::nullopt, {}, {"C:\\Users\\Ann\\AppData\\Local\\Vendor"});
  cache_.store(detection_cache_key(entry), false);
  // Makes the stored negative record stale. While fresh it would answer false straight away, and
  // no probe would run.
  clock_.advance(300s);
  EXPECT_TRUE(is_entry_detected(probes, entry));
  // A literal path takes a single lookup, hence exactly one store.
  EXPECT_EQ(files.stored, 1);
  // The value is an optional, so this checks both that the other thread's record is there and that
  // it is true.
  EXPECT_EQ(cache_.fresh("elsewhere"), true);
}

}  // namespace
}  // namespace pelmor::cleaner
