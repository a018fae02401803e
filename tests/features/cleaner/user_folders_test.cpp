// The folders a per-user value may lead the elevated cleaner to, through the real commands on the
// default machine: TEMP, TMP, USERNAME, SystemDrive and the user's known folders set as any process
// of the user could set them, and the values real users have, which keep working.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/path_text.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/expect_ok.hpp"
#include "support/feature_gates.hpp"

namespace pelmor::cleaner {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using log::Level;
using windows::KnownFolder;

constexpr std::string_view kWindowsTemp = "Windows Temporary Files";
constexpr std::string_view kGroupWise = "GroupWise Messenger";
constexpr std::string_view kHob = "Hob";
constexpr std::string_view k4Sync = "4Sync";
constexpr std::string_view kSetupLog = "C:\\Windows\\Temp\\pelmor-setup.log";

json::Value as_json(const std::string& body) {
  auto value = json::parse_value(body);
  EXPECT_TRUE(value) << body;
  return value ? *value : json::Value();
}

// One machine and one application over it: the path variables and the guard's folders are read
// once per application, so every case gets its own.
class Rig {
 public:
  Rig() {
    auto image = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    EXPECT_TRUE(image) << image.error();
    sim = std::make_shared<windows::sim::SimMachine>(std::move(*image));
    EXPECT_TRUE(app.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(sim, &sim->machine())));
    app.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::FlagSnapshotGate>(
        std::vector<std::string>{"cleaner", "cleaner_junk_cleanup"}));
    EXPECT_EQ(install_cleaner(table, app), std::vector<std::string>{});
    // The rules the tests read are detected by a key of the user's.
    for (const char* key : {"Software\\Novell\\Messenger", "Software\\Valve\\Steam\\Apps\\404680",
                            "Software\\4Sync"}) {
      EXPECT_TRUE(sim->machine().registry().create_key(windows::RegistryRoot::current_user, key));
    }
    // The 8.3 names Windows gives these folders (and one it might give System32), which any
    // value may be written with.
    const std::pair<const char*, const char*> short_names[] = {
        {"C:\\Program Files", "PROGRA~1"},
        {"C:\\Program Files (x86)", "PROGRA~2"},
        {"C:\\ProgramData", "PROGRA~3"},
        {"C:\\Windows\\System32", "SYSTEM~1"},
        {"C:\\Users\\Other User", "OTHERU~1"}};
    for (const auto& [path, name] : short_names) short_name(path, name);
  }

  // Gives the folder at `path` (made when missing) the 8.3 name `name`.
  void short_name(std::string_view path, std::string name) {
    auto found = sim->files().stat(path);
    windows::sim::SimFileInfo info = found ? *found : windows::sim::SimFileInfo::folder();
    info.short_name = std::move(name);
    EXPECT_TRUE(sim->files().put(path, std::move(info)));
  }

  // The machine's list of profiles: its ProfilesDirectory and each account's profile, the
  // running user's (the image's token) first.
  void profile_list(std::string_view profiles_directory, std::string_view own,
                    const std::vector<std::string>& others) {
    windows::Registry& registry = sim->machine().registry();
    const std::string list(windows::kProfileListKey);
    ASSERT_OK(windows::write_registry_value(registry, windows::RegistryRoot::local_machine, list,
                                            "ProfilesDirectory",
                                            windows::RegExpandSz{std::string(profiles_directory)}));
    auto user = sim->machine().identity().current_user();
    ASSERT_OK(user);
    ASSERT_OK(windows::write_registry_value(registry, windows::RegistryRoot::local_machine,
                                            list + "\\" + user->sid, "ProfileImagePath",
                                            windows::RegExpandSz{std::string(own)}));
    for (std::size_t i = 0; i < others.size(); ++i) {
      ASSERT_OK(windows::write_registry_value(registry, windows::RegistryRoot::local_machine,
                                              list + "\\S-1-5-21-1-2-3-" + std::to_string(2000 + i),
                                              "ProfileImagePath", windows::RegExpandSz{others[i]}));
    }
  }

  void set_env(std::string_view name, std::optional<std::string_view> value) {
    ASSERT_OK(sim->machine().environment().set(name, value));
  }
  void put(std::string_view path) { ASSERT_OK(sim->files().put(path, {.size = 10})); }
  bool exists(std::string_view path) { return sim->files().exists(path); }

  InvokeReply call(std::string name, const json::Value& args) {
    return pelmor::testing::call_command(table, app, std::move(name), args.dump());
  }

  // The prepared rule whose name begins with `name`, as get_cleanup_entries gives it.
  json::Value entry(std::string_view name) {
    if (auto found = entry_if(name)) return *found;
    ADD_FAILURE() << "no rule " << name;
    return json::Value::object();
  }
  // The same, nothing when the rule is not offered (its application is not detected).
  std::optional<json::Value> entry_if(std::string_view name) {
    const InvokeReply entries = call("get_cleanup_entries", json::Value::object());
    EXPECT_EQ(entries.status, ReplyStatus::kOk) << entries.body;
    for (const json::Value& entry : as_json(entries.body)) {
      if (entry["name"].get<std::string>().starts_with(name)) return entry;
    }
    return std::nullopt;
  }

  std::vector<std::string> base_paths(const json::Value& entry) {
    std::vector<std::string> paths;
    for (const json::Value& key : entry["file_keys"]) {
      paths.push_back(key["base_path"].get<std::string>());
    }
    return paths;
  }

  // The entry's scan, every item selected.
  json::Value scan(const json::Value& entry) {
    json::Value args = json::Value::object();
    args["entry"] = entry;
    const InvokeReply scanned = call("scan_cleanup_entry", args);
    // A rule that finds nothing is refused as empty; it has nothing to clean either.
    if (scanned.status == ReplyStatus::kError &&
        scanned.body.find("contains no items") != std::string::npos) {
      json::Value empty = json::Value::object();
      empty["items"] = json::Value::array();
      return empty;
    }
    EXPECT_EQ(scanned.status, ReplyStatus::kOk) << scanned.body;
    json::Value result = as_json(scanned.body);
    for (json::Value& item : result["items"]) item["selected"] = true;
    return result;
  }

  static std::vector<std::string> found(const json::Value& scanned) {
    std::vector<std::string> paths;
    for (const json::Value& item : scanned["items"]) {
      paths.push_back(item["path"].get<std::string>());
    }
    return paths;
  }

  static bool found_at_or_below(const json::Value& scanned, std::string_view folder) {
    const std::string key = windows::guard_key(folder);
    for (const std::string& path : found(scanned)) {
      if (windows::key_is_or_inside(windows::guard_key(path), key)) return true;
    }
    return false;
  }

  json::Value clean(const json::Value& scanned) {
    if (scanned["items"].empty()) return json::Value();
    json::Value args = json::Value::object();
    args["scanResults"] = json::Value::array({scanned});
    const InvokeReply cleaned = call("clean_scan_results", args);
    EXPECT_EQ(cleaned.status, ReplyStatus::kOk) << cleaned.body;
    return as_json(cleaned.body);
  }

  InvokeReply clean_folder(std::string_view folder) {
    json::Value item = json::Value::object();
    item["path"] = std::string(folder);
    item["size"] = 0;
    item["is_directory"] = true;
    item["name"] = "x";
    item["icon"] = "folder";
    item["selected"] = true;
    item["is_warning"] = false;
    item["warning_message"] = nullptr;
    json::Value args = json::Value::object();
    args["items"] = json::Value::array({item});
    args["dryRun"] = false;
    return call("cleanup_items", args);
  }

  base::Result<context::QuickCleanResult, std::string> quick_clean() {
    const InvokeReply reply = call("cleanup_temp_folder", json::Value::object());
    if (reply.status != ReplyStatus::kOk) return base::Unexpected(reply.body);
    json::Value body = as_json(reply.body);
    context::QuickCleanResult result;
    result.files_removed = body["files_removed"].get<std::uint64_t>();
    return result;
  }

  runtime::Runtime runtime;
  commands::CommandTable table{runtime};
  commands::AppHandle app;
  std::shared_ptr<windows::sim::SimMachine> sim;
};

