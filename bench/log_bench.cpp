// The price of a log call: what a call below the level costs (it must be close to nothing,
// since such calls sit in hot loops), and what an event costs once an output takes it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/log/log.hpp"
#include "core/log/output.hpp"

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

}  // namespace
