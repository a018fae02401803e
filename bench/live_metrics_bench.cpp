// The live monitor over a simulated machine on a virtual clock: the six kinds polled at their
// own intervals with one stream each, for a span of virtual time, against the same run with
// collection disabled (the loops still tick). Counters: extra_core_percent, the process CPU
// time beyond the disabled run per virtual second as a percent of one core (goal: at most 0.5),
// and heap_growth_beyond_baseline, the bytes the heap grew after the first virtual hour beyond
// what the disabled run's grew (goal: at most 0).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/runtime/runtime.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/live_metrics/runtime.hpp"

namespace {

using namespace pelmor;
using namespace std::chrono_literals;

double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::int64_t heap_in_use() { return static_cast<std::int64_t>(::mallinfo2().uordblks); }

void seed(windows::sim::SimMachine& sim, const base::Clock& clock) {
  auto state = sim.system_info().state();
  state.processor.cores = 8;
  state.processor.current_mhz = 3800;
  state.cpu_busy_percent = 12;
  state.memory_status = windows::MemoryStatus{37, 34359738368, 21474836480};
  sim.system_info().set(state);
  sim.system_info().set_clock(clock);
  sim.network_interfaces().set_clock(clock);
  sim.storage_devices().set_clock(clock);
  sim.performance_counters().set_clock(clock);
  sim.performance_counters().set_counters(
      {{"\\Processor(_Total)\\% Processor Time", 12, true, std::nullopt},
       {"\\Processor Information(_Total)\\% C1 Time", 41.5, true, std::nullopt},
       {"\\Processor Information(_Total)\\Actual Frequency", 4150, false, std::nullopt}});
  windows::sim::SimDisk disk;
  disk.number = 0;
  disk.activity = windows::sim::SimDiskActivity{2097152, 1048576, 120, 80, 2, 1, 0};
  sim.storage_devices().put_disk(disk);
  windows::sim::SimVolume volume;
  volume.name = "\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\";
  volume.disk = 0;
  volume.mount_paths = {"C:\\"};
  volume.file_system = "NTFS";
  sim.storage_devices().add_volume(volume);
}

struct RunCost {
  double cpu_seconds = 0;
  std::int64_t heap_growth = 0;  // from the end of the first hour to the end
};

RunCost monitor(bool collecting, std::chrono::seconds span) {
  windows::sim::SimMachine sim;
  runtime::VirtualClock clock;
  seed(sim, clock);
  RunCost cost;
  {
    runtime::Runtime rt{{.worker_threads = 2,
                         .max_blocking_threads = 4,
                         .virtual_clock = &clock,
                         .fatal_handler = {}}};
    auto metrics = std::make_shared<live_metrics::MetricsRuntime>(sim.machine(), rt);
    if (!collecting) metrics->set_enabled(false, false, false, false, false);
    std::uint64_t events = 0;
    for (const char* kind : {"cpu", "memory", "network", "storage", "nvidia_gpu", "amd_gpu"}) {
      auto stream = metrics->start_stream({kind}, [&events](const std::string& text) {
        events += text.size() > 0;
        return true;
      });
      if (!stream) throw std::runtime_error("the stream did not start");
    }
    const double cpu_start = process_cpu_seconds();
    metrics->start_polling(nullptr);
    std::int64_t heap_after_hour = 0;
    for (std::chrono::seconds at{0}; at < span; at += 1s) {
      clock.advance(1s);
      if (at + 1s == 1h) heap_after_hour = heap_in_use();
    }
    cost.cpu_seconds = process_cpu_seconds() - cpu_start;
    cost.heap_growth = heap_in_use() - (heap_after_hour ? heap_after_hour : heap_in_use());
    benchmark::DoNotOptimize(events);
    rt.shutdown();
  }
  return cost;
}

void BM_LiveMetricsPolling(benchmark::State& state) {
  const std::chrono::seconds span{state.range(0)};
  double extra_cpu = 0;
  std::int64_t extra_heap = 0;
  for (auto _ : state) {
    const RunCost polled = monitor(true, span);
    const RunCost idle = monitor(false, span);
    extra_cpu += polled.cpu_seconds - idle.cpu_seconds;
    extra_heap = std::max(extra_heap, polled.heap_growth - idle.heap_growth);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["extra_core_percent"] =
      extra_cpu / runs / static_cast<double>(span.count()) * 100.0;
  state.counters["heap_growth_beyond_baseline"] = static_cast<double>(extra_heap);
}
// One virtual hour for a quick figure, then twenty-four; one run of each. The smoke run of the
// sanitized host build (PELMOR_BENCH_SMOKE set) polls some ten times slower and only has to show
// that the benchmark still runs: ten minutes, then just past the hour, where the heap is taken.
void spans(benchmark::internal::Benchmark* bench) {
  const bool smoke = std::getenv("PELMOR_BENCH_SMOKE") != nullptr;
  bench->Arg(smoke ? 600 : 3600);
  bench->Arg(smoke ? 3600 + 1 : 24 * 3600);
}
BENCHMARK(BM_LiveMetricsPolling)->Apply(spans)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
