// The user's LocalAppData under Wine, redirected as any process of the user can redirect it (HKCU's
// User Shell Folders) to Wine's 8.3 name of Program Files: the elevated clean finds and deletes
// nothing there, through the real commands over the prefix's own known folders and file system.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/real_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"
#include "support/temp_folder.hpp"
#include "support/tree.hpp"
#include "support/win32/real_files.hpp"

namespace pelmor::cleaner {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using testing::utf8;
using windows::KnownFolder;
using windows::RegistryRoot;

constexpr std::string_view kShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::string_view kMessengerKey = "Software\\Novell\\Messenger";

// Puts the user's "Local AppData" back as it was, and takes away what the test made.
class Restore {
 public:
  Restore(windows::Registry& registry, std::filesystem::path made)
      : registry_(registry), made_(std::move(made)) {
    auto old = windows::read_registry_value(registry_, RegistryRoot::current_user, kShellFolders,
                                            "Local AppData");
    if (old) old_ = std::move(*old);
  }
  ~Restore() {
    if (old_) {
      (void)windows::write_registry_value(registry_, RegistryRoot::current_user, kShellFolders,
                                          "Local AppData", *old_);
    } else if (auto key = registry_.open_key(RegistryRoot::current_user, kShellFolders,
                                             windows::RegistryAccess::write)) {
      (void)key->delete_value("Local AppData");
    }
    (void)registry_.delete_tree(RegistryRoot::current_user, "Software\\Novell");
    (void)pelmor::testing::remove_tree(made_);
  }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  windows::Registry& registry_;
  std::filesystem::path made_;
  std::optional<windows::RegistryValue> old_;
};

std::wstring short_path_of(const std::filesystem::path& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD size = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return {};
  return std::wstring(buffer, size);
}

TEST(RealUserFolders, AShortNameOfProgramFilesAsLocalAppDataLeadsTheCleanNowhere) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  const std::filesystem::path program_files =
      machine->known_folders().path(KnownFolder::program_files).value();
  const std::wstring short_program_files = short_path_of(program_files);
  ASSERT_FALSE(short_program_files.empty());
  // Wine gives the folder an 8.3 name of its own, which names no system folder as text.
  ASSERT_NE(short_program_files, program_files.wstring());
  const std::string shown = utf8(short_program_files);
  ASSERT_EQ(shown.find("Program Files"), std::string::npos) << shown;

  // What the GroupWise rule would delete with LocalAppData there, and its detection key.
  wchar_t user[256] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"USERNAME", user, 256), 0u);
  const std::filesystem::path novell = program_files / "Novell";
  const std::filesystem::path victim =
      novell / "GroupWise Messenger" / "history" / user / "pelmor-victim.dat";
  Restore restore(machine->registry(), novell);
  pelmor::testing::write_text(victim, "keep me");
  ASSERT_TRUE(machine->registry().create_key(RegistryRoot::current_user, kMessengerKey));
  ASSERT_TRUE(windows::write_registry_value(machine->registry(), RegistryRoot::current_user,
                                            kShellFolders, "Local AppData",
                                            windows::RegExpandSz{shown}));
  // The known folder is the redirected one, so the rule is what stands in the way.
  ASSERT_EQ(machine->known_folders().path(KnownFolder::local_app_data).value(), shown);

  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  ASSERT_TRUE(app.state().manage<windows::Machine>(machine));
  app.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::FlagSnapshotGate>(
      std::vector<std::string>{"cleaner", "cleaner_junk_cleanup"}));
  ASSERT_EQ(install_cleaner(table, app), std::vector<std::string>{});

  const InvokeReply entries = testing::call_command(table, app, "get_cleanup_entries", "{}");
  ASSERT_EQ(entries.status, ReplyStatus::kOk) << entries.body;
  auto listed = json::parse_value(entries.body);
  ASSERT_TRUE(listed) << entries.body;
  std::optional<json::Value> entry;
  for (const json::Value& each : *listed) {
    if (each["name"].get<std::string>().starts_with("GroupWise Messenger")) entry = each;
  }
  ASSERT_TRUE(entry) << entries.body;
  // %LocalAppData% is left as written: the rule names no folder of the machine.
  for (const json::Value& key : (*entry)["file_keys"]) {
    EXPECT_TRUE(key["base_path"].get<std::string>().starts_with("%LocalAppData%\\"))
        << key["base_path"].get<std::string>();
  }

  json::Value scan_args = json::Value::object();
  scan_args["entry"] = *entry;
  const InvokeReply scanned =
      testing::call_command(table, app, "scan_cleanup_entry", scan_args.dump());
  if (scanned.status == ReplyStatus::kOk) {
    json::Value result = *json::parse_value(scanned.body);
    EXPECT_TRUE(result["items"].empty()) << scanned.body;
    for (json::Value& item : result["items"]) item["selected"] = true;
    json::Value clean_args = json::Value::object();
    clean_args["scanResults"] = json::Value::array({result});
    const InvokeReply cleaned =
        testing::call_command(table, app, "clean_scan_results", clean_args.dump());
    EXPECT_EQ(cleaned.status, ReplyStatus::kOk) << cleaned.body;
  } else {
    // A rule that finds nothing is refused as empty.
    EXPECT_NE(scanned.body.find("contains no items"), std::string::npos) << scanned.body;
  }
  EXPECT_TRUE(std::filesystem::exists(victim));
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::cleaner