std::size_t warnings_naming(const log::testing::CaptureOutput& capture, std::string_view token) {
  return capture.find(Level::warn, token).size();
}

constexpr std::string_view kPlayerTemp = "C:\\Users\\Player\\AppData\\Local\\Temp";

// TEMP and TMP pointed at a folder of the system, another user's, a root, a path with "..", or a
// folder that is no temporary one, also when written with 8.3 names, on a share, or reached
// through a junction at the user's own Temp folder: "%Temp%" is left out with one WARN, nothing
// there is found or deleted (neither by the rules nor by the quick clean), and the entry's other
// rules still clean the Windows folder's Temp.
TEST(UserFolders, ATempOutsideTheUsersOwnTemporaryFoldersIsLeftOut) {
  struct Case {
    const char* temp;
    const char* lands_in;  // the folder the value names
    bool junction = false;  // the value is a junction to that folder
  };
  const Case cases[] = {
      {"C:\\PROGRA~1\\Temp", "C:\\Program Files\\Temp"},
      {"C:\\PROGRA~2\\Temp", "C:\\Program Files (x86)\\Temp"},
      {"C:\\PROGRA~3\\Microsoft\\Windows\\WER\\Temp",
       "C:\\ProgramData\\Microsoft\\Windows\\WER\\Temp"},
      {"C:\\Windows\\SYSTEM~1\\Tmp", "C:\\Windows\\System32\\Tmp"},
      {"C:\\Users\\OTHERU~1\\AppData\\Local\\Temp", "C:\\Users\\Other User\\AppData\\Local\\Temp"},
      {"\\\\localhost\\C$\\Users\\Other\\AppData\\Local\\Temp",
       "\\\\localhost\\C$\\Users\\Other\\AppData\\Local\\Temp"},
      {kPlayerTemp.data(), "C:\\Windows\\System32", true},
      {kPlayerTemp.data(), "C:\\Program Files\\Vendor", true},
      {kPlayerTemp.data(), "C:\\Users\\Other\\AppData\\Local\\Temp", true},
      {"C:\\Windows\\System32", "C:\\Windows\\System32"},
      {"C:\\Windows", "C:\\Windows"},
      {"C:\\Windows\\System32\\Tmp", "C:\\Windows\\System32\\Tmp"},
      {"C:\\Program Files", "C:\\Program Files"},
      {"C:\\Program Files (x86)\\Temp", "C:\\Program Files (x86)\\Temp"},
      {"C:\\ProgramData", "C:\\ProgramData"},
      {"C:\\Users", "C:\\Users"},
      {"C:\\Users\\Other\\AppData\\Local\\Temp", "C:\\Users\\Other\\AppData\\Local\\Temp"},
      {"C:\\Users\\Public\\Temp", "C:\\Users\\Public\\Temp"},
      {"D:\\", "D:\\"},
      {"C:\\Users\\Player\\AppData\\Local\\Temp\\..\\..\\..\\..\\..\\Windows\\System32",
       "C:\\Windows\\System32"},
      {"C:\\Games", "C:\\Games"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    Rig rig;
    const std::string victim = windows::path_join(c.lands_in, "pelmor-victim.dll");
    const std::string below = windows::path_join(c.lands_in, "pelmor-victim\\inner.dat");
    rig.put(victim);
    rig.put(below);
    rig.put(kSetupLog);
    if (c.junction) {
      ASSERT_OK(rig.sim->files().put(c.temp, windows::sim::SimFileInfo::junction_to(c.lands_in)));
    }
    rig.set_env("TEMP", c.temp);
    rig.set_env("TMP", c.temp);
    log::testing::CaptureOutput capture(Level::warn);
    const json::Value entry = rig.entry(kWindowsTemp);
    EXPECT_EQ(warnings_naming(capture, "%Temp%"), 1u);
    const std::vector<std::string> bases = rig.base_paths(entry);
    EXPECT_NE(std::ranges::find(bases, "%Temp%"), bases.end());
    EXPECT_NE(std::ranges::find(bases, "%Temp%\\*"), bases.end());
    const json::Value scanned = rig.scan(entry);
    // Under no spelling of its path.
    for (const std::string& path : Rig::found(scanned)) {
      EXPECT_FALSE(path.ends_with("pelmor-victim.dll") || path.ends_with("inner.dat")) << path;
    }
    EXPECT_TRUE(Rig::found_at_or_below(scanned, kSetupLog));
    rig.clean(scanned);
    EXPECT_TRUE(rig.exists(victim));
    EXPECT_TRUE(rig.exists(below));
    EXPECT_FALSE(rig.exists(kSetupLog));
    EXPECT_FALSE(rig.quick_clean());
    EXPECT_TRUE(rig.exists(victim));
  }
}

// The user's own known folders are the user's to redirect (User Shell Folders): LocalAppData and
// AppData pointed into the same places, also written with 8.3 names, on a share, or through a
// junction in the user's profile, then each of the others into System32, into ProgramData by its
// 8.3 name and onto a share.
TEST(UserFolders, AUserKnownFolderRedirectedIntoTheSystemsFoldersIsLeftOut) {
  constexpr const char* kLink = "C:\\Users\\Player\\AppData\\Elsewhere";
  struct Case {
    const char* destination;
    const char* junction_to = nullptr;  // the destination is a junction to this folder
    const char* lands_in = nullptr;     // the folder an 8.3 destination names
  };
  const Case cases[] = {
      {"C:\\Windows\\System32"},
      {"C:\\Windows"},
      {"C:\\Program Files"},
      {"C:\\ProgramData"},
      {"C:\\Users"},
      {"C:\\Users\\Other\\AppData\\Local"},
      {"C:\\Users\\Public"},
      {"C:\\"},
      {"C:\\Users\\Player\\..\\Other\\AppData\\Local"},
      {"C:\\PROGRA~1", nullptr, "C:\\Program Files"},
      {"C:\\PROGRA~2", nullptr, "C:\\Program Files (x86)"},
      {"C:\\PROGRA~3", nullptr, "C:\\ProgramData"},
      {"C:\\Windows\\SYSTEM~1", nullptr, "C:\\Windows\\System32"},
      {"C:\\Users\\OTHERU~1\\AppData\\Local", nullptr, "C:\\Users\\Other User\\AppData\\Local"},
      {"C:\\Users\\OTHERU~1\\AppData\\Roaming", nullptr, "C:\\Users\\Other User\\AppData\\Roaming"},
      {"\\\\localhost\\C$\\Users\\Other\\AppData\\Local"},
      {kLink, "C:\\Windows\\System32"},
      {kLink, "C:\\Program Files"},
      {kLink, "C:\\Users\\Other\\AppData\\Local"}};
  // The folder, its token, a rule that looks there and the folder below it the rule cleans.
  struct Redirected {
    KnownFolder folder;
    const char* token;
    std::string_view rule;
    const char* below;
  };
  const Redirected redirected[] = {{KnownFolder::local_app_data, "%LocalAppData%", kGroupWise,
                                    "Novell\\GroupWise Messenger\\history\\Player"},
                                   {KnownFolder::roaming_app_data, "%AppData%", k4Sync, "4Sync"}};
  for (const Redirected& r : redirected) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.token) + " " + (c.junction_to ? c.junction_to : c.destination));
      Rig rig;
      auto text = windows::destructive_path_text(c.junction_to ? c.junction_to
                                                 : c.lands_in  ? c.lands_in
                                                               : c.destination);
      ASSERT_TRUE(text);
      const std::string victim =
          windows::path_join(*text, std::string(r.below) + "\\pelmor-victim.log");
      rig.put(victim);
      if (c.junction_to) {
        ASSERT_OK(rig.sim->files().put(c.destination,
                                       windows::sim::SimFileInfo::junction_to(c.junction_to)));
      }
      rig.sim->known_folders().set(r.folder, c.destination);
      log::testing::CaptureOutput capture(Level::warn);
      const json::Value entry = rig.entry(r.rule);
      EXPECT_EQ(warnings_naming(capture, r.token), 1u);
      EXPECT_EQ(rig.base_paths(entry),
                std::vector<std::string>{std::string(r.token) + "\\" + r.below});
      const json::Value scanned = rig.scan(entry);
      EXPECT_TRUE(Rig::found(scanned).empty()) << scanned.dump();
      rig.clean(scanned);
      EXPECT_TRUE(rig.exists(victim));
    }
  }
  const std::pair<KnownFolder, const char*> others[] = {
      {KnownFolder::roaming_app_data, "%AppData%"},
      {KnownFolder::local_app_data_low, "%LocalLowAppData%"},
      {KnownFolder::documents, "%Documents%"},
      {KnownFolder::music, "%Music%"},
      {KnownFolder::pictures, "%Pictures%"},
      {KnownFolder::videos, "%Video%"},
      {KnownFolder::profile, "%UserProfile%"}};
  for (const auto& [folder, token] : others) {
    for (const char* destination :
         {"C:\\Windows\\System32", "C:\\PROGRA~3", "\\\\localhost\\C$\\Users\\Other"}) {
      SCOPED_TRACE(std::string(token) + " " + destination);
      Rig rig;
      rig.sim->known_folders().set(folder, destination);
      log::testing::CaptureOutput capture(Level::warn);
      rig.entry(kWindowsTemp);
      EXPECT_EQ(warnings_naming(capture, token), 1u);
    }
  }
}

