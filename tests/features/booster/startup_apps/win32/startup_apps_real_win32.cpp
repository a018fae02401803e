// The startup listing and its changes on the real machine, under Wine: entries in the prefix's
// Run keys of both roots with approval values, shortcuts written by the shell into the prefix's
// startup folders, and a small program of the build with a version resource and an icon, so the
// publisher, version and icon come from the real version and icon calls. Every value, file and
// folder a test adds is removed again.
#include <windows.h>

// After windows.h, which they rely on.
#include <gtest/gtest.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/history/booster.hpp"
#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/com_apartment.hpp"
#include "core/windows/environment.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/registry.hpp"
#include "features/booster/startup_apps/changes.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/link_maker.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::booster {
namespace {

namespace fs = std::filesystem;
using windows::RegistryRoot;

const std::string kTargetProgram = pelmor::checkout::built_program("pelmor_startup_target.exe");
const std::string kIconFile = pelmor::checkout::native_source_path(
    "tests/features/booster/startup_apps/win32/startup_target_win32.ico");
constexpr std::string_view kUserValue = "PelmorWineStartupUser";
constexpr std::string_view kMachineValue = "PelmorWineStartupMachine";
constexpr std::string_view kLinkName = "PelmorWineStartup.lnk";
constexpr std::string_view kIconLinkName = "PelmorWineStartupIcon.lnk";
const std::vector<std::uint8_t> kDisabledBytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kEnabledBytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Writes a shell link to `target` at `link` with IShellLinkW, on the STA worker.
HRESULT write_link(windows::Machine& machine, const std::wstring& link,
                   const std::wstring& target) {
  HRESULT result = E_FAIL;
  auto ran = windows::run_on_sta_thread(machine.com_apartments(), [&] {
    IShellLinkW* shell_link = nullptr;
    result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link));
    if (FAILED(result)) return;
    result = shell_link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(result)) {
      result = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    }
    if (SUCCEEDED(result)) result = file->Save(link.c_str(), TRUE);
    if (file) file->Release();
    shell_link->Release();
  });
  return ran ? result : E_FAIL;
}

fs::path wide_path(const std::string& text) {
  return fs::path(std::wstring(text.begin(), text.end()));
}

bool same_file(const std::string& a, const std::string& b) {
  std::error_code error;
  return fs::equivalent(wide_path(a), wide_path(b), error);
}

const StartupApp* find_app(const std::vector<StartupApp>& apps, const StartupEntryId& id) {
  auto found =
      std::find_if(apps.begin(), apps.end(), [&](const auto& app) { return app.id == id; });
  return found == apps.end() ? nullptr : &*found;
}

StartupEntryId registry_id(StartupScope scope, std::string_view path, std::string_view name) {
  return StartupEntryId{StartupEntryId::Registry{scope, std::string(path), std::string(name)}};
}

StartupEntryId folder_id(StartupScope scope, StartupFolderLocation location,
                         std::string_view name) {
  return StartupEntryId{StartupEntryId::StartupFolder{scope, location, std::string(name)}};
}

class StartupAppsRealTest : public ::testing::Test {
 protected:
  StartupAppsRealTest() : runtime_(options()), table_(runtime_) {}

