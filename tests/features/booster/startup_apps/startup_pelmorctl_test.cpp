// The five startup-apps commands through the built pelmorctl on the default machine image, with a
// data folder that keeps the cache, the snapshot and the history between runs; and changes asked
// for by ids that a tampered cache and snapshot hold, which may touch only the startup keys and
// folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kDefaultImage = pelmor::checkout::default_image_path();
// Neither folder ends in a backslash, because under() checks for the separator after the prefix
// itself.
constexpr std::string_view kStartupPelmorctlUserStartup =
    "C:\\Users\\Player\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
constexpr std::string_view kStartupPelmorctlMachineStartup =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string here,
// not an error, so a missing file shows up only when a caller parses the text.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The old content is dropped first, so a shorter document leaves no tail of the longer one behind.
// The stream closes on return, which makes the whole text visible to the next pelmorctl process.
void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test gets its own data folder, and the runs inside one test share it. What one process
// leaves on disk is therefore what the next one finds.
class StartupPelmorctlTest : public ::testing::Test {
 protected:
  // Starts a new process per call, so nothing but the data folder and the image file links one
  // call to the next. An empty machine_out leaves the option out and no machine dump is asked for.
  ToolRun run(std::string_view name, std::string_view arguments, std::string_view image = kDefaultImage,
              const std::string& machine_out = {}) {
    std::string command = "--data-dir " + data_.path().string() + " --machine " + std::string(image);
    command += " --feature-flags booster,booster_startup_apps";
    if (!machine_out.empty()) command += " --machine-out " + machine_out;
    command += " invoke " + std::string(name) + " " + quoted_argument(arguments);
    ToolRun done = run_pelmorctl(command);
    // Line ends are evened out and one closing newline is dropped, so replies can be compared with
    // exact texts such as "null".
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }
  // EXPECT is used because a function that returns a value cannot hold an ASSERT. After a failed
  // run the parse is still tried on whatever was printed.
  json::Value listing() {
    const ToolRun listed = run("get_startup_apps", "{}");
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    return json::Value::parse(listed.out);
  }
  // Reads the journal back through the command line, one text per entry, with the status joined on
  // so that a failed change cannot pass for a successful one.
  std::vector<std::string> descriptions() {
    const ToolRun history = run("fetch_booster_history", R"({"page":null,"pageSize":null})");
    EXPECT_EQ(history.exit_code, 0) << history.out << history.err;
    std::vector<std::string> texts;
    // The parsed page is a named local because the loop below walks a part of it, which has to
    // stay alive until the loop ends.
    const json::Value page = json::Value::parse(history.out);
    for (const auto& entry : page["entries"]) {
      texts.push_back(entry["description"].get<std::string>() + " / " +
                      entry["status"].get<std::string>());
    }
    return texts;
  }
  // Backslashes doubled for the shell that reads the argument.
  static std::string shell_escaped(const std::string& text) {
    // JSON text already holds two backslashes for one in a path, so SOFTWARE\\Microsoft leaves
    // here with four between the words. Quotes pass unchanged.
    std::string out;
    for (const char c : text) {
      if (c == '\\') out += '\\';
      out += c;
    }
    return out;
  }

  pelmor::testing::TempFolder data_;
};