// USERNAME is the user's to set, and the GroupWise rule puts it in a path: only a plain name is
// used, and nothing outside the user's folder is found.
TEST(UserFolders, AUserNameThatIsNotAPlainNameStaysAsWritten) {
  constexpr std::string_view kHistory =
      "C:\\Users\\Player\\AppData\\Local\\Novell\\GroupWise Messenger\\history";
  for (const char* name :
       {"..\\..\\..\\..\\..\\..\\..\\Windows\\System32", "..\\..\\Other",
        "a/../../../../../../../Windows/System32", "C:\\Windows\\System32", "C:", ".", ".."}) {
    SCOPED_TRACE(name);
    Rig rig;
    rig.put("C:\\Windows\\System32\\pelmor-victim.dll");
    rig.put("C:\\Users\\Player\\AppData\\Local\\Novell\\GroupWise Messenger\\Other\\x.dat");
    rig.put(std::string(kHistory) + "\\pelmor-victim.dat");
    rig.set_env("USERNAME", name);
    log::testing::CaptureOutput capture(Level::warn);
    const json::Value entry = rig.entry(kGroupWise);
    EXPECT_EQ(rig.base_paths(entry),
              std::vector<std::string>{std::string(kHistory) + "\\%UserName%"});
    EXPECT_EQ(warnings_naming(capture, "%UserName%"), 1u);
    const json::Value scanned = rig.scan(entry);
    EXPECT_TRUE(Rig::found(scanned).empty()) << scanned.dump();
    rig.clean(scanned);
    EXPECT_TRUE(rig.exists("C:\\Windows\\System32\\pelmor-victim.dll"));
  }
}