  void SetUp() override {
    auto folders = resolve_startup_folders(*machine_);
    ASSERT_TRUE(folders) << folders.error().display();
    folders_ = *folders;
    for (const std::string& folder : {folders_.user, folders_.machine}) {
      std::error_code error;
      fs::create_directories(wide_path(folder), error);
      ASSERT_FALSE(error) << folder << ": " << error.message();
    }
    user_disabled_existed_ = fs::exists(wide_path(folders_.user_disabled));
    machine_disabled_existed_ = fs::exists(wide_path(folders_.machine_disabled));
    clean();
  }
  void TearDown() override {
    clean();
    runtime_.shutdown();
  }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  // The program with its commands, the feature gate open, the real machine managed.
  void install_program() {
    ASSERT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::SwitchableGate>(
        std::vector<std::string>{"booster", "booster_startup_apps"}));
    app_.state().manage(machine_);
    ASSERT_TRUE(app::install_program(table_, app_).empty());
  }
  commands::InvokeReply call(std::string name, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  std::vector<history::BoosterHistoryEntry> history_entries() {
    auto read = runtime::block_on(
        runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kBooster));
    std::vector<history::BoosterHistoryEntry> out;
    if (!read) return out;
    for (const auto& record : *read) {
      out.push_back(history::history_record_to_booster_entry(record));
    }
    return out;
  }

  void write(RegistryRoot root, std::string_view path, std::string_view name,
             const windows::RegistryValue& value) {
    ASSERT_TRUE(windows::write_registry_value(machine_->registry(), root, path, name, value));
  }
  void write_raw(RegistryRoot root, std::string_view path, std::string_view name,
                 std::uint32_t type, std::vector<std::uint8_t> bytes) {
    auto key = machine_->registry().create_key(root, path);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value(name, windows::decode_registry_value(type, bytes)));
  }
  std::optional<windows::RawRegistryValue> stored(RegistryRoot root, std::string_view path,
                                                  std::string_view name) {
    auto key = machine_->registry().open_key(root, path);
    if (!key) return std::nullopt;
    auto value = key->get_raw_value(name);
    if (!value) return std::nullopt;
    return *value;
  }
  void link(const std::string& folder, std::string_view name, const std::string& target) {
    const std::string path = join_windows_path(folder, name);
    ASSERT_EQ(write_link(*machine_, wide_path(path).wstring(), wide_path(target).wstring()), S_OK)
        << path;
  }
  std::string user_link() const { return join_windows_path(folders_.user, kLinkName); }
  std::string user_disabled_link() const {
    return join_windows_path(folders_.user_disabled, kLinkName);
  }

  // Every value and file a test may have left, and the disabled folders the changes made.
  void clean() {
    for (const auto& [root, path] :
         {std::pair{RegistryRoot::current_user, kRunKey},
          std::pair{RegistryRoot::current_user, kDisabledKey},
          std::pair{RegistryRoot::current_user, kApprovalRunKey},
          std::pair{RegistryRoot::current_user, kApprovalFolderKey},
          std::pair{RegistryRoot::local_machine, kRunKey},
          std::pair{RegistryRoot::local_machine, kDisabledKey},
          std::pair{RegistryRoot::local_machine, kApprovalRunKey},
          std::pair{RegistryRoot::local_machine, kApprovalFolderKey}}) {
      auto key = machine_->registry().open_key(root, path, windows::RegistryAccess::write);
      if (!key) continue;
      for (std::string_view name : {kUserValue, kMachineValue, kLinkName, kIconLinkName}) {
        (void)key->delete_value(name);
      }
    }
    for (const std::string& folder : {folders_.user, folders_.user_disabled, folders_.machine,
                                      folders_.machine_disabled}) {
      for (std::string_view name : {kLinkName, kIconLinkName}) {
        const std::wstring path = wide_path(join_windows_path(folder, name)).wstring();
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    }
    for (const auto& [folder, existed] : {std::pair{folders_.user_disabled, user_disabled_existed_},
                                          std::pair{folders_.machine_disabled,
                                                    machine_disabled_existed_}}) {
      if (existed || folder.empty()) continue;
      const std::wstring path = wide_path(folder).wstring();
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      RemoveDirectoryW(path.c_str());
    }
  }

  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  StartupFolders folders_;
  bool user_disabled_existed_ = false;
  bool machine_disabled_existed_ = false;
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

// Publisher, version and icon of the built program, read through its version resource and icon,
// for a quoted Run command, an expandable one and a shell link; the approval values decide.
TEST_F(StartupAppsRealTest, TheListingReadsRunKeysApprovalsShortcutsAndTheProgramsDetails) {
  const std::string program = kTargetProgram;
  std::string quoted = "\"";
  quoted += program;
  quoted += "\" --tray";
  write(RegistryRoot::current_user, kRunKey, kUserValue, windows::RegSz{quoted});
  // Expanded from the environment; the listed command keeps the reference.
  const fs::path program_path = wide_path(program);
  const std::string program_folder = program_path.parent_path().string();
  ASSERT_TRUE(machine_->environment().set("PELMOR_STARTUP_DIR", program_folder));
  std::string expandable = "%PELMOR_STARTUP_DIR%\\";
  expandable += program_path.filename().string();
  write(RegistryRoot::local_machine, kRunKey, kMachineValue, windows::RegExpandSz{expandable});
  write_raw(RegistryRoot::local_machine, kApprovalRunKey, kMachineValue, windows::kRegBinary,
            kDisabledBytes);
  link(folders_.user, kLinkName, program);
  std::error_code error;
  fs::create_directories(wide_path(folders_.machine_disabled), error);
  ASSERT_FALSE(error) << error.message();
  link(folders_.machine_disabled, kIconLinkName, kIconFile);

  const std::vector<StartupApp> apps = list_startup_apps(*machine_, false);

  const StartupApp* user =
      find_app(apps, registry_id(StartupScope::kUser, kRunKey, kUserValue));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->command, quoted);
  EXPECT_EQ(user->executable_path, program);
  EXPECT_EQ(user->name, "pelmor_startup_target");
  EXPECT_EQ(user->version, "4.5.6.7");
  EXPECT_EQ(user->manufacturer, "pelmor startup makers");
  EXPECT_EQ(user->install_date.size(), 25u) << user->install_date;
  EXPECT_TRUE(user->icon.starts_with("iVBORw0KGgo")) << user->icon.substr(0, 16);
  EXPECT_TRUE(user->enabled);
  EXPECT_EQ(user->registry_location, "user");

  const StartupApp* machine =
      find_app(apps, registry_id(StartupScope::kMachine, kRunKey, kMachineValue));
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->command, expandable);
  EXPECT_TRUE(same_file(machine->executable_path, program)) << machine->executable_path;
  EXPECT_EQ(machine->manufacturer, "pelmor startup makers");
  EXPECT_FALSE(machine->enabled);  // its approval value's first byte is 3

  const StartupApp* shortcut =
      find_app(apps, folder_id(StartupScope::kUser, StartupFolderLocation::kEnabled, kLinkName));
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->command, user_link());
  EXPECT_TRUE(same_file(shortcut->executable_path, program)) << shortcut->executable_path;
  EXPECT_EQ(shortcut->version, "4.5.6.7");
  EXPECT_EQ(shortcut->manufacturer, "pelmor startup makers");
  EXPECT_TRUE(shortcut->icon.starts_with("iVBORw0KGgo"));
  EXPECT_TRUE(shortcut->enabled);
  EXPECT_EQ(shortcut->registry_name, "PelmorWineStartup");

  // A shortcut to an icon file: the icon is the file's own, there is no version resource.
  const StartupApp* icon = find_app(
      apps, folder_id(StartupScope::kMachine, StartupFolderLocation::kDisabled, kIconLinkName));
  ASSERT_NE(icon, nullptr);
  EXPECT_FALSE(icon->enabled);
  EXPECT_TRUE(icon->icon.starts_with("iVBORw0KGgo"));
  EXPECT_EQ(icon->version, "");
  EXPECT_EQ(icon->manufacturer, "");
  EXPECT_EQ(icon->name, "startup_target_win32");

  const StartupAppsSummary summary = count_startup_apps(*machine_);
  EXPECT_GE(summary.total_apps, 4u);
  EXPECT_LT(summary.enabled_apps, summary.total_apps);
}

