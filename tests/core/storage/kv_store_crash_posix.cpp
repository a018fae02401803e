// A save interrupted at any moment leaves the old file or the new one, never a torn or missing
// file: a child process saves again and again and is killed at a random moment, then the file
// must hold one whole version. POSIX only (fork and SIGKILL); the Windows build replaces the file
// with MoveFileExW, which the same contract covers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core/json/parse.hpp"
#include "core/storage/kv_store.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;

// Version n of the store: its number and a padding whose length depends on it, so a file that
// mixes two versions, or stops early, does not check out.
json::Value version(int n) {
  return json::Value{{"n", n}, {"pad", std::string(4096 + (n % 7) * 1000, 'a' + n % 26)}};
}

[[noreturn]] void save_forever(const fs::path& data) {
  KvStoreFiles files({data});
  auto store = files.open("config/app/user_settings.dat");
  if (!store) _exit(2);
  for (int n = 1;; ++n) {
    const json::Value v = version(n);
    for (const auto& [key, value] : v.items()) store->set(key, value);
    if (!store->save()) _exit(3);
  }
}

// Waits (at most 30 s) until the file holds a version other than the first.
void wait_for_a_save(const fs::path& file) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    auto parsed = json::parse_value(read_text(file));
    if (parsed && (*parsed)["n"] != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(KvStoreCrashTest, AKilledWriterLeavesTheOldOrTheNewFile) {
  TempFolder data;
  const fs::path file = data / "config/app/user_settings.dat";
  {
    KvStoreFiles files({data.path()});
    auto store = files.open("config/app/user_settings.dat");
    ASSERT_TRUE(store);
    const json::Value first = version(0);
    for (const auto& [key, value] : first.items()) store->set(key, value);
    ASSERT_TRUE(store->save());
  }
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int last = 0;  // the newest version seen
  for (int round = 0; round < 40; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) save_forever(data.path());
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    // On a loaded machine a writer may not finish a save within the random delays at all: the
    // last round waits for one, so the check below shows saves, not the scheduler's mood.
    if (round == 39 && last == 0) wait_for_a_save(file);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << status;

    ASSERT_TRUE(fs::exists(file)) << "round " << round;
    auto parsed = json::parse_value(read_text(file));
    ASSERT_TRUE(parsed) << "round " << round << ": " << parsed.error().message;
    const int n = (*parsed)["n"].get<int>();
    EXPECT_EQ(*parsed, version(n)) << "round " << round;
    last = std::max(last, n);

    // The next run opens it as it is, whatever the killed save left beside it.
    KvStoreFiles files({data.path()});
    auto store = files.open("config/app/user_settings.dat");
    ASSERT_TRUE(store);
    EXPECT_EQ(*store->get("n"), n);
    EXPECT_FALSE(fs::exists(file.string() + ".corrupt"));
  }
  // The writer got through saves, not only the start.
  EXPECT_GT(last, 0);
}

}  // namespace
}  // namespace pelmor::core
