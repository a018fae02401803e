// Host entry point: the start-up over a simulated machine (the image in PELMOR_SIM_MACHINE, an
// empty machine without it) and the headless shell, the data folder in PELMOR_SIM_DATA_DIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "core/windows/sim/sim_machine.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  using pelmor::windows::sim::SimMachine;
  std::unique_ptr<SimMachine> sim;
  if (const char* image = std::getenv("PELMOR_SIM_MACHINE"); image != nullptr && *image != '\0') {
    auto loaded = SimMachine::from_image_file(image);
    if (!loaded) {
      std::fprintf(stderr, "Cannot load the machine image %s: %s\n", image, loaded.error().c_str());
      return 2;
    }
    sim = std::make_unique<SimMachine>(std::move(*loaded));
  } else {
    sim = std::make_unique<SimMachine>();
  }
  std::filesystem::path data_dir = std::filesystem::current_path() / "pelmor-data";
  if (const char* dir = std::getenv("PELMOR_SIM_DATA_DIR"); dir != nullptr && *dir != '\0') {
    data_dir = dir;
  }
  pelmor::app::ProgramPlatform platform;
  platform.machine = &sim->machine();
  platform.resolve_data_folder =
      [data_dir]() -> pelmor::base::Result<std::filesystem::path, std::string> { return data_dir; };
  platform.headless = true;
  // The simulation outlives everything the program keeps of it.
  static std::unique_ptr<SimMachine> kept;
  kept = std::move(sim);
  return pelmor::app::run(args, platform);
}
