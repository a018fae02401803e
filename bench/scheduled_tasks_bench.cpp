// The task listing over 250 simulated tasks in 25 folders, each with its XML definition, against
// a bare walk of the same folders and tasks through the Task Scheduler facility in the same run
// (names, XML, registration texts, state, run times and result read, nothing built), so the
// ratio shows what the records, the XML reading, the dedupe and the sort cost beyond the reads.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/side_by_side.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/scheduled_tasks/enumeration.hpp"

namespace {

using namespace pelmor;

// The product, 250 tasks, is the count that both the listing and the walk must reach in each
// iteration.
constexpr int kFolders = 25;
constexpr int kTasksPerFolder = 10;

// Puts every task one level below the root, from \Vendor0\Task0 to \Vendor24\Task9, so the root
// itself holds folders only and the walk has to descend to find anything.
void seed(windows::sim::SimTaskScheduler& scheduler) {
  for (int f = 0; f < kFolders; ++f) {
    for (int t = 0; t < kTasksPerFolder; ++t) {
      windows::TaskDefinition definition;
      definition.registration_info = {"Vendor " + std::to_string(f), "Task number " + std::to_string(t),
                                      "2024-01-02T03:04:05"};
      // Odd task numbers get a logon trigger and even ones a boot trigger, five of each per
      // folder.
      definition.triggers.push_back({.type = t % 2 ? windows::TaskTriggerType::logon
                                                   : windows::TaskTriggerType::boot,
                                     .id = {}, .user_id = {}, .delay = {}, .start_boundary = {},
                                     .end_boundary = {}});
      definition.actions.push_back({"C:\\Vendor\\tool.exe", "/run", ""});
      scheduler.put_task("\\Vendor" + std::to_string(f) + "\\Task" + std::to_string(t),
                         definition,
                         {.state = windows::TaskState::ready,
                          .last_run_time = "2024-05-12T03:14:07",
                          .next_run_time = "2024-05-13T03:14:07",
                          .last_task_result = 0});
    }
  }
}

// Counts the tasks in this folder, then adds the counts of its subfolders by recursion. A folder
// that cannot be listed or opened adds nothing, so a failed read shows up as a total below 250
// rather than as an error.
std::size_t walk(windows::TaskService& service, windows::TaskFolder& folder,
                 const std::string& path) {
  std::size_t seen = 0;
  if (auto tasks = folder.tasks()) {
    for (const auto& task : *tasks) {
      auto name = task->name();
      auto xml = task->xml();
      auto texts = task->registration_texts();
      auto state = task->state();
      auto last = task->last_run_time();
      auto next = task->next_run_time();
      auto result = task->last_result();
      // The values are otherwise unused; this keeps the compiler from dropping the work of reading
      // them.
      benchmark::DoNotOptimize(xml);
      benchmark::DoNotOptimize(texts);
      benchmark::DoNotOptimize(state);
      benchmark::DoNotOptimize(last);
      benchmark::DoNotOptimize(next);
      benchmark::DoNotOptimize(result);
      if (name) ++seen;
    }
  }
  if (auto names = folder.folder_names()) {
    for (const std::string& name : *names) {
      // The root path is already a lone backslash, so it is left out before joining: "\" and
      // "Vendor3" give "\Vendor3", and a folder "Sub" below that would give "\Vendor3\Sub".
      const std::string child_path = (path == "\\" ? "" : path) + "\\" + name;
      if (auto child = service.get_folder(child_path)) seen += walk(service, **child, child_path);
    }
  }
  return seen;
}

void BM_TaskListingAgainstFacilityWalk(benchmark::State& state) {
  windows::sim::SimMachine sim;
  seed(sim.task_scheduler());
  windows::Machine& machine = sim.machine();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    // Reset in each iteration, so a listing that fails leaves 0 and cannot pass on an earlier
    // count.
    std::size_t listed = 0;
    std::size_t walked = 0;
    timing.run(
        [&] {
          auto result = booster::collect_scheduled_tasks(machine);
          if (result) listed = result->tasks.size();
        },
        [&] {
          // The service and folder objects are created, used and released inside this callback,
          // and the timed baseline includes the cost of running it through the STA helper.
          auto counted = windows::run_on_sta_thread(machine.com_apartments(), [&] {
            auto service = machine.task_scheduler().connect();
            if (!service) return std::size_t{0};
            auto root = (*service)->get_folder("\\");
            return root ? walk(**service, **root, "\\") : std::size_t{0};
          });
          walked = counted ? *counted : 0;
        });
    if (listed != kFolders * kTasksPerFolder || walked != listed) {
      state.SkipWithError("the listing and the walk disagree");
      break;
    }
  }
  timing.report_ratio<std::milli>("walk_ms", "listing_over_walk");
}
// Manual time is needed because SideBySide reports the listing's time alone through
// SetIterationTime; the walk enters only the counters.
BENCHMARK(BM_TaskListingAgainstFacilityWalk)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