TEST_F(StartupPelmorctlTest, TheDefaultMachineListsEveryKindOfEntry) {
  const json::Value list = listing();
  // `location` is the variant tag expected inside the entry's id, "Registry" or "StartupFolder".
  // An empty manufacturer or version means that the field is not checked: the LauncherUpdater row
  // checks its manufacturer but not its version.
  struct Row {
    std::string_view name, registry_name, location;
    bool enabled;
    std::string_view manufacturer, version;
  };
  // By the listing's name: the executable's stem; entries without a known executable keep theirs.
  const Row rows[] = {
      {"Update", "Discord", "Registry", true, "Discord Inc.", "1.0.0.0"},
      {"steam", "Steam", "Registry", false, "Valve Corporation", "8.84.70.15"},
      {"obs64", "ObsReplay", "Registry", true, "OBS Project", "30.0.2"},
      {"LauncherUpdater", "GameLauncherUpdater", "Registry", false, "Game Launcher Inc.", ""},
      {"RgbSync", "RgbFinishSetup", "Registry", true, "RGB Sync Ltd.", "2.0.5"},
      {"EpicGamesLauncher", "EpicGamesLauncher", "Registry", false, "", ""},
      {"SecurityHealthSystray", "SecurityHealth", "Registry", false, "", ""},
      {"DisplayContainer", "Display Helper", "StartupFolder", false, "GPU Vendor Corporation",
       "1.2.0.33"},
      {"RgbSync", "RGB Sync", "StartupFolder", true, "RGB Sync Ltd.", "2.0.5"},
  };
  // Rows are found by registry name and kind of id, not by display name, because the display name
  // is not unique: two rows here are both called RgbSync.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    const json::Value* app = nullptr;
    for (const json::Value& candidate : list["apps"]) {
      // The first match is kept. The pointer refers into `list`, which stays unchanged for the
      // whole test.
      if (!app && candidate["registry_name"] == row.registry_name &&
          candidate["id"].contains(row.location)) {
        app = &candidate;
      }
    }
    // This has to be an ASSERT, since the checks below dereference the pointer.
    ASSERT_NE(app, nullptr) << list.dump();
    EXPECT_EQ((*app)["name"], row.name);
    EXPECT_EQ((*app)["enabled"], row.enabled);
    if (!row.manufacturer.empty()) {
      EXPECT_EQ((*app)["manufacturer"], row.manufacturer);
    }
    if (!row.version.empty()) {
      EXPECT_EQ((*app)["version"], row.version);
    }
  }
  // A DWORD is listed by its digits; binary, multi-string and QWORD values are not listed.
  bool dword = false;
  // The flag starts false and is set only by an entry named LegacyFlag, so a listing without that
  // entry fails after the loop just as a wrong command text does.
  for (const json::Value& app : list["apps"]) {
    if (app["registry_name"] == "LegacyFlag") dword = app["command"] == "1";
    EXPECT_NE(app["registry_name"], "BrokenBlob");
    EXPECT_NE(app["registry_name"], "ListTool");
    EXPECT_NE(app["registry_name"], "LauncherCounter");
  }
  EXPECT_TRUE(dword) << list.dump();
  // Shortcuts of both folders and their AutorunsDisabled folders, with their targets' icons.
  for (const std::string_view file : {"Discord.lnk", "OBS Studio.lnk", "RGB Sync.lnk",
                                      "Display Helper.lnk"}) {
    bool found = false;
    for (const json::Value& app : list["apps"]) {
      const json::Value& id = app["id"];
      // The variant is tested before it is indexed, so registry ids, which have no StartupFolder
      // member, are passed over.
      if (id.contains("StartupFolder") && id["StartupFolder"]["file_name"] == file) {
        found = true;
        EXPECT_FALSE(app["icon"].get<std::string>().empty()) << file;
      }
    }
    EXPECT_TRUE(found) << file << "\n" << list.dump();
  }

  const ToolRun summary = run("get_startup_apps_summary", "{}");
  ASSERT_EQ(summary.exit_code, 0) << summary.err;
  const json::Value counts = json::Value::parse(summary.out);
  // Only relations are checked, not exact counts, so the image can gain entries without breaking
  // this test. The total includes disabled entries and so can never be below the enabled count.
  EXPECT_GE(counts["totalApps"].get<int>(), counts["enabledApps"].get<int>());
  EXPECT_GT(counts["enabledApps"].get<int>(), 0);
}

TEST_F(StartupPelmorctlTest, TogglesAndDeletesRecordTheirHistory) {
  const json::Value list = listing();
  const json::Value* steam = nullptr;
  const json::Value* obs = nullptr;
  // One entry of each kind is picked, a registry value and a shortcut, so both ways of making a
  // change are exercised. The pointers stay good because `list` is const.
  for (const json::Value& app : list["apps"]) {
    if (app["registry_name"] == "Steam") steam = &app;
    if (app["id"].contains("StartupFolder") && app["id"]["StartupFolder"]["file_name"] == "OBS Studio.lnk") obs = &app;
  }
  ASSERT_NE(steam, nullptr);
  ASSERT_NE(obs, nullptr);
  // The ids go back just as the listing gave them, dumped to JSON and then escaped for the shell,
  // so the test does not build an id of its own.
  const std::string steam_id = shell_escaped((*steam)["id"].dump());
  const std::string obs_id = shell_escaped((*obs)["id"].dump());
  EXPECT_EQ(run("toggle_startup_app", R"({"entryId":)" + steam_id + R"(,"enable":true})").out,
            "null");
  EXPECT_EQ(run("toggle_startup_app", R"({"entryId":)" + obs_id + R"(,"enable":true})").out,
            "null");
  // The image is read afresh by each run, so the delete acts on the image as it was.
  EXPECT_EQ(run("delete_startup_app", R"({"entryId":)" + steam_id + "}").out, "null");
  // This call adds nothing to the history: four commands succeed, yet only the three changes are
  // expected below.
  EXPECT_EQ(run("invalidate_startup_apps_cache", "{}").out, "null");
  // The journal keeps whole seconds, newest second first and the entries of one second in the
  // order they were written; the three runs may fall in one second or in several, so only the
  // entries themselves are certain here (the history store's tests pin the order).
  EXPECT_THAT(descriptions(),
              ::testing::UnorderedElementsAre("Deleted startup application: steam / success",
                                              "Enabled startup application: OBS Studio / success",
                                              "Enabled startup application: steam / success"));
}