// SystemDrive is the user's to set: with it on D: and Windows on C:, the guard still refuses the
// system's folders, by the known folders, and the quick clean still refuses System32.
TEST(UserFolders, ASystemDriveElsewhereLeavesTheSystemsFoldersProtected) {
  Rig rig;
  rig.set_env("SystemDrive", "D:");
  for (const char* folder :
       {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
        "C:\\Users", "c:\\users\\", "D:\\Windows", "D:\\Users"}) {
    SCOPED_TRACE(folder);
    const InvokeReply refused = rig.clean_folder(folder);
    EXPECT_EQ(refused.status, ReplyStatus::kError);
    json::Value expected = json::Value::object();
    expected["domain"] = "Cleaner";
    expected["error"]["type"] = "Operation";
    expected["error"]["message"]["message"] =
        std::string("Refusing to clean protected directory: ") + folder;
    EXPECT_EQ(as_json(refused.body), expected) << refused.body;
  }
  EXPECT_EQ(rig.clean_folder("C:\\Windows\\Temp").status, ReplyStatus::kOk);

  rig.put("C:\\Windows\\System32\\Tmp\\kernel.dat");
  rig.set_env("TEMP", "C:\\Windows\\System32\\Tmp");
  rig.set_env("TMP", std::nullopt);
  log::testing::CaptureOutput capture(Level::warn);
  auto cleaned = rig.quick_clean();
  ASSERT_FALSE(cleaned);
  EXPECT_NE(cleaned.error().find("Could not locate temp folder"), std::string::npos);
  EXPECT_TRUE(capture.contains(Level::error, "lies inside the Windows folder"));
  EXPECT_TRUE(rig.exists("C:\\Windows\\System32\\Tmp\\kernel.dat"));
}

