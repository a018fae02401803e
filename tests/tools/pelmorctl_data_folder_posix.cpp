// Links and special files planted in a data folder the program already uses, met through the
// built pelmorctl as a user meets them. Real symbolic links and FIFOs: the host build only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/history/sqlite.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Every run is stopped after a minute, so one that waits forever fails instead of hanging.
constexpr std::string_view kTimeLimit = "timeout -k 5 60";
constexpr int kTimedOut = 124;

ToolRun invoke_limited(const fs::path& data, std::string_view name, std::string_view arguments) {
  return invoke_in(data, name, arguments, kTimeLimit);
}

constexpr std::string_view kMonitoring =
    R"({"cpu_enabled":false,"ram_enabled":true,"network_enabled":false,"disk_enabled":true,)"
    R"("gpu_enabled":true,"refresh_interval_secs":9})";
constexpr std::string_view kOnboarding =
    R"({"completed":["cleaner"],"hasSeenWelcome":true,"isFeatureOnboardingEnabled":false})";

// The values a user already has in each store, and where each store lives.
struct SeededStore {
  const char* name;
  const char* file;
  const char* read_command;
  std::string reply_part;
};

const SeededStore kSeededStores[] = {
    {"settings", "config/app/user_settings.dat", "get_monitoring_settings",
     std::string(kMonitoring)},
    {"ui state", "state/ui/ui_state.dat", "load_ui_onboarding_state", std::string(kOnboarding)},
    {"history", "history/history.db", "fetch_operation_journal", R"("journalId":"j-1")"},
};

void seed_stores(const fs::path& data) {
  ASSERT_EQ(
      invoke_in(data, "update_monitoring_settings", R"({"cfg":)" + std::string(kMonitoring) + "}")
          .exit_code,
      0);
  ASSERT_EQ(
      invoke_in(data, "save_ui_onboarding_state", R"({"state":)" + std::string(kOnboarding) + "}")
          .exit_code,
      0);
  add_journal_entry(data, "j-1");
}

// Whether the planted entry took the place of the store's file or of a folder on its way.
bool replaces(std::string_view planted, std::string_view store_file) {
  return store_file == planted ||
         (store_file.starts_with(planted) && store_file[planted.size()] == '/');
}

enum class Plant {
  kLinkToFile,      // a link to a text file outside the data folder
  kLinkToDatabase,  // a link to another program's SQLite database outside the data folder
  kLinkToFolder,    // a link to a folder outside the data folder that holds one file
  kFifo,
};

struct PlantedCase {
  const char* name;
  const char* entry;  // where the plant goes, relative to the data folder
  Plant plant;
  const char* command;
  std::string arguments;
  int exit_code;
  const char* message_part;  // found on standard output or standard error
  // For a command that succeeds: a read after it and what its reply holds.
  const char* read_command = nullptr;
  const char* read_part = nullptr;
};

constexpr std::string_view kPrivacyChange =
    R"({"cfg":{"analytics_enabled":false,"error_tracking_enabled":true}})";
constexpr const char* kLinkRefused = "it is a link, which is never followed";

const PlantedCase kPlantedCases[] = {
    {"a link at the temporary name of a settings save", "config/app/user_settings.dat.tmp",
     Plant::kLinkToFile, "update_privacy_settings", std::string(kPrivacyChange), 0, "null",
     "get_privacy_settings", R"({"analytics_enabled":false,"error_tracking_enabled":true})"},
    {"a link at the settings file", "config/app/user_settings.dat", Plant::kLinkToFile,
     "update_privacy_settings", std::string(kPrivacyChange), 3,
     "user_settings.dat: the path is a link, which is never followed"},
    {"a FIFO at the settings file", "config/app/user_settings.dat", Plant::kFifo,
     "update_privacy_settings", std::string(kPrivacyChange), 3,
     "user_settings.dat: the path is not a regular file"},
    // A link at a history file is moved aside as a damaged store file is, and the history goes
    // on in a database of its own.
    {"a link at the history database", "history/history.db", Plant::kLinkToDatabase,
     "add_operation_journal_entry", journal_entry_arguments("j-2"), 0, "null",
     "fetch_operation_journal", R"("journalId":"j-2")"},
    {"a link at the history database's write-ahead log", "history/history.db-wal",
     Plant::kLinkToFile, "add_operation_journal_entry", journal_entry_arguments("j-2"), 0, "null",
     "fetch_operation_journal", R"("journalId":"j-2")"},
    {"a link at the config folder", "config", Plant::kLinkToFolder, "update_privacy_settings",
     std::string(kPrivacyChange), 3, kLinkRefused},
    {"a link at the logs folder", "logs", Plant::kLinkToFolder, "update_privacy_settings",
     std::string(kPrivacyChange), 3, kLinkRefused},
    {"a link at the history folder", "history", Plant::kLinkToFolder, "add_operation_journal_entry",
     journal_entry_arguments("j-2"), 3, kLinkRefused},
    {"a link at the cache folder is replaced by a real folder", "cache", Plant::kLinkToFolder,
     "get_build_info", "{}", 0, "\"commit_hash\":"},
};

