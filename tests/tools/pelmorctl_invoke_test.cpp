// Runs the built pelmorctl the way a person or a script does and checks what it prints and
// its exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/command_line.hpp"
#include "core/base/utf.hpp"
#include "core/history/sqlite.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

TEST(PelmorctlInvoke, PrintsTheReplyOnOneLine) {
  const ToolRun run =
      run_pelmorctl(R"(invoke format_task_result_code "{\"resultCodeStr\":\"Error: 0x2\"}")");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(without_carriage_returns(run.out), "\"The system cannot find the file specified\"\n");
  EXPECT_EQ(without_data_folder_note(run.err), "");
}

// Without --data-dir a run makes a fresh data folder of its own and names it, so commands that
// need the program's folders answer as they do in the program; --keep-data-dir keeps it.
TEST(PelmorctlInvoke, WithoutADataFolderARunMakesOneAndSaysWhere) {
  const ToolRun run =
      run_pelmorctl_launched_by("", "--keep-data-dir invoke get_general_settings", true);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("{")) << run.out;
  const std::filesystem::path folder = fresh_data_folder_of(run.err);
  ASSERT_FALSE(folder.empty()) << run.err;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "config")) << folder;
  // Another run gets another folder.
  const ToolRun again =
      run_pelmorctl_launched_by("", "invoke get_general_settings --keep-data-dir", true);
  const std::filesystem::path other = fresh_data_folder_of(again.err);
  EXPECT_NE(other, folder);
  (void)pelmor::testing::remove_tree(folder);
  if (!other.empty()) (void)pelmor::testing::remove_tree(other);
}

// The folder made for a run goes with it, whatever the command wrote there; a folder named
// with --data-dir stays.
TEST(PelmorctlInvoke, AFreshDataFolderIsRemovedWhenTheRunEnds) {
  const ToolRun run = run_pelmorctl_launched_by("", "invoke get_general_settings", true);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::filesystem::path folder = fresh_data_folder_of(run.err);
  ASSERT_FALSE(folder.empty()) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;

  const pelmor::testing::TempFolder named;
  const ToolRun kept = run_pelmorctl("--data-dir " + named.path().string() +
                                     " invoke get_general_settings");
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_TRUE(std::filesystem::is_directory(named.path() / "config"));
}

TEST(PelmorctlInvoke, ArgumentsDefaultToAnEmptyObject) {
  const ToolRun run = run_pelmorctl("invoke get_build_info");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("{\"commit_hash\":", 0), 0u) << run.out;
}

TEST(PelmorctlInvoke, RefusalsGoToStandardErrorWithExitTwo) {
  ToolRun run = run_pelmorctl(R"(invoke validate_input "{\"fieldType\":\"email\"}")");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(without_carriage_returns(without_data_folder_note(run.err)),
            "command validate_input missing required key value\n");

  run = run_pelmorctl("invoke Get_build_info");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(without_carriage_returns(without_data_folder_note(run.err)),
            "Command Get_build_info not found\n");
}

void run_sql(const std::filesystem::path& database, std::string_view sql) {
  auto connection = history::sqlite::Connection::open(database);
  ASSERT_TRUE(connection) << connection.error().describe();
  auto done = connection->execute(sql);
  ASSERT_TRUE(done) << done.error().describe();
}

// Objects that repeat a key, met where a user meets them: in a command's arguments, in a stored
// settings file and in a stored journal row. Each reads the key's last value, and nothing else
// in the data folder is lost.
struct RepeatedKeyCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> seed;
  const char* command;
  const char* arguments;
  const char* reply_part;  // found in the reply
};