// Every `apps` array of the stored document gains a copy of its first record under `id`.
void inject(json::Value& document, const json::Value& id) {
  // Walks objects and arrays to any depth, so the caller need not know how the cache and the
  // snapshot wrap their list. An empty `apps` array has no record to copy and is left as it is.
  if (document.is_object()) {
    for (auto& [key, member] : document.items()) {
      if (key == "apps" && member.is_array() && !member.empty()) {
        // Copying a whole record keeps all the fields that the reader requires, so only the id is
        // foreign. The copy is taken before the push because growing the array may move its
        // elements.
        json::Value copy = member.front();
        copy["id"] = id;
        member.push_back(std::move(copy));
      } else {
        inject(member, id);
      }
    }
  } else if (document.is_array()) {
    for (json::Value& member : document) inject(member, id);
  }
}

// True only for what lies strictly inside the folder, ignoring ASCII case. For a folder C:\A, the
// path c:\a\x is under it, while C:\A itself is too short and C:\AB\x fails on the character after
// the prefix.
bool under(std::string_view path, std::string_view folder) {
  // Besides ruling out the folder itself, this keeps the index in the last line within the path.
  if (path.size() <= folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[i])) !=
        std::tolower(static_cast<unsigned char>(folder[i]))) {
      return false;
    }
  }
  return path[folder.size()] == '\\';
}

// Compares by suffix, so the same list serves whatever hive or WOW6432Node part comes before it.
// The leading backslash ties the match to a whole key name. A key below Run other than
// AutorunsDisabled does not count: ...\RUN\OTHER ends in none of these.
bool startup_key(std::string key) {
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string_view allowed :
       {"\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN", "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUNONCE",
        "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\POLICIES\\EXPLORER\\RUN",
        "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\RUN\\AUTORUNSDISABLED",
        "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\STARTUPAPPROVED\\RUN",
        "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\STARTUPAPPROVED\\RUN32",
        "\\MICROSOFT\\WINDOWS\\CURRENTVERSION\\EXPLORER\\STARTUPAPPROVED\\STARTUPFOLDER"}) {
    if (key.ends_with(allowed)) return true;
  }
  return false;
}

struct TamperCase {
  const char* label;
  std::string id;  // the JSON form of the StartupEntryId stored and asked for
  bool all_changes = true;  // false: only the disable is a refusal
  // The error kind expected in the reply to each refused change.
  const char* kind = "InvalidInput";
};

// Inherits run() and the data folder, and adds the id under test as a parameter.
class StartupTamperTest : public StartupPelmorctlTest,
                          public ::testing::WithParamInterface<TamperCase> {
 protected:
  pelmor::testing::TempFolder scratch_;  // the image and the machine dumps
};