// A value with an unpaired surrogate is no value: SystemDrive falls back (the Windows folder's
// drive for the rules, "C:" for the guard), TEMP to TMP and then to the temporary-path query,
// and USERNAME leaves %UserName% as written.
TEST(UserFolders, ValuesThatAreNotValidUnicodeFallBack) {
  {
    Rig rig;
    rig.set_env("SystemDrive", "D:");
    rig.sim->environment().mark_not_unicode("SystemDrive");
    EXPECT_EQ(rig.base_paths(rig.entry(kWindowsTemp))[0].substr(0, 27),
              "C:\\Documents and Settings\\L");
    // The guard's own fallback, with the known folders on another drive.
    rig.sim->known_folders().set(KnownFolder::windows, "E:\\Windows");
    EXPECT_EQ(rig.clean_folder("C:\\Windows").status, ReplyStatus::kError);
    EXPECT_EQ(rig.clean_folder("E:\\Windows").status, ReplyStatus::kError);
  }
  struct Case {
    const char* name;
    std::function<void(Rig&)> seed;
    const char* temp;
  };
  const Case cases[] = {
      {"TEMP",
       [](Rig& rig) {
         rig.set_env("TEMP", "C:\\Scratch\\Temp");
         rig.sim->environment().mark_not_unicode("TEMP");
         rig.set_env("TMP", "C:\\Scratch\\Tmp");
       },
       "C:\\Scratch\\Tmp"},
      {"TEMP and TMP",
       [](Rig& rig) {
         for (const char* name : {"TEMP", "TMP"}) {
           rig.set_env(name, "C:\\Scratch\\Temp");
           rig.sim->environment().mark_not_unicode(name);
         }
       },
       "C:\\Users\\Player\\AppData\\Local\\Temp\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.seed(rig);
    const std::vector<std::string> bases = rig.base_paths(rig.entry(kWindowsTemp));
    EXPECT_NE(std::ranges::find(bases, std::string(c.temp)), bases.end());
  }
  Rig rig;
  rig.set_env("USERNAME", "Player");
  rig.sim->environment().mark_not_unicode("USERNAME");
  EXPECT_EQ(rig.base_paths(rig.entry(kGroupWise)),
            std::vector<std::string>{
                "C:\\Users\\Player\\AppData\\Local\\Novell\\GroupWise Messenger\\history\\"
                "%UserName%"});
}

// The user Ann with every folder of hers on D:.
void move_profile_to_d(Rig& rig) {
  const std::pair<KnownFolder, const char*> folders[] = {
      {KnownFolder::profile, "D:\\Ann"},
      {KnownFolder::roaming_app_data, "D:\\Ann\\AppData\\Roaming"},
      {KnownFolder::local_app_data, "D:\\Ann\\AppData\\Local"},
      {KnownFolder::local_app_data_low, "D:\\Ann\\AppData\\LocalLow"},
      {KnownFolder::documents, "D:\\Ann\\Documents"},
      {KnownFolder::music, "D:\\Ann\\Music"},
      {KnownFolder::pictures, "D:\\Ann\\Pictures"},
      {KnownFolder::videos, "D:\\Ann\\Videos"},
      {KnownFolder::temp, "D:\\Ann\\AppData\\Local\\Temp"}};
  for (const auto& [folder, path] : folders) rig.sim->known_folders().set(folder, path);
  rig.set_env("USERNAME", "Ann");
  rig.set_env("TEMP", "D:\\Ann\\AppData\\Local\\Temp");
  rig.set_env("TMP", "D:\\Ann\\AppData\\Local\\Temp");
}

// The user John Smith, whose TEMP and TMP Windows wrote with the 8.3 name of his profile.
void short_profile_temp(Rig& rig) {
  const std::string profile = "C:\\Users\\John Smith";
  const std::pair<KnownFolder, const char*> folders[] = {
      {KnownFolder::profile, ""},
      {KnownFolder::roaming_app_data, "\\AppData\\Roaming"},
      {KnownFolder::local_app_data, "\\AppData\\Local"},
      {KnownFolder::local_app_data_low, "\\AppData\\LocalLow"},
      {KnownFolder::documents, "\\Documents"},
      {KnownFolder::music, "\\Music"},
      {KnownFolder::pictures, "\\Pictures"},
      {KnownFolder::videos, "\\Videos"},
      {KnownFolder::temp, "\\AppData\\Local\\Temp"}};
  for (const auto& [folder, below] : folders) rig.sim->known_folders().set(folder, profile + below);
  rig.set_env("USERNAME", "John Smith");
  rig.short_name("C:\\Users\\John Smith", "JOHNSM~1");
  rig.set_env("TEMP", "C:\\Users\\JOHNSM~1\\AppData\\Local\\Temp");
  rig.set_env("TMP", "C:\\Users\\JOHNSM~1\\AppData\\Local\\Temp");
}

// What real users have keeps working: TEMP on another drive or deeper on C:, TEMP in the short
// form of the user's own profile, Documents redirected to another drive, a profile on D:, and
// SystemDrive with Windows on D:.
TEST(UserFolders, TheValuesRealUsersHaveStillExpandAndClean) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> seed;
    std::string_view rule;
    const char* base;  // one of the rule's base paths
    std::vector<const char*> junk;
  };
  const Case cases[] = {
      {"TEMP on D:",
       [](Rig& rig) {
         rig.set_env("TEMP", "D:\\Temp");
         rig.set_env("TMP", "D:\\Temp");
       },
       kWindowsTemp,
       "D:\\Temp",
       {"D:\\Temp\\a.tmp", "D:\\Temp\\setup\\b.tmp"}},
      {"TEMP deeper on C:",
       [](Rig& rig) { rig.set_env("TEMP", "C:\\Scratch\\Temp"); },
       kWindowsTemp,
       "C:\\Scratch\\Temp",
       {"C:\\Scratch\\Temp\\a.tmp"}},
      {"a TEMP in the short form of the user's own profile",
       short_profile_temp,
       kWindowsTemp,
       "C:\\Users\\John Smith\\AppData\\Local\\Temp",
       {"C:\\Users\\John Smith\\AppData\\Local\\Temp\\a.tmp",
        "C:\\Users\\John Smith\\AppData\\Local\\Temp\\setup\\b.tmp"}},
      {"Documents on E:",
       [](Rig& rig) { rig.sim->known_folders().set(KnownFolder::documents, "E:\\Docs"); },
       kHob,
       "E:\\Docs\\My Games\\runic games\\hob",
       {"E:\\Docs\\My Games\\runic games\\hob\\ogre.log"}},
      {"a profile on D:",
       move_profile_to_d,
       kGroupWise,
       "D:\\Ann\\AppData\\Local\\Novell\\GroupWise Messenger\\history\\Ann",
       {"D:\\Ann\\AppData\\Local\\Novell\\GroupWise Messenger\\history\\Ann\\h.dat"}},
      {"a TEMP in the profile on D:",
       move_profile_to_d,
       kWindowsTemp,
       "D:\\Ann\\AppData\\Local\\Temp",
       {"D:\\Ann\\AppData\\Local\\Temp\\a.tmp"}},
      {"SystemDrive and Windows on D:",
       [](Rig& rig) {
         rig.set_env("SystemDrive", "D:");
         auto& known = rig.sim->known_folders();
         known.set(KnownFolder::windows, "D:\\Windows");
         known.set(KnownFolder::system, "D:\\Windows\\System32");
         known.set(KnownFolder::program_files, "D:\\Program Files");
         known.set(KnownFolder::program_files_x86, "D:\\Program Files (x86)");
         known.set(KnownFolder::program_files_common, "D:\\Program Files\\Common Files");
         known.set(KnownFolder::program_data, "D:\\ProgramData");
       },
       kWindowsTemp,
       "D:\\Windows\\TEMP",
       {"D:\\Windows\\TEMP\\setup.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.seed(rig);
    for (const char* junk : c.junk) rig.put(junk);
    log::testing::CaptureOutput capture(Level::warn);
    const json::Value entry = rig.entry(c.rule);
    EXPECT_TRUE(capture.find(Level::warn, "utils::path_utils").empty());
    const std::vector<std::string> bases = rig.base_paths(entry);
    EXPECT_NE(std::ranges::find(bases, std::string(c.base)), bases.end());
    const json::Value scanned = rig.scan(entry);
    for (const char* junk : c.junk) EXPECT_TRUE(Rig::found_at_or_below(scanned, junk)) << junk;
    rig.clean(scanned);
    for (const char* junk : c.junk) EXPECT_FALSE(rig.exists(junk)) << junk;
  }
  // The quick clean empties the same folders, and still refuses the Windows folder on D:.
  const char* const temps[] = {"D:\\Temp", "C:\\Scratch\\Temp", "D:\\Windows\\Temp"};
  for (const char* temp : temps) {
    SCOPED_TRACE(temp);
    Rig rig;
    rig.set_env("SystemDrive", "D:");
    rig.sim->known_folders().set(KnownFolder::windows, "D:\\Windows");
    rig.set_env("TEMP", temp);
    rig.put(std::string(temp) + "\\a.tmp");
    auto cleaned = rig.quick_clean();
    ASSERT_TRUE(cleaned) << cleaned.error();
    EXPECT_EQ(cleaned->files_removed, 1u);
    EXPECT_FALSE(rig.exists(std::string(temp) + "\\a.tmp"));
    EXPECT_EQ(rig.clean_folder("D:\\Windows").status, ReplyStatus::kError);
  }
  Rig rig;
  short_profile_temp(rig);
  rig.put("C:\\Users\\John Smith\\AppData\\Local\\Temp\\a.tmp");
  auto cleaned = rig.quick_clean();
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->files_removed, 1u);
  EXPECT_FALSE(rig.exists("C:\\Users\\John Smith\\AppData\\Local\\Temp\\a.tmp"));
}

