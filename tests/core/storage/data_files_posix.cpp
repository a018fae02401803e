// Data files among other processes and in the places of special files: writer processes of one
// store started with fork, and FIFOs made with mkfifo. POSIX only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/log/rolling_file.hpp"
#include "core/storage/data_files.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/data_files.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Runs `open` on a thread and gives its answer; nothing when it has not returned after a few
// seconds (it waits on the FIFO), in which case the FIFO gets a writer that closes at once so
// the thread can end.
template <class Open>
auto without_waiting(const fs::path& fifo, Open open) -> std::optional<decltype(open())> {
  // Held open for writing, so an open for reading succeeds and a read would wait.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  EXPECT_GE(writer, 0);
  auto result = std::async(std::launch::async, open);
  const bool returned = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  ::close(writer);
  auto answer = result.get();
  if (!returned) return std::nullopt;
  return answer;
}

TEST(SpecialFileTest, AFifoInADataFilesPlaceIsRefusedWithoutWaiting) {
  TempFolder data;
  const fs::path fifo = data / "f.dat";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto read = without_waiting(fifo, [&] { return read_file(fifo); });
  ASSERT_TRUE(read) << "the read waited on the FIFO";
  ASSERT_FALSE(*read);
  EXPECT_EQ(read->error(), windows::DataFileError::kNotRegularFile) << read->error().message();
  auto append = without_waiting(fifo, [&] { return windows::AppendFile::open(fifo); });
  ASSERT_TRUE(append) << "the open for appending waited on the FIFO";
  ASSERT_FALSE(*append);
  EXPECT_EQ(append->error(), windows::DataFileError::kNotRegularFile);
}

TEST(SpecialFileTest, AFifoInAStoresPlaceFailsTheOpen) {
  TempFolder data;
  ASSERT_EQ(::mkfifo((data / "state.json").c_str(), 0600), 0);
  auto opened = without_waiting(data / "state.json", [&] {
    KvStoreFiles files({data.path()});
    auto store = files.open("state.json");
    return store ? std::string() : store.error().message;
  });
  ASSERT_TRUE(opened) << "the store's open waited on the FIFO";
  EXPECT_NE(opened->find("not a regular file"), std::string::npos) << *opened;
}

TEST(SpecialFileTest, AFifoInTheLogFilesPlaceIsRefused) {
  TempFolder data;
  ASSERT_EQ(::mkfifo((data / "pelmor.log").c_str(), 0600), 0);
  log::RollingFileWriter writer(log::file_logging_config(0, 0));
  auto attached = without_waiting(data / "pelmor.log", [&] { return writer.attach(data.path()); });
  ASSERT_TRUE(attached) << "attaching the log file waited on the FIFO";
  ASSERT_FALSE(*attached);
  EXPECT_NE(attached->error().find("not a regular file"), std::string::npos) << attached->error();
}

// Many processes change one store at once, each its own keys and one shared key; every value a
// save acknowledged must be in the file at the end.
TEST(ConcurrentWritersTest, EveryAcknowledgedValueOfManyProcessesIsKept) {
  TempFolder data;
  constexpr int kWriters = 16;
  constexpr int kRounds = 12;
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int status = 0;
      {
        KvStoreFiles files({data.path()});
        for (int round = 0; round < kRounds && status == 0; ++round) {
          auto store = files.open("config/app/user_settings.dat");
          if (!store) {
            status = 2;
            break;
          }
          store->set("w" + std::to_string(writer) + "-" + std::to_string(round), round);
          store->set("last", writer);
          if (!store->save()) status = 3;
        }
      }
      _exit(status);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
  }
  auto parsed = json::parse_value(read_text(data / "config/app/user_settings.dat"));
  ASSERT_TRUE(parsed && parsed->is_object());
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int round = 0; round < kRounds; ++round) {
      const std::string key = "w" + std::to_string(writer) + "-" + std::to_string(round);
      EXPECT_EQ((*parsed)[key], round) << key;
    }
  }
  EXPECT_FALSE(fs::exists(data / "config/app/user_settings.dat.corrupt"));
  EXPECT_TRUE(pelmor::testing::temporary_files_in(data / "config/app").empty());
}

}  // namespace
}  // namespace pelmor::core
