// The cleanup on the real machine under Wine: a tree in a fresh temporary folder and keys under
// HKCU\Software\pelmor-test, scanned and then cleaned through the command table with a passing
// gate, and the item removal itself on an empty and a non-empty folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>

#include "commands/command_table.hpp"
#include "core/base/utf.hpp"
#include "support/feature_gates.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/real_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/cleaner/cleanup/file_cleaner.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"
#include "support/win32/real_files.hpp"

namespace pelmor::cleaner {
namespace {

using testing::HeldFile;
using testing::utf8;

using windows::RegistryRoot;

constexpr std::string_view kCleanupKeys = "Software\\pelmor-test\\cleanup";

class OneRule final : public BuiltInRules {
 public:
  explicit OneRule(CleanupEntry rule) : rule_(std::move(rule)) {}
  std::optional<CleanupEntry> find(std::string_view name) const override {
    if (name != rule_.name) return std::nullopt;
    return rule_;
  }

 private:
  CleanupEntry rule_;
};

// A file held open without delete sharing, as another program holds it.
TEST(RealCleanup, ScansThenCleansThroughTheCommands) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  pelmor::testing::TempFolder folder;
  pelmor::testing::write_text(folder / "a.log", "12");
  pelmor::testing::write_text(folder / "held.log", "123");
  pelmor::testing::write_text(folder / "sub" / "b.log", "1234");
  auto& registry = machine->registry();
  (void)registry.delete_tree(RegistryRoot::current_user, kCleanupKeys);
  ASSERT_TRUE(
      registry.create_key(RegistryRoot::current_user, std::string(kCleanupKeys) + "\\Tree\\Deep"));
  auto values =
      registry.create_key(RegistryRoot::current_user, std::string(kCleanupKeys) + "\\Values");
  ASSERT_TRUE(values);
  ASSERT_TRUE(values->set_value("Stale", windows::RegSz{"x"}));
  ASSERT_TRUE(values->set_value("Kept", windows::RegSz{"y"}));

  CleanupEntry entry;
  entry.name = "Real Test Logs";
  entry.category = Category::Applications;
  entry.high_level_category = HighLevelCategory::Applications;
  entry.file_keys = {{.base_path = utf8(folder.path()), .file_patterns = {"*.log"},
                      .recurse = true, .remove_self = false}};
  const std::string keys = "HKCU\\" + std::string(kCleanupKeys);
  // The last one is a protected path: the scan reports it (its key exists), the cleaner refuses.
  entry.reg_keys = {keys + "\\Tree", keys + "\\Values|Stale",
                    "HKCU\\Software\\Microsoft\\Windows|pelmor-test-none"};

  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  ASSERT_TRUE(app.state().manage<windows::Machine>(machine));
  app.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::FlagSnapshotGate>(
      std::vector<std::string>{"cleaner", "cleaner_junk_cleanup"}));
  app.state().manage<BuiltInRules>(std::make_shared<OneRule>(entry));
  ASSERT_EQ(install_cleaner(table, app), std::vector<std::string>{});

  json::Value scan_args = json::Value::object();
  scan_args["entry"] = *json::to_value(entry);
  const auto scanned = testing::call_command(table, app, "scan_cleanup_entry", scan_args.dump());
  ASSERT_EQ(scanned.status, commands::ReplyStatus::kOk) << scanned.body;
  json::Value result = *json::parse_value(scanned.body);
  ASSERT_EQ(result["items"].size(), 3u) << scanned.body;
  ASSERT_EQ(result["registry_keys"].size(), 3u) << scanned.body;
  // A protected folder among the selected items: the guard refuses it.
  json::Value windows_folder = result["items"][0];
  windows_folder["path"] = "C:\\Windows";
  windows_folder["is_directory"] = true;
  result["items"].push_back(windows_folder);
  for (json::Value& item : result["items"]) item["selected"] = true;

  HeldFile held(folder / "held.log");
  ASSERT_TRUE(held.held());
  json::Value clean_args = json::Value::object();
  clean_args["scanResults"] = json::Value::array({result});
  const auto cleaned = testing::call_command(table, app, "clean_scan_results", clean_args.dump());
  ASSERT_EQ(cleaned.status, commands::ReplyStatus::kOk) << cleaned.body;
  const json::Value outcome = *json::parse_value(cleaned.body);
  std::vector<std::string> removed;
  for (const json::Value& item : outcome["cleaned_items"]) removed.push_back(item["name"]);
  EXPECT_THAT(removed, ::testing::ElementsAre("a.log", "b.log"));
  ASSERT_EQ(outcome["failed_items"].size(), 1u);
  EXPECT_THAT(outcome["failed_items"][0].get<std::string>(), ::testing::EndsWith("held.log"));
  // The held file, the protected folder and the protected registry path.
  EXPECT_EQ(outcome["summary"]["failed_count"], 3);
  EXPECT_FALSE(std::filesystem::exists(folder / "a.log"));
  EXPECT_FALSE(std::filesystem::exists(folder / "sub" / "b.log"));
  EXPECT_TRUE(std::filesystem::exists(folder / "held.log"));
  EXPECT_FALSE(registry.open_key(RegistryRoot::current_user, std::string(kCleanupKeys) + "\\Tree"));
  auto left = registry.open_key(RegistryRoot::current_user, std::string(kCleanupKeys) + "\\Values");
  ASSERT_TRUE(left);
  EXPECT_FALSE(left->get_value("Stale"));
  EXPECT_TRUE(left->get_value("Kept"));
  (void)registry.delete_tree(RegistryRoot::current_user, "Software\\pelmor-test");
  runtime.shutdown();
}

TEST(RealCleanup, RemovesAnEmptyFolderAndKeepsAFullOne) {
  windows::Machine machine = windows::make_real_machine();
  pelmor::testing::TempFolder folder;
  std::filesystem::create_directories(folder / "empty");
  pelmor::testing::write_text(folder / "full" / "x.txt", "1");
  const auto folder_item = [&](std::string_view name) {
    ScanResult item;
    item.path = folder / name;
    item.is_directory = true;
    item.selected = true;
    return item;
  };
  const ItemRemoval empty = remove_cleanup_item(machine.file_system(), folder_item("empty"));
  EXPECT_TRUE(std::holds_alternative<ScanResult>(empty));
  EXPECT_FALSE(std::filesystem::exists(folder / "empty"));
  const ItemRemoval full = remove_cleanup_item(machine.file_system(), folder_item("full"));
  ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(full));
  EXPECT_EQ(std::get<std::filesystem::path>(full), folder / "full");
  EXPECT_TRUE(std::filesystem::exists(folder / "full" / "x.txt"));
}

}  // namespace
}  // namespace pelmor::cleaner