// Disabling a Run value and a shortcut through the commands, then reverting both from the
// history: the value moves with its type to AutorunsDisabled and back, the shortcut to the
// disabled folder and back, and the 12-byte approval values follow.
TEST_F(StartupAppsRealTest, DisableAndRevertRoundTrip) {
  ASSERT_NO_FATAL_FAILURE(install_program());
  std::string expandable = "\"";
  expandable += kTargetProgram;
  expandable += "\" %PELMOR_UNSET_STARTUP_ARGUMENT%";
  write(RegistryRoot::current_user, kRunKey, kUserValue, windows::RegExpandSz{expandable});
  const auto original = stored(RegistryRoot::current_user, kRunKey, kUserValue);
  ASSERT_TRUE(original);
  link(folders_.user, kLinkName, kTargetProgram);

  auto id_text = [](const StartupEntryId& id) { return json::to_value(id)->dump(); };
  const StartupEntryId value_id = registry_id(StartupScope::kUser, kRunKey, kUserValue);
  const StartupEntryId link_id =
      folder_id(StartupScope::kUser, StartupFolderLocation::kEnabled, kLinkName);
  for (const StartupEntryId& id : {value_id, link_id}) {
    EXPECT_EQ(call("toggle_startup_app", R"({"entryId":)" + id_text(id) + R"(,"enable":false})")
                  .body,
              "null");
  }
  EXPECT_FALSE(stored(RegistryRoot::current_user, kRunKey, kUserValue));
  EXPECT_EQ(stored(RegistryRoot::current_user, kDisabledKey, kUserValue), original);
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalRunKey, kUserValue),
            (windows::RawRegistryValue{windows::kRegBinary, kDisabledBytes}));
  EXPECT_FALSE(fs::exists(wide_path(user_link())));
  EXPECT_TRUE(fs::exists(wide_path(user_disabled_link())));
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalFolderKey, kLinkName),
            (windows::RawRegistryValue{windows::kRegBinary, kDisabledBytes}));
  if (!user_disabled_existed_) {
    const DWORD attributes = GetFileAttributesW(wide_path(folders_.user_disabled).c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  }

  const auto history = history_entries();
  ASSERT_EQ(history.size(), 2u);
  for (const auto& entry : history) {
    EXPECT_EQ(entry.status, history::ActionStatus::kSuccess) << entry.description;
    EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + entry.id + R"("})").body,
              "null")
        << entry.description;
  }
  EXPECT_EQ(stored(RegistryRoot::current_user, kRunKey, kUserValue), original);
  EXPECT_FALSE(stored(RegistryRoot::current_user, kDisabledKey, kUserValue));
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalRunKey, kUserValue),
            (windows::RawRegistryValue{windows::kRegBinary, kEnabledBytes}));
  EXPECT_TRUE(fs::exists(wide_path(user_link())));
  EXPECT_FALSE(fs::exists(wide_path(user_disabled_link())));
  EXPECT_EQ(stored(RegistryRoot::current_user, kApprovalFolderKey, kLinkName),
            (windows::RawRegistryValue{windows::kRegBinary, kEnabledBytes}));

  const StartupApp* listed = find_app(list_startup_apps(*machine_, true), value_id);
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->enabled);
}