constexpr std::string_view kChromeCaches = "Google Chrome Caches";

// A profile's Chrome cache and its GroupWise history, which the user's LocalAppData could reach.
std::vector<std::string> local_app_data_files(std::string_view local) {
  return {std::string(local) + "\\Google\\Chrome\\User Data\\Default\\Cache\\data_1",
          std::string(local) + "\\Novell\\GroupWise Messenger\\history\\Player\\h.dat"};
}

// The machine's profile list names every profile, wherever it lies. With ProfilesDirectory on
// D:\Users, where the user's own profile now lies, an administrator's profile left at
// C:\Users\Admin and another user's at D:\Ann: LocalAppData or TEMP pointed into either is left
// out, and their caches and temporary files are neither listed nor deleted, by the rules (Chrome's
// caches are selected by default) or by the quick clean. The user's own are.
TEST(UserFolders, ProfilesOutsideTheUsersFolderAreOtherUsersToo) {
  const auto seed = [](Rig& rig) {
    rig.profile_list("D:\\Users", "D:\\Users\\Player", {"C:\\Users\\Admin", "D:\\Ann"});
    auto& known = rig.sim->known_folders();
    known.set(KnownFolder::user_profiles, "D:\\Users");
    known.set(KnownFolder::profile, "D:\\Users\\Player");
  };
  for (const char* other : {"C:\\Users\\Admin", "D:\\Ann"}) {
    SCOPED_TRACE(other);
    {
      Rig rig;
      seed(rig);
      const std::string local = std::string(other) + "\\AppData\\Local";
      for (const std::string& file : local_app_data_files(local)) rig.put(file);
      rig.sim->known_folders().set(KnownFolder::local_app_data, local);
      log::testing::CaptureOutput capture(Level::warn);
      for (std::string_view rule : {kChromeCaches, kGroupWise}) {
        SCOPED_TRACE(rule);
        // A rule whose application is detected only there is not even offered.
        if (auto entry = rig.entry_if(rule)) {
          const json::Value scanned = rig.scan(*entry);
          EXPECT_FALSE(Rig::found_at_or_below(scanned, other)) << scanned.dump();
          rig.clean(scanned);
        }
      }
      EXPECT_GE(warnings_naming(capture, "%LocalAppData%"), 1u);
      for (const std::string& file : local_app_data_files(local)) EXPECT_TRUE(rig.exists(file));
    }
    {
      Rig rig;
      seed(rig);
      const std::string temp = std::string(other) + "\\AppData\\Local\\Temp";
      const std::string victim = temp + "\\pelmor-victim.tmp";
      rig.put(victim);
      rig.set_env("TEMP", temp);
      rig.set_env("TMP", temp);
      const json::Value scanned = rig.scan(rig.entry(kWindowsTemp));
      EXPECT_FALSE(Rig::found_at_or_below(scanned, other)) << scanned.dump();
      rig.clean(scanned);
      EXPECT_FALSE(rig.quick_clean());
      EXPECT_TRUE(rig.exists(victim));
    }
  }
  // The user's own profile in the moved Users folder is cleaned as before.
  Rig rig;
  seed(rig);
  const std::string local = "D:\\Users\\Player\\AppData\\Local";
  for (const std::string& file : local_app_data_files(local)) rig.put(file);
  rig.sim->known_folders().set(KnownFolder::local_app_data, local);
  rig.set_env("TEMP", local + "\\Temp");
  rig.put(local + "\\Temp\\a.tmp");
  for (std::string_view rule : {kChromeCaches, kGroupWise}) {
    SCOPED_TRACE(rule);
    const json::Value scanned = rig.scan(rig.entry(rule));
    EXPECT_TRUE(Rig::found_at_or_below(scanned, local)) << scanned.dump();
    rig.clean(scanned);
  }
  for (const std::string& file : local_app_data_files(local)) EXPECT_FALSE(rig.exists(file));
  auto cleaned = rig.quick_clean();
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(cleaned->files_removed, 1u);
}

}  // namespace
}  // namespace pelmor::cleaner