// The order matters: the image is altered, one listing fills the cache and the snapshot and dumps
// the untouched machine, the id is planted in both files, and only then are the changes asked for.
// Without the planting, a refusal could simply mean that the id was unknown.
TEST_P(StartupTamperTest, AChangeByATamperedIdTouchesOnlyTheStartupPlaces) {
  // The image with a junction in place of the user's AutorunsDisabled folder.
  json::Value image = json::Value::parse(read_text(kDefaultImage));
  json::Value& files = image["files"];
  // erase() returns the next element, so the iterator is advanced by hand only when nothing was
  // removed.
  for (auto it = files.begin(); it != files.end();) {
    // Entries below the folder have to go because a junction now stands at its path. The folder's
    // own entry, if there is one, is not matched here and is overwritten by the assignment further
    // down.
    if (under(it.key(), std::string(kStartupPelmorctlUserStartup) + "\\AutorunsDisabled")) {
      it = files.erase(it);
    } else {
      ++it;
    }
  }
  json::Value junction = json::Value::object();
  junction["junction"] = "C:\\Windows";
  files[std::string(kStartupPelmorctlUserStartup) + "\\AutorunsDisabled"] = std::move(junction);
  const std::filesystem::path image_file = scratch_.path() / "image.json";
  write_text(image_file, image.dump());

  const std::string before_file = (scratch_.path() / "before.json").string();
  const std::string after_file = (scratch_.path() / "after.json").string();
  // This run serves twice: it creates the two stored files, and its machine dump is the baseline
  // for the comparisons below.
  const ToolRun listed = run("get_startup_apps", "{}", image_file.string(), before_file);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const json::Value id = json::Value::parse(GetParam().id);
  for (const std::filesystem::path& stored :
       {data_.path() / "cache" / "booster" / "startup_apps_cache.bin",
        data_.path() / "state" / "booster" / "startup_apps.json"}) {
    // If either file were missing, the id would not have been planted there and the test would
    // prove less than it claims.
    ASSERT_TRUE(std::filesystem::exists(stored)) << stored;
    json::Value document = json::Value::parse(read_text(stored));
    inject(document, id);
    write_text(stored, document.dump());
  }
  const json::Value before = json::Value::parse(read_text(before_file));
  const std::string argument = shell_escaped(id.dump());
  std::vector<std::pair<std::string, std::string>> calls{
      {"toggle_startup_app", R"({"entryId":)" + argument + R"(,"enable":false})"}};
  if (GetParam().all_changes) {
    calls.emplace_back("toggle_startup_app", R"({"entryId":)" + argument + R"(,"enable":true})");
    calls.emplace_back("delete_startup_app", R"({"entryId":)" + argument + "}");
  }
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(call);
    // Each call starts again from the same image file, not from the previous dump, so changes do
    // not add up and each result can be compared with the one baseline.
    const ToolRun changed = run(name, call, image_file.string(), after_file);
    // A refusal has to show in both the exit code and the error kind. A crash or some other error
    // does not pass as one.
    EXPECT_EQ(changed.exit_code, 3) << changed.out << changed.err;
    EXPECT_NE(changed.out.find(R"("kind":")" + std::string(GetParam().kind) + "\""),
              std::string::npos)
        << changed.out;
    const json::Value after = json::Value::parse(read_text(after_file));
    // This pass catches values changed or keys removed outside the startup keys. A key missing
    // from the later dump reads as null here and so differs from its old values.
    for (auto& [key, values] : before["registry"].items()) {
      if (!startup_key(key)) {
        EXPECT_EQ(after["registry"].value(key, json::Value()), values) << key;
      }
    }
    // The reverse pass catches keys that were added, which the pass above cannot see.
    for (auto& [key, values] : after["registry"].items()) {
      if (!startup_key(key)) {
        EXPECT_TRUE(before["registry"].contains(key)) << key;
      }
    }
    // The same two passes for files. A shortcut moved through the junction would show up in the
    // second one, as a new path outside both startup folders.
    for (auto& [path, file] : before["files"].items()) {
      if (!under(path, kStartupPelmorctlUserStartup) &&
          !under(path, kStartupPelmorctlMachineStartup)) {
        EXPECT_EQ(after["files"].value(path, json::Value()), file) << path;
      }
    }
    for (auto& [path, file] : after["files"].items()) {
      if (!under(path, kStartupPelmorctlUserStartup) &&
          !under(path, kStartupPelmorctlMachineStartup)) {
        EXPECT_TRUE(before["files"].contains(path)) << path;
      }
    }
  }
}

// The ids are JSON inside raw strings, so each doubled backslash stands for one. In RegistryDotDot
// the five `..` parts undo the five parts from SOFTWARE to Run, which leaves Environment at the
// root of the hive. The labels become part of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ids, StartupTamperTest,
    ::testing::Values(
        TamperCase{"RegistryDotDot",
                   R"({"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\..\\..\\..\\..\\..\\Environment","value_name":"Path"}})"},
        TamperCase{"RegistryVerbatim",
                   R"({"Registry":{"scope":"Machine","path":"\\\\?\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"SecurityHealth"}})"},
        TamperCase{"RegistryOtherKey",
                   R"({"Registry":{"scope":"User","path":"Control Panel\\Desktop","value_name":"WallPaper"}})"},
        TamperCase{"FolderDotDot",
                   R"({"StartupFolder":{"scope":"User","location":"Enabled","file_name":"..\\..\\..\\..\\..\\Local\\Temp\\setup_readonly.log.lnk"}})"},
        TamperCase{"FolderVerbatim",
                   R"({"StartupFolder":{"scope":"Machine","location":"Enabled","file_name":"\\\\?\\C:\\Windows\\System32\\kernel32.dll.lnk"}})"},
        TamperCase{"FolderShortName",
                   R"({"StartupFolder":{"scope":"User","location":"Enabled","file_name":"AUTORU~1\\OBS Studio.lnk"}})"},
        TamperCase{"FolderParent",
                   R"({"StartupFolder":{"scope":"User","location":"Enabled","file_name":".."}})"},
        // Disabling would move the shortcut through the junction into C:\Windows.
        TamperCase{"FolderJunction",
                   R"({"StartupFolder":{"scope":"User","location":"Enabled","file_name":"Discord.lnk"}})",
                   false, "FileSystem"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pelmor::commands