// Ids as a tampered cache or snapshot could hold them: a path outside the twelve keys, names that
// climb out of the startup folder or use another form of it, and a disabled folder that is a
// junction. Nothing is written outside the keys and the folders.
TEST_F(StartupAppsRealTest, TamperedIdsTouchNothingOutsideTheStartupPlaces) {
  constexpr std::string_view kOutside = "SOFTWARE\\PelmorWineStartupOutside";
  write(RegistryRoot::current_user, kOutside, kUserValue, windows::RegSz{kTargetProgram});
  for (std::string_view path :
       {kOutside, std::string_view("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\..\\..\\"
                                   "..\\..\\PelmorWineStartupOutside")}) {
    auto refused = toggle_registry_startup_entry(
        *machine_, registry_id(StartupScope::kUser, path, kUserValue), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), StartupAppsError::Kind::kInvalidInput) << path;
    EXPECT_FALSE(delete_registry_startup_entry(
        *machine_, registry_id(StartupScope::kUser, path, kUserValue)));
  }
  EXPECT_TRUE(stored(RegistryRoot::current_user, kOutside, kUserValue));
  EXPECT_FALSE(stored(RegistryRoot::current_user, kDisabledKey, kUserValue));
  EXPECT_FALSE(stored(RegistryRoot::current_user, kApprovalRunKey, kUserValue));
  (void)machine_->registry().delete_tree(RegistryRoot::current_user, kOutside);

  // A shortcut beside the startup folder that a climbing name would reach.
  pelmor::testing::TempFolder outside;
  const fs::path bait = outside.path() / "Bait.lnk";
  link(outside.path().string(), "Bait.lnk", kTargetProgram);
  ASSERT_TRUE(fs::exists(bait));
  std::string climbing = "..\\..\\..\\..\\..\\..\\..\\";
  climbing += bait.string().substr(bait.string().find(':') + 2);
  std::string verbatim = "\\\\?\\";
  verbatim += bait.string();
  // The startup folder's own shortcut by its 8.3 name, when the prefix gives it one.
  link(folders_.user, kLinkName, kTargetProgram);
  std::vector<std::string> names{climbing, bait.string(), verbatim};
  wchar_t short_path[MAX_PATH] = {};
  if (GetShortPathNameW(wide_path(user_link()).c_str(), short_path, MAX_PATH) > 0) {
    const std::string short_name = fs::path(short_path).filename().string();
    if (short_name != kLinkName) names.push_back(short_name);
  }
  for (const std::string& name : names) {
    for (bool enable : {false, true}) {
      auto refused = toggle_startup_shortcut(*machine_, name, StartupScope::kUser, enable);
      EXPECT_FALSE(refused) << name;
    }
    EXPECT_FALSE(delete_startup_shortcut(*machine_, name, StartupScope::kUser)) << name;
  }
  EXPECT_TRUE(fs::exists(bait));
  EXPECT_TRUE(fs::exists(wide_path(user_link())));
  EXPECT_FALSE(stored(RegistryRoot::current_user, kApprovalFolderKey, "Bait.lnk"));

  // The disabled folder as a junction to the outside folder: disabling is refused.
  if (user_disabled_existed_) GTEST_SKIP() << "the prefix already has a disabled user folder";
  if (pelmor::testing::make_junction(outside.path(), wide_path(folders_.user_disabled))) {
    GTEST_SKIP() << "this prefix makes no junctions";
  }
  auto refused = toggle_startup_shortcut(*machine_, kLinkName, StartupScope::kUser, false);
  const std::wstring junction = wide_path(folders_.user_disabled).wstring();
  RemoveDirectoryW(junction.c_str());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(fs::exists(wide_path(user_link())));
  EXPECT_FALSE(fs::exists(outside.path() / std::string(kLinkName)));
}

}  // namespace
}  // namespace pelmor::booster
