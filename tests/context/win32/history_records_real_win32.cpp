// The records on the real machine, under Wine: a startup change made through its command leaves
// its record in the real registry (HKLM\SOFTWARE\pelmorhq\HistoryRecords\<SID> of the account the
// test runs as, with the key's own access list), a row edited in history.db is refused with the
// machine's Run keys as they were, and an untouched row reverts. Every value a test adds is removed again.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/account_records.hpp"
#include "context/context.hpp"
#include "context/history_records.hpp"
#include "core/history/row_digest.hpp"
#include "core/history/store.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/registry.hpp"
#include "features/booster/startup_apps/repository.hpp"
#include "context/history_rows.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::context {
namespace {

namespace fs = std::filesystem;
using windows::RegistryRoot;

constexpr std::string_view kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kDisabledKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled";
constexpr std::string_view kApprovalKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr std::string_view kFirst = "PelmorWineRecordsFirst";
constexpr std::string_view kSecond = "PelmorWineRecordsSecond";

std::string user_run_id(std::string_view name) {
  return R"({"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":")" +
         std::string(name) + R"("}})";
}

class HistoryRecordsRealTest : public ::testing::Test {
 protected:
  HistoryRecordsRealTest() : runtime_(options()), table_(runtime_) {}

  void SetUp() override {
    // The startup listing reads the Startup folders, which a fresh prefix may not have yet.
    auto folders = booster::resolve_startup_folders(*machine_);
    ASSERT_TRUE(folders) << folders.error().display();
    for (const std::string& folder : {folders->user, folders->machine}) {
      std::error_code error;
      fs::create_directories(fs::path(std::wstring(folder.begin(), folder.end())), error);
    }
    clean();
    ASSERT_TRUE(install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage<FeatureGate>(std::make_shared<pelmor::testing::FlagSnapshotGate>(
        std::vector<std::string>{"booster", "booster_startup_apps"}));
    app_.state().manage(machine_);
    ASSERT_TRUE(app::install_program(table_, app_).empty());
  }
  void TearDown() override {
    runtime_.shutdown();
    clean();
  }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  commands::InvokeReply call(std::string name, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  bool holds(std::string_view path, std::string_view name) {
    auto key = machine_->registry().open_key(RegistryRoot::current_user, path);
    return key && key->get_raw_value(name).has_value();
  }
  void clean() {
    for (std::string_view path : {kRunKey, kDisabledKey, kApprovalKey}) {
      auto key = machine_->registry().open_key(RegistryRoot::current_user, path,
                                               windows::RegistryAccess::write);
      if (!key) continue;
      for (std::string_view name : {kFirst, kSecond}) (void)key->delete_value(name);
    }
    (void)machine_->registry().delete_tree(RegistryRoot::local_machine, records_key());
  }
  fs::path database() const { return data_.path() / "history" / "history.db"; }
  // This account's records.
  std::string records_store() {
    auto user = machine_->identity().current_user();
    EXPECT_TRUE(user) << user.error().display();
    return account_record_store(kHistoryRecordStore, user ? user->sid : "");
  }
  std::string records_key() {
    return std::string(windows::kProtectedRecordsKey) + "\\" + records_store();
  }

  pelmor::testing::TempFolder data_;
  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

TEST_F(HistoryRecordsRealTest, TheRecordIsInTheRegistryAndAnEditedRowIsRefused) {
  for (std::string_view name : {kFirst, kSecond}) {
    ASSERT_TRUE(windows::write_registry_value(machine_->registry(), RegistryRoot::current_user,
                                              kRunKey, name,
                                              windows::RegSz{"C:\\Tools\\" + std::string(name) + ".exe"}));
    ASSERT_EQ(call("toggle_startup_app", R"({"entryId":)" + user_run_id(name) + R"(,"enable":false})")
                  .body,
              "null")
        << name;
    ASSERT_TRUE(holds(kDisabledKey, name));
  }

  // Each row's record is in the machine's key, read back through the registry itself.
  pelmor::testing::HistoryFile history(database());
  const auto rows = history.rows();
  ASSERT_EQ(rows.size(), 2u);
  auto key = machine_->registry().open_key(RegistryRoot::local_machine, records_key());
  ASSERT_TRUE(key) << key.error().display();
  for (const auto& row : rows) {
    auto value = key->get_value(row.entry_id);
    ASSERT_TRUE(value) << value.error().display();
    EXPECT_EQ(windows::registry_string(*value),
              history::history_row_digest("booster", row.entry_id,
                                          *history::payload_text(row.payload)));
  }
  auto guarded = machine_->protected_records().protection(records_store());
  ASSERT_TRUE(guarded) << guarded.error().display();
  EXPECT_TRUE(guarded->only_administrators_change);
  EXPECT_TRUE(guarded->users_read);

  // The first change's row now names the second value: refused, nothing moves.
  auto first = std::find_if(rows.begin(), rows.end(), [](const auto& row) {
    return row.payload["details"]["previousState"]["entry_id"]["Registry"]["value_name"] == kFirst;
  });
  ASSERT_NE(first, rows.end());
  pelmor::testing::JournalRow edited = *first;
  edited.payload["details"]["previousState"]["entry_id"]["Registry"]["value_name"] =
      std::string(kSecond);
  history.write(edited);
  const std::string first_id = edited.payload["sourceHistoryId"];
  const commands::InvokeReply refused =
      call("revert_booster_history_entry", R"({"entryId":")" + first_id + R"("})");
  EXPECT_NE(refused.body.find(kHistoryEntryChangedOutside), std::string::npos) << refused.body;
  for (std::string_view name : {kFirst, kSecond}) {
    EXPECT_TRUE(holds(kDisabledKey, name)) << name;
    EXPECT_FALSE(holds(kRunKey, name)) << name;
  }

  // The second change's row is as the program wrote it: it reverts.
  const auto second = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
    return row.entry_id != first->entry_id;
  });
  const std::string second_id = second->payload["sourceHistoryId"];
  EXPECT_EQ(call("revert_booster_history_entry", R"({"entryId":")" + second_id + R"("})").body,
            "null");
  EXPECT_TRUE(holds(kRunKey, kSecond));
  EXPECT_TRUE(holds(kDisabledKey, kFirst));
}

}  // namespace
}  // namespace pelmor::context
