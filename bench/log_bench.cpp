// The price of a log call: what a call below the level costs (it must be close to nothing,
// since such calls sit in hot loops), and what an event costs once an output takes it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/log/log.hpp"
#include "core/log/output.hpp"
#include "core/log/rolling_file.hpp"

namespace {

using namespace pelmor;

class NullOutput final : public log::Output {
 public:
  void write(const log::Event& event) override { benchmark::DoNotOptimize(event.message.data()); }
};

void BM_LogBelowTheLevel(benchmark::State& state) {
  const auto output = log::attach(std::make_shared<NullOutput>(), log::Level::info);
  const std::string path = "C:\\Users\\player\\AppData\\Local\\Temp\\file.tmp";
  for (auto _ : state) {
    PELMOR_LOG_TRACE("pelmor::features::cleaner", "Scanned {}", path, log::field("bytes", 4096),
                     log::field("path", path));
  }
}
BENCHMARK(BM_LogBelowTheLevel);

void BM_LogBelowATargetFilter(benchmark::State& state) {
  const auto output =
      log::attach(std::make_shared<NullOutput>(), *log::Filter::parse("info,pelmor::core=trace"));
  for (auto _ : state) {
    PELMOR_LOG_TRACE("pelmor::features::cleaner", "Scanned {}", 1, log::field("bytes", 4096));
  }
}
BENCHMARK(BM_LogBelowATargetFilter);

void BM_LogToAnOutput(benchmark::State& state) {
  const auto output = log::attach(std::make_shared<NullOutput>(), log::Level::trace);
  const auto span = PELMOR_SPAN_INFO("pelmor::features::cleaner", "scan", log::field("job", 7));
  for (auto _ : state) {
    PELMOR_LOG_TRACE("pelmor::features::cleaner", "Scanned {}", 1, log::field("bytes", 4096));
  }
}
BENCHMARK(BM_LogToAnOutput);

// The log file as the program writes it: every thread formats its line and appends it under
// the writer's lock, with rotation at 1 MiB. Run with 1 and 8 threads to see what contention on
// the file costs; items/s is lines reaching the disk.
class LogFolder {
 public:
  LogFolder() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("pelmor-log-bench-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~LogFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct FileLogging {
  LogFolder folder;
  log::RollingFileWriter writer{log::file_logging_config(0, 3)};
  log::Attachment output;

  FileLogging() {
    (void)writer.attach(folder.path());
    output = log::attach(log::make_file_output(writer), log::Level::info);
  }
};

FileLogging* g_file_logging = nullptr;

void BM_LogToTheFile(benchmark::State& state) {
  if (state.thread_index() == 0) g_file_logging = new FileLogging();
  const auto span = PELMOR_SPAN_INFO("pelmor::features::cleaner", "scan", log::field("job", 7));
  const std::string path = "C:\\Users\\player\\AppData\\Local\\Temp\\file.tmp";
  for (auto _ : state) {
    PELMOR_LOG_INFO("pelmor::features::cleaner", "Deleted {}", path, log::field("bytes", 4096),
                    log::field("token", "not-in-the-file"));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    delete g_file_logging;
    g_file_logging = nullptr;
  }
}
BENCHMARK(BM_LogToTheFile)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