void make_database(const fs::path& file) {
  auto connection = history::sqlite::Connection::open(file);
  ASSERT_TRUE(connection) << connection.error().describe();
  auto done =
      connection->execute("CREATE TABLE notes (text); INSERT INTO notes VALUES ('theirs');");
  ASSERT_TRUE(done) << done.error().describe();
}

// Every file under `folder` with its bytes; links are listed by where they point.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(item.path(), folder).generic_string();
    if (item.is_symlink()) {
      contents[name] = "-> " + fs::read_symlink(item.path()).string();
    } else if (item.is_regular_file()) {
      contents[name] = read_text(item.path());
    } else {
      contents[name] = "(folder)";
    }
  }
  return contents;
}

// The names and sizes of `contents`, for a failure message: a database's bytes are no reading.
std::string listing(const std::map<std::string, std::string>& contents) {
  std::string text;
  for (const auto& [name, bytes] : contents) {
    text += name + " (" + std::to_string(bytes.size()) + " bytes)\n";
  }
  return text;
}

// What the outside files hold: a JSON object, so a store that read one through a link would take
// its member in and write it into the data folder.
constexpr std::string_view kOutsideText = R"({"outside":"another program's file"})";

TEST(PelmorctlDataFolder, PlantedLinksAreNeverFollowedAndTheOtherStoresSurvive) {
  // The data folder the program made and the user's values went into, once: each case starts
  // from a copy of it, the same files a folder seeded by the same runs holds, without four more
  // runs of the tool per case.
  TempFolder seeded;
  const fs::path seeded_data = seeded / "data";
  ASSERT_EQ(invoke_in(seeded_data, "get_build_info", "{}").exit_code, 0);
  seed_stores(seeded_data);
  if (::testing::Test::HasFatalFailure()) return;
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path data = root / "data";
    const fs::path outside = root / "outside";
    fs::copy(seeded_data, data, fs::copy_options::recursive);

    const fs::path planted = data / c.entry;
    std::error_code ignored;
    fs::remove_all(planted, ignored);
    switch (c.plant) {
      case Plant::kLinkToFile:
        write_text(outside / "target.txt", kOutsideText);
        fs::create_symlink(outside / "target.txt", planted);
        break;
      case Plant::kLinkToDatabase:
        fs::create_directories(outside);
        make_database(outside / "other.db");
        if (::testing::Test::HasFatalFailure()) return;
        fs::create_symlink(outside / "other.db", planted);
        break;
      case Plant::kLinkToFolder:
        write_text(outside / "folder/keep.txt", kOutsideText);
        fs::create_directory_symlink(outside / "folder", planted);
        break;
      case Plant::kFifo:
        fs::create_directories(outside);
        ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
        break;
    }
    const auto outside_before = contents_of(outside);

    const ToolRun run = invoke_limited(data, c.command, c.arguments);
    if (run.exit_code == kTimedOut) {
      ADD_FAILURE() << "the run waited on the planted entry";
      continue;
    }
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << "\n" << run.err;
    EXPECT_NE((run.out + run.err).find(c.message_part), std::string::npos) << run.out << "\n"
                                                                           << run.err;

    const auto outside_after = contents_of(outside);
    EXPECT_TRUE(outside_after == outside_before) << "before:\n"
                                                 << listing(outside_before) << "after:\n"
                                                 << listing(outside_after);
    for (const auto& item : fs::recursive_directory_iterator(data)) {
      if (!item.is_symlink() && item.is_regular_file()) {
        EXPECT_EQ(read_text(item.path()).find("another program's file"), std::string::npos)
            << "read in through the link: " << item.path();
      }
    }
    if (c.plant == Plant::kLinkToFolder && c.exit_code == 0) {
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(planted))) << planted;
    }
    if (c.read_command != nullptr) {
      const ToolRun read = invoke_limited(data, c.read_command, "{}");
      EXPECT_NE(read.out.find(c.read_part), std::string::npos) << read.out << "\n" << read.err;
    }

    // Once the plant is gone, each store it did not take the place of holds what it held.
    fs::remove(planted, ignored);
    for (const SeededStore& store : kSeededStores) {
      if (replaces(c.entry, store.file)) continue;
      SCOPED_TRACE(store.name);
      const ToolRun read = invoke_limited(data, store.read_command, "{}");
      EXPECT_EQ(read.exit_code, 0) << read.out << "\n" << read.err;
      EXPECT_NE(read.out.find(store.reply_part), std::string::npos) << read.out;
    }
  }
}

}  // namespace
}  // namespace pelmor::commands
