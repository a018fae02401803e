// The quick clean of the temporary folder over a seeded simulated machine: what it removes and
// leaves, the history entry it writes, and the folders TEMP or TMP may not lead it to.
#include "features/cleaner/quick_clean/quick_clean.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "context/journal.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/cleaner_commands.hpp"
#include "features/cleaner/history/cleaner_history.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/expect_ok.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::cleaner {
namespace {

using log::Level;
using windows::sim::SimFileInfo;
using windows::sim::SimFileKind;

constexpr std::string_view kTemp = "C:\\Users\\Player\\AppData\\Local\\Temp";

std::string in_temp(std::string_view name) { return std::string(kTemp) + "\\" + std::string(name); }

class QuickCleanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
    ASSERT_TRUE(app_.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(sim_, &sim_->machine())));
    auto& files = sim_->files();
    // Both temporary folders hold only what this test puts there.
    for (std::string_view folder : {kTemp, std::string_view("C:\\Windows\\Temp")}) {
      ASSERT_OK(files.put(folder, {}));
      ASSERT_OK(files.put(folder, SimFileInfo::folder()));
    }
    ASSERT_OK(files.put(in_temp("a.tmp"), {.size = 100}));
    ASSERT_OK(files.put(in_temp("b.log"), {.size = 20}));
    ASSERT_OK(files.put(in_temp("held.db"), {.size = 7, .locked = true}));
    ASSERT_OK(files.put(in_temp("ro.txt"), {.attributes = 0x1, .size = 3}));
    ASSERT_OK(files.put(in_temp("sub\\inner.tmp"), {.size = 50}));
    ASSERT_OK(files.put(in_temp("docs"), SimFileInfo::junction_to("C:\\Users\\Player\\Documents")));
    ASSERT_OK(
        files.put(in_temp("note.lnk"), SimFileInfo::symlink_to("C:\\Users\\Player\\keep.txt")));
    ASSERT_OK(files.put("C:\\Users\\Player\\Documents\\thesis.docx", {.size = 9}));
    ASSERT_OK(files.put("C:\\Users\\Player\\keep.txt", {.size = 4}));
    ASSERT_OK(files.put("C:\\Windows\\System32\\kernel32.dll", {.size = 500}));
    ASSERT_OK(files.put("C:\\Windows\\Temp\\setup.log", {.size = 11}));
    ASSERT_OK(files.put("C:\\Program Files\\Game\\game.exe", {.size = 5}));
    ASSERT_OK(files.put("C:\\Users\\Player\\profile.dat", {.size = 6}));
    ASSERT_OK(files.put("C:\\top.sys", {.size = 8}));
    ASSERT_OK(files.put("C:\\ProgramData\\app.cfg", {.size = 2}));
    ASSERT_OK(files.put("C:\\Users\\Other\\Documents\\taxes.pdf", {.size = 3}));
    ASSERT_OK(files.put("D:\\SteamLibrary\\steamapps\\appmanifest_1.acf", {.size = 4}));
    ASSERT_OK(files.put("C:\\Users\\Player\\Links\\AppData",
                        SimFileInfo::junction_to("C:\\Users\\Player\\AppData")));
    ASSERT_OK(files.put("C:\\Users\\Player\\Temp\\x.tmp", {.size = 6}));
  }

  void set_env(std::string_view name, std::optional<std::string_view> value) {
    ASSERT_OK(sim_->machine().environment().set(name, value));
  }

  base::Result<QuickCleanResult, std::string> clean() {
    return runtime::block_on(runtime_, cleanup_temp_folder(app_));
  }
  bool exists(std::string_view path) { return sim_->files().exists(path); }

  runtime::Runtime runtime_;
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_;
};

TEST_F(QuickCleanTest, RemovesOnlyTheFolderOwnFilesThroughTheLinkSafeRemoval) {
  auto cleaned = clean();
  ASSERT_TRUE(cleaned) << cleaned.error();
  // a.tmp, b.log and the read-only file go, and the two links as themselves (not counted as
  // files); the held file stays and is reported.
  EXPECT_EQ(cleaned->files_removed, 3u);
  EXPECT_EQ(cleaned->bytes_freed, 123u);
  EXPECT_EQ(cleaned->failed_paths, std::vector<std::string>{in_temp("held.db")});
  EXPECT_FALSE(exists(in_temp("a.tmp")));
  EXPECT_FALSE(exists(in_temp("ro.txt")));
  EXPECT_TRUE(exists(in_temp("held.db")));
  // Subfolders and what links lead to stay; the links themselves go, never entered.
  EXPECT_TRUE(exists(in_temp("sub\\inner.tmp")));
  EXPECT_FALSE(exists(in_temp("docs")));
  EXPECT_FALSE(exists(in_temp("note.lnk")));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\thesis.docx"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\keep.txt"));

  // Nothing left to remove: a result of zeros.
  // The program that held the file lets it go, and the file is removed.
  ASSERT_OK(sim_->files().put(in_temp("held.db"), {.size = 7, .locked = false}));
  ASSERT_OK(sim_->files().remove(in_temp("held.db"), true));
  auto again = clean();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->files_removed, 0u);
  EXPECT_EQ(again->bytes_freed, 0u);
}

