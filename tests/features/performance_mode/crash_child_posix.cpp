// The program that is killed in the crash test: it switches performance mode on over a data
// folder and a simulated machine image, writes the changed machine out for the next process, and
// then waits to be killed.
//
//   performance_mode_crash_child DATA_DIR MACHINE_IN MACHINE_OUT MINUTES
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "core/runtime/runtime.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/performance_mode/service.hpp"

int main(int argc, char** argv) {
  using namespace pelmor;
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: performance_mode_crash_child DATA_DIR MACHINE_IN MACHINE_OUT MINUTES\n");
    return 2;
  }
  auto sim = windows::sim::SimMachine::from_image_file(argv[2]);
  if (!sim) {
    std::fprintf(stderr, "%s\n", sim.error().c_str());
    return 2;
  }
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  app.state().manage(std::shared_ptr<windows::Machine>(&sim->machine(), [](windows::Machine*) {}));
  auto files = std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{argv[1]});
  const auto failures = performance_mode::install_performance_mode_over(table, app, [files] {
    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
  });
  if (!failures.empty()) return 2;
  const performance_mode::PerformanceModeSettings settings{true, true, true};
  if (auto enabled = performance_mode::enable_performance_mode(
          app, settings, static_cast<std::uint32_t>(std::stoul(argv[4])));
      !enabled) {
    std::fprintf(stderr, "%s\n", enabled.error().display().c_str());
    return 3;
  }
  // The machine goes out in one step, so the test never reads half an image.
  const std::filesystem::path out = argv[3];
  std::filesystem::path partial = out;
  partial += ".partial";
  {
    std::ofstream image(partial, std::ios::binary | std::ios::trunc);
    image << sim->dump_image();
  }
  std::filesystem::rename(partial, out);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
