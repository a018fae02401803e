// The quick clean on the real machine under Wine: TEMP pointed at a fresh folder holding files, a
// file another program holds and a subfolder, cleaned through the command, with the history entry
// it writes into a real data folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/base/utf.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/real_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/cleaner/history/cleaner_history.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"
#include "support/win32/real_files.hpp"

namespace pelmor::cleaner {
namespace {

using testing::HeldFile;

// Puts a variable of this process back as it was.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD size = GetEnvironmentVariableW(name, buffer, 32768);
    if (size > 0 && size < 32768) old_ = std::wstring(buffer, size);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(RealQuickClean, EmptiesTheTemporaryFolderOfItsOwnFilesAndRecordsIt) {
  pelmor::testing::TempFolder temp;
  pelmor::testing::TempFolder data;
  pelmor::testing::write_text(temp / "a.tmp", "12");
  pelmor::testing::write_text(temp / "b.log", "345");
  pelmor::testing::write_text(temp / "held.db", "6789");
  pelmor::testing::write_text(temp / "setup" / "inner.tmp", "0");
  ScopedVariable temp_variable(L"TEMP", temp.path().wstring());
  ScopedVariable tmp_variable(L"TMP", temp.path().wstring());

  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  ASSERT_TRUE(app.state().manage<windows::Machine>(
      std::make_shared<windows::Machine>(windows::make_real_machine())));
  ASSERT_EQ(context::install_app_context(app, runtime, data.path() / "pelmor"),
            std::vector<std::string>{});
  ASSERT_EQ(install_cleaner(table, app), std::vector<std::string>{});

  HeldFile held(temp / "held.db");
  ASSERT_TRUE(held.held());
  const auto reply = testing::call_command(table, app, "cleanup_temp_folder", "{}");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  const json::Value outcome = *json::parse_value(reply.body);
  EXPECT_EQ(outcome["files_removed"], 2) << reply.body;
  EXPECT_EQ(outcome["bytes_freed"], 5) << reply.body;
  ASSERT_EQ(outcome["failed_paths"].size(), 1u) << reply.body;
  EXPECT_TRUE(outcome["failed_paths"][0].get<std::string>().ends_with("\\held.db")) << reply.body;
  EXPECT_FALSE(std::filesystem::exists(temp / "a.tmp"));
  EXPECT_FALSE(std::filesystem::exists(temp / "b.log"));
  EXPECT_TRUE(std::filesystem::exists(temp / "held.db"));
  EXPECT_TRUE(std::filesystem::exists(temp / "setup" / "inner.tmp"));

  auto read = runtime::block_on(
      runtime, context::read_journal_entries(app, history::OperationJournalFeature::kCleaner));
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), 1u);
  const CleanerHistoryEntry entry = cleaner_history_from_store_entry(read->front());
  EXPECT_EQ(entry.total_size, 5);
  EXPECT_EQ(entry.categories,
            (std::vector<CleanerHistoryCategory>{{"temp_cleaner", "Quick Clean", 5, 2}}));
  runtime.shutdown();
}

TEST(RealQuickClean, TheWindowsFolderIsRefusedAndTmpIsUsedInstead) {
  pelmor::testing::TempFolder temp;
  pelmor::testing::TempFolder data;
  pelmor::testing::write_text(temp / "a.tmp", "12");
  wchar_t windows_folder[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows_folder, MAX_PATH), 0u);
  ScopedVariable temp_variable(L"TEMP", std::wstring(windows_folder) + L"\\system32");
  ScopedVariable tmp_variable(L"TMP", temp.path().wstring());

  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  ASSERT_TRUE(app.state().manage<windows::Machine>(
      std::make_shared<windows::Machine>(windows::make_real_machine())));
  ASSERT_EQ(context::install_app_context(app, runtime, data.path() / "pelmor"),
            std::vector<std::string>{});
  ASSERT_EQ(install_cleaner(table, app), std::vector<std::string>{});
  const auto reply = testing::call_command(table, app, "cleanup_temp_folder", "{}");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, R"({"files_removed":1,"bytes_freed":2,"failed_paths":[]})");
  EXPECT_FALSE(std::filesystem::exists(temp / "a.tmp"));
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(windows_folder) / "system32"));
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::cleaner