TEST_F(QuickCleanTest, RefusedFoldersAreSkippedAndTmpIsTriedNext) {
  struct Case {
    const char* temp;
    const char* refusal;  // in the ERROR line
  };
  const Case cases[] = {
      {"C:\\", "Refusing to clean path root"},
      {"C:\\Windows\\System32", "inside the Windows folder"},
      {"c:\\windows", "Refusing to clean protected directory"},
      {"C:\\Program Files\\Game", "inside a protected folder"},
      {"C:\\ProgramData", "Refusing to clean protected directory"},
      {"C:\\Users\\Player", "profile folder"},
      {"C:\\Users", "Refusing to clean protected directory"},
      {"C:\\top.sys", "is not a folder"},
      // A folder of another user, or of this one outside its own Temp, or no temporary folder.
      {"C:\\Users\\Other\\Documents", "inside a profile folder"},
      {"c:/users/OTHER/documents/", "inside a profile folder"},
      {"C:\\Users\\Player\\Documents", "inside a profile folder"},
      {"C:\\Users\\Other\\Temp", "inside a profile folder"},
      {"C:\\Users\\Other\\AppData\\Local\\Temp", "inside a profile folder"},
      {"D:\\SteamLibrary\\steamapps", "is not a temporary folder"},
      // A link on the way, and spellings Windows reads otherwise.
      {"C:\\Users\\Player\\Links\\AppData\\Local\\Temp", "link or junction"},
      {"\\\\.\\C:\\Users\\Player\\AppData\\Local\\Temp", "device path"},
      {"C:\\Users\\Player\\AppData\\Local\\Temp.", "dot or a space"},
      {"\\\\?\\C:\\Windows\\System32", "inside the Windows folder"},
  };
  ASSERT_OK(sim_->files().put("C:\\Users\\Other\\Temp\\mine.tmp", {.size = 2}));
  ASSERT_OK(sim_->files().put("C:\\Users\\Other\\AppData\\Local\\Temp\\mine.tmp", {.size = 2}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp);
    set_env("TEMP", c.temp);
    set_env("TMP", "C:\\Windows\\Temp");
    log::testing::CaptureOutput capture;
    auto cleaned = clean();
    ASSERT_TRUE(cleaned) << cleaned.error();
    const auto errors = capture.find(Level::error, "Temp folder path exists but is not accessible");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find(c.refusal), std::string::npos) << errors[0].message;
    // TMP, the Windows folder's own Temp, was the one cleaned.
    EXPECT_EQ(cleaned->files_removed, 1u);
    EXPECT_FALSE(exists("C:\\Windows\\Temp\\setup.log"));
    ASSERT_OK(sim_->files().put("C:\\Windows\\Temp\\setup.log", {.size = 11}));
  }
  EXPECT_TRUE(exists("C:\\Windows\\System32\\kernel32.dll"));
  EXPECT_TRUE(exists("C:\\Users\\Other\\Documents\\taxes.pdf"));
  EXPECT_TRUE(exists("D:\\SteamLibrary\\steamapps\\appmanifest_1.acf"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Temp\\x.tmp"));
  EXPECT_TRUE(exists("C:\\Users\\Other\\Temp\\mine.tmp"));
  EXPECT_TRUE(exists("C:\\Users\\Other\\AppData\\Local\\Temp\\mine.tmp"));
  EXPECT_TRUE(exists("C:\\Program Files\\Game\\game.exe"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\profile.dat"));
  EXPECT_TRUE(exists("C:\\top.sys"));
}

// Older systems and Wine keep TEMP in the profile's own Temp (or Local Settings\Temp): a Temp or
// Tmp folder below the user's own profile is the user's.
TEST_F(QuickCleanTest, ATempFolderBelowTheUsersOwnProfileIsCleaned) {
  for (const char* temp : {"C:\\Users\\Player\\Temp", "c:/users/player/TEMP/"}) {
    SCOPED_TRACE(temp);
    ASSERT_OK(sim_->files().put("C:\\Users\\Player\\Temp\\x.tmp", {.size = 3}));
    set_env("TEMP", temp);
    set_env("TMP", std::nullopt);
    auto cleaned = clean();
    ASSERT_TRUE(cleaned) << cleaned.error();
    EXPECT_EQ(cleaned->files_removed, 1u);
    EXPECT_FALSE(exists("C:\\Users\\Player\\Temp\\x.tmp"));
  }
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\thesis.docx"));
  EXPECT_TRUE(exists("C:\\Users\\Other\\Documents\\taxes.pdf"));
}

TEST_F(QuickCleanTest, AFolderThatIsALinkIsRefusedAndWhatItLeadsToStays) {
  ASSERT_OK(sim_->files().put("C:\\Junk\\old.tmp", {.size = 1}));
  ASSERT_OK(sim_->files().put("C:\\Junk\\sys", SimFileInfo::junction_to("C:\\Windows\\System32")));
  set_env("TEMP", "C:\\Junk\\sys");
  set_env("TMP", std::nullopt);
  log::testing::CaptureOutput capture;
  auto cleaned = clean();
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error(), "Could not locate temp folder");
  EXPECT_TRUE(capture.contains(Level::error, "C:\\Junk\\sys is a link or junction"));
  EXPECT_TRUE(capture.contains(Level::error, "Failed to get temp folder path: TMP is not set"));
  EXPECT_TRUE(exists("C:\\Windows\\System32\\kernel32.dll"));

  EXPECT_TRUE(exists("C:\\Junk\\old.tmp"));
}

// TEMP and TMP are the user's to set, and the clean runs elevated: a junction at the Temp folder
// once emptied what it led to (a variable naming another user's folder or a games library did
// too: the table above).
TEST_F(QuickCleanTest, AJunctionAtTheTempFolderIsRefusedAndWhatItLeadsToStays) {
  auto& files = sim_->files();
  // The junction at the Temp folder itself, to Documents.
  ASSERT_OK(files.put(kTemp, SimFileInfo::junction_to("C:\\Users\\Player\\Documents")));
  set_env("TEMP", kTemp);
  set_env("TMP", std::nullopt);
  log::testing::CaptureOutput capture;
  auto cleaned = clean();
  ASSERT_FALSE(cleaned);
  EXPECT_TRUE(capture.contains(Level::error, "is a link or junction"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Documents\\thesis.docx"));
  EXPECT_TRUE(exists("C:\\Users\\Other\\Documents\\taxes.pdf"));
  EXPECT_TRUE(exists("D:\\SteamLibrary\\steamapps\\appmanifest_1.acf"));
  EXPECT_TRUE(exists("C:\\Users\\Player\\Temp\\x.tmp"));
}

TEST_F(QuickCleanTest, AFolderThatCannotBeResolvedIsNotUsed) {
  sim_->add_fault({.call = "file_system.resolved_path",
                   .path = "C:\\Users\\Player\\AppData\\Local\\Temp",
                   .code = 5,
                   .times = std::nullopt});
  set_env("TEMP", "C:\\Users\\Player\\AppData\\Local\\Temp");
  set_env("TMP", std::nullopt);
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(clean());
  EXPECT_TRUE(capture.contains(Level::error, "Failed to get temp folder path: C:\\Users"));
  EXPECT_TRUE(exists(in_temp("a.tmp")));
}

TEST_F(QuickCleanTest, AMissingFolderIsNotFoundAndNeitherVariableGivesTheError) {
  set_env("TEMP", "C:\\Nowhere");
  set_env("TMP", "");
  log::testing::CaptureOutput capture;
  auto cleaned = clean();
  ASSERT_FALSE(cleaned);
  EXPECT_EQ(cleaned.error(), "Could not locate temp folder");
  EXPECT_TRUE(capture.contains(Level::error, "Failed to get temp folder path: C:\\Nowhere"));
  EXPECT_TRUE(exists(in_temp("a.tmp")));
}

TEST_F(QuickCleanTest, TheCommandWritesOneTempEntryWhenAFileWentAndTheTrayReachesTheSameClean) {
  testing::TempFolder data;
  ASSERT_EQ(context::install_app_context(app_, runtime_, data.path() / "pelmor"),
            std::vector<std::string>{});
  commands::CommandTable table(runtime_);
  ASSERT_EQ(install_cleaner(table, app_), std::vector<std::string>{});
  const auto reply = testing::call_command(table, app_, "cleanup_temp_folder", "{}");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body,
            R"({"files_removed":3,"bytes_freed":123,"failed_paths":[")" +
                std::string("C:\\\\Users\\\\Player\\\\AppData\\\\Local\\\\Temp\\\\held.db") +
                R"("]})");
  auto read = runtime::block_on(
      runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kCleaner));
  ASSERT_TRUE(read) << read.error().display();
  ASSERT_EQ(read->size(), 1u);
  const CleanerHistoryEntry entry = cleaner_history_from_store_entry(read->front());
  EXPECT_EQ(entry.total_size, 123);
  EXPECT_EQ(entry.categories,
            (std::vector<CleanerHistoryCategory>{{"temp_cleaner", "Quick Clean", 123, 3}}));

  // The tray's way: nothing left but the held file, so no further entry.
  const auto tray = app_.state().get<context::QuickClean>();
  ASSERT_TRUE(tray);
  auto second = runtime::block_on(runtime_, tray->cleanup_temp_folder(app_));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->files_removed, 0u);
  auto after = runtime::block_on(
      runtime_, context::read_journal_entries(app_, history::OperationJournalFeature::kCleaner));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size(), 1u);
}

}  // namespace
}  // namespace pelmor::cleaner
