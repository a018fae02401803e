// The icons of 200 simulated store packages found through their manifests (a Logo element and a
// VisualElements tag, the logo shipped as its scale-200 variant, so three variants are tried and
// missed first) against the file-system calls that lookup cannot do without, in the same run:
// the folder's metadata and final path, the manifest's open, its handle's final path and the read
// through it, the open of each variant tried, and the final path and read of the one found. The
// ratio shows what the manifest reader,
// the candidate list, the containment checks and the Base64 text cost beyond the calls. Goal: at
// most 2 in the bench build. The sanitized host build's smoke run (PELMOR_BENCH_SMOKE set) takes
// 20 packages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/side_by_side.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"

namespace {

using namespace pelmor;

constexpr int kUwpBenchPackages = 200;
constexpr int kUwpBenchSmokePackages = 20;
constexpr std::string_view kUwpBenchVariantsMissed[] = {
    "\\Assets\\StoreLogo.targetsize-48.png", "\\Assets\\StoreLogo.targetsize-32.png",
    "\\Assets\\StoreLogo.targetsize-24.png"};

int uwp_bench_packages() {
  return std::getenv("PELMOR_BENCH_SMOKE") != nullptr ? kUwpBenchSmokePackages
                                                      : kUwpBenchPackages;
}

std::string uwp_bench_folder(int n) {
  return "C:\\Program Files\\WindowsApps\\Vendor.App" + std::to_string(n) +
         "_1.0.0.0_x64__8wekyb3d8bbwe";
}

void uwp_bench_put(windows::sim::SimMachine& sim, const std::string& path, std::string content) {
  windows::sim::SimFileInfo file;
  file.size = content.size();
  file.content = std::move(content);
  (void)sim.files().put(path, std::move(file));
}

std::shared_ptr<windows::sim::SimMachine> uwp_bench_machine() {
  static std::shared_ptr<windows::sim::SimMachine> machine = [] {
    auto sim = std::make_shared<windows::sim::SimMachine>();
    for (int n = 0; n < kUwpBenchPackages; ++n) {
      const std::string folder = uwp_bench_folder(n);
      uwp_bench_put(
          *sim, folder + "\\AppxManifest.xml",
          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
          "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\" "
          "xmlns:uap=\"http://schemas.microsoft.com/appx/manifest/uap/windows10\">\n"
          "  <Identity Name=\"Vendor.App" + std::to_string(n) +
              "\" Publisher=\"CN=Vendor\" Version=\"1.0.0.0\"/>\n"
              "  <Properties>\n    <DisplayName>App " + std::to_string(n) +
              "</DisplayName>\n    <PublisherDisplayName>Vendor</PublisherDisplayName>\n"
              "    <Logo>Assets\\StoreLogo.png</Logo>\n  </Properties>\n"
              "  <Applications>\n    <Application Id=\"App\" Executable=\"App.exe\">\n"
              "      <uap:VisualElements DisplayName=\"App\" Description=\"App\" "
              "BackgroundColor=\"transparent\" Square150x150Logo=\"Assets\\Square150x150Logo.png\" "
              "Square44x44Logo=\"Assets\\Square44x44Logo.png\"/>\n"
              "    </Application>\n  </Applications>\n</Package>\n");
      uwp_bench_put(*sim, folder + "\\Assets\\StoreLogo.scale-200.png",
                    std::string(2048, static_cast<char>(n)));
      uwp_bench_put(*sim, folder + "\\App.exe", "MZ");
    }
    return sim;
  }();
  return machine;
}

// The calls the lookup of these packages has to make, and nothing else.
std::size_t uwp_bench_raw_calls(windows::Machine& machine, int packages) {
  windows::FileSystem& files = machine.file_system();
  std::size_t found = 0;
  for (int n = 0; n < packages; ++n) {
    const std::string folder = uwp_bench_folder(n);
    auto metadata = files.metadata(folder, windows::LinkMode::follow);
    auto final_folder = files.resolved_path(folder);
    auto manifest_file = files.open_for_read(folder + "\\AppxManifest.xml",
                                             windows::LinkMode::no_follow);
    auto final_manifest = (*manifest_file)->final_path();
    auto manifest = windows::read_open_file(**manifest_file, 2 * 1024 * 1024);
    benchmark::DoNotOptimize(metadata);
    benchmark::DoNotOptimize(final_folder);
    benchmark::DoNotOptimize(final_manifest);
    benchmark::DoNotOptimize(manifest);
    for (std::string_view missed : kUwpBenchVariantsMissed) {
      auto absent = files.open_for_read(folder + std::string(missed), windows::LinkMode::no_follow);
      benchmark::DoNotOptimize(absent);
    }
    auto logo_file = files.open_for_read(folder + "\\Assets\\StoreLogo.scale-200.png",
                                         windows::LinkMode::no_follow);
    auto final_logo = (*logo_file)->final_path();
    auto logo = windows::read_open_file(**logo_file, 2 * 1024 * 1024);
    benchmark::DoNotOptimize(final_logo);
    if (logo) ++found;
    benchmark::DoNotOptimize(logo);
  }
  return found;
}

void BM_UwpIconsThroughManifestsAgainstRawCalls(benchmark::State& state) {
  std::shared_ptr<windows::sim::SimMachine> sim = uwp_bench_machine();
  const int packages = uwp_bench_packages();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t icons = 0;
    std::size_t read = 0;
    timing.run(
        [&] {
          for (int n = 0; n < packages; ++n) {
            auto icon = uninstaller::find_uwp_app_icon(sim->machine(), uwp_bench_folder(n), "App");
            if (icon) ++icons;
            benchmark::DoNotOptimize(icon);
          }
        },
        [&] { read = uwp_bench_raw_calls(sim->machine(), packages); });
    if (icons != static_cast<std::size_t>(packages) || read != icons) {
      state.SkipWithError("the lookup and the raw calls disagree");
      break;
    }
  }
  timing.report_ratio<std::milli>("raw_calls_ms", "lookup_over_raw");
}
BENCHMARK(BM_UwpIconsThroughManifestsAgainstRawCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