const RepeatedKeyCase kRepeatedKeyCases[] = {
    {"the last page argument is the page read",
     [](const std::filesystem::path& data) {
       add_journal_entry(data, "j-1");
       add_journal_entry(data, "j-2");
     },
     "fetch_operation_journal", R"({"pageSize":1,"page":7,"page":1})",
     R"("pagination":{"page":1,"pageSize":1,"totalEntries":2,"totalPages":2})"},
    {"a settings record that repeats a field keeps the other records",
     [](const std::filesystem::path& data) {
       pelmor::testing::write_text(
           data / "config/app/user_settings.dat",
           R"({"general":{"autostart":true,"ui_scale_factor":1.0,"atlas_mode_enabled":false,)"
           R"("minimize_to_tray":true,"animations_enabled":true,"autostart":false},)"
           R"("privacy":{"analytics_enabled":false,"error_tracking_enabled":false}})");
     },
     "get_privacy_settings", "{}", R"({"analytics_enabled":false,"error_tracking_enabled":false})"},
    {"the repeated field of a settings record reads its last value",
     [](const std::filesystem::path& data) {
       pelmor::testing::write_text(
           data / "config/app/user_settings.dat",
           R"({"general":{"autostart":true,"ui_scale_factor":1.0,"atlas_mode_enabled":false,)"
           R"("minimize_to_tray":true,"animations_enabled":true,"autostart":false}})");
     },
     "get_general_settings", "{}", R"({"autostart":false,"ui_scale_factor":1.0,)"},
    {"a stored journal row that repeats a key is read",
     [](const std::filesystem::path& data) {
       add_journal_entry(data, "j-1");
       run_sql(data / "history/history.db",
               "UPDATE history_entries SET payload = replace(payload, '\"summary\":\"Cleaned\"', "
               "'\"summary\":\"Old\",\"summary\":\"Cleaned twice\"')");
     },
     "fetch_operation_journal", "{}", R"("summary":"Cleaned twice","status":"success")"},
};

TEST(PelmorctlInvoke, ARepeatedKeyReadsItsLastValue) {
  for (const RepeatedKeyCase& c : kRepeatedKeyCases) {
    SCOPED_TRACE(c.name);
    pelmor::testing::TempFolder data;
    // The folder becomes the program's data folder first, as on a user's machine.
    ASSERT_EQ(invoke_in(data.path(), "get_build_info", "{}").exit_code, 0);
    c.seed(data.path());
    const ToolRun run = invoke_in(data.path(), c.command, c.arguments);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(c.reply_part), std::string::npos) << run.out;
    for (const auto& item : pelmor::testing::entries_under(data.path())) {
      EXPECT_NE(item.extension(), ".corrupt") << item;
    }
  }
}

TEST(PelmorctlInvoke, AFolderThatIsNotADataFolderIsRefusedAndKeepsItsCache) {
  pelmor::testing::TempFolder home;
  pelmor::testing::write_text(home / "cache/pip/wheel.bin", "someone else's");
  const ToolRun run =
      run_pelmorctl("--data-dir " + home.path().string() + " invoke get_build_info");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("holds no data folder of the program"), std::string::npos) << run.err;
  EXPECT_EQ(pelmor::testing::read_text(home / "cache/pip/wheel.bin"), "someone else's");

  // A fresh folder is made and marked; the next run takes it.
  const auto fresh = home / "pelmor";
  EXPECT_EQ(run_pelmorctl("--data-dir " + fresh.string() + " invoke get_build_info").exit_code, 0);
  EXPECT_EQ(run_pelmorctl("--data-dir " + fresh.string() + " invoke get_build_info").exit_code, 0);
}

// A refusal quotes the input it refuses; on the terminal that part is cut short and its UTF-8
// repaired, whatever the input holds.
TEST(PelmorctlInvoke, RefusalTextsAreCutShortAndValidUtf8) {
  // Longer than the cap, and short enough for any shell's command line.
  const std::string huge(6000, 'x');
  const struct {
    const char* name;
    std::string arguments;
  } cases[] = {
      {"a long command name", "invoke " + huge + " " + quoted_argument("{}")},
      {"a long quoted value",
       "invoke validate_input " +
           quoted_argument(R"({"fieldType":")" + huge + R"(","value":"a"})")},
      {"an invalid byte in a name", "invoke \"get_build_info\xff\xfe\" " + quoted_argument("{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = run_pelmorctl(c.arguments);
    run.err = without_data_folder_note(std::move(run.err));
    EXPECT_EQ(run.exit_code, 2) << run.err.substr(0, 200);
    EXPECT_LE(run.err.size(), kMaxRefusalBytes + 8);
    EXPECT_TRUE(base::is_valid_utf8(run.err)) << run.err.substr(0, 200);
  }
}

}  // namespace
}  // namespace pelmor::commands
