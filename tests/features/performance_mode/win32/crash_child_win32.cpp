// The program that is ended with taskkill /F in the crash test on the real machine: it switches
// performance mode on (background services only) over a data folder, writes READY_FILE and then
// waits to be ended.
//
//   performance_mode_crash_child DATA_DIR READY_FILE MINUTES
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "core/runtime/runtime.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/real_machine.hpp"
#include "features/performance_mode/performance_mode_commands.hpp"
#include "features/performance_mode/service.hpp"

int main(int argc, char** argv) {
  using namespace pelmor;
  if (argc != 4) {
    std::fprintf(stderr, "usage: performance_mode_crash_child DATA_DIR READY_FILE MINUTES\n");
    return 2;
  }
  windows::Machine machine = windows::make_real_machine();
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  app.state().manage(std::shared_ptr<windows::Machine>(&machine, [](windows::Machine*) {}));
  auto files = std::make_shared<core::KvStoreFiles>(core::KvStoreOptions{argv[1]});
  const auto failures = performance_mode::install_performance_mode_over(table, app, [files] {
    return base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError>(files);
  });
  if (!failures.empty()) return 2;
  const performance_mode::PerformanceModeSettings settings{true, false, false};
  if (auto enabled = performance_mode::enable_performance_mode(
          app, settings, static_cast<std::uint32_t>(std::stoul(argv[3])));
      !enabled) {
    std::fprintf(stderr, "%s\n", enabled.error().display().c_str());
    return 3;
  }
  { std::ofstream ready(argv[2]); }
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
