// The leftover walk on a real tree through the host-folder file system as drive C: about 100,000
// entries below the eight roots, 300 installed records, and a target named by 20 folders of 10
// files each. Timed against the facility calls the walk cannot avoid on that tree (the eight
// expansions, each root's metadata, two depth-limited listings per root, no link entered, over the
// same pool) in the same iteration (counter scan_over_calls, goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "core/runtime/parallel.hpp"
#include "core/windows/host/host_folder_file_system.hpp"
#include "features/uninstaller/leftovers/filesystem.hpp"
#include "features/uninstaller/leftovers/folders.hpp"

namespace {

using namespace pelmor;

constexpr int kVendors = 40;
constexpr int kProducts = 10;
constexpr int kFilesPerProduct = 40;
constexpr int kTargetFolders = 20;
constexpr int kTargetFiles = 10;

const char* const kHostRoots[] = {"Program Files",
                                  "Program Files (x86)",
                                  "Users/Player/AppData/Local",
                                  "Users/Player/AppData/LocalLow",
                                  "Users/Player/AppData/Roaming",
                                  "ProgramData"};

void leftover_bench_touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  ::close(fd);
}

// Each of the six distinct roots: 40 vendors of 10 products of 40 files; the target's 20 folders
// spread over them, each with 10 files. Made once per process and removed at exit.
class LeftoverTree {
 public:
  LeftoverTree() {
    int targets = 0;
    for (const char* root : kHostRoots) {
      for (int vendor = 0; vendor < kVendors; ++vendor) {
        const std::string vendor_path =
            made_.path() + "/" + root + "/Vendor " + std::to_string(vendor);
        for (int product = 0; product < kProducts; ++product) {
          const std::string product_path = vendor_path + "/Product " + std::to_string(product);
          std::filesystem::create_directories(product_path);
          for (int file = 0; file < kFilesPerProduct; ++file) {
            leftover_bench_touch(product_path + "/data" + std::to_string(file) + ".bin");
          }
        }
        if (targets < kTargetFolders && vendor % 12 == 0) {
          const std::string target = vendor_path + "/Zeta Forge";
          std::filesystem::create_directories(target);
          for (int file = 0; file < kTargetFiles; ++file) {
            leftover_bench_touch(target + "/part" + std::to_string(file) + ".dat");
          }
          ++targets;
        }
      }
    }
    if (targets != kTargetFolders) throw std::runtime_error("the tree lacks target folders");
  }
  const std::string& root() const { return made_.path(); }

 private:
  bench::MadeFolder made_{"pelmor-leftover-scan-bench"};
};

const LeftoverTree& leftover_tree() {
  static const LeftoverTree made;
  return made;
}

std::shared_ptr<const std::vector<uninstaller::InstalledSoftware>> leftover_bench_installed() {
  auto installed = std::make_shared<std::vector<uninstaller::InstalledSoftware>>();
  for (int i = 0; i < 299; ++i) {
    uninstaller::InstalledSoftware app;
    app.name = "Vendor " + std::to_string(i % kVendors) + " Product " + std::to_string(i);
    installed->push_back(std::move(app));
  }
  uninstaller::InstalledSoftware target;
  target.name = "Zeta Forge";
  installed->push_back(std::move(target));
  return installed;
}

// The listings a depth-limited walk of `folder` must make, links not entered.
std::size_t leftover_bench_list(windows::FileSystem& files, const std::string& folder, int depth,
                                int max_depth) {
  if (depth >= max_depth) return 0;
  auto entries = files.list_directory(folder);
  if (!entries) return 0;
  std::size_t seen = entries->size();
  for (const windows::DirectoryEntry& entry : *entries) {
    if (entry.is_directory() && !entry.is_name_surrogate()) {
      seen += leftover_bench_list(files, folder + "\\" + entry.name, depth + 1, max_depth);
    }
  }
  return seen;
}

void BM_LeftoverScanAgainstCalls(benchmark::State& state) {
  const LeftoverTree& made = leftover_tree();
  const auto files = windows::host::make_host_folder_file_system(made.root(), 'C');
  // The folders the roots stand for, as the known folders name them on a machine whose user is
  // Player; the user's own are the ones the rule allows.
  uninstaller::LeftoverFolders folders;
  folders.system.windows = "C:\\Windows";
  folders.system.system = "C:\\Windows\\System32";
  folders.system.program_files = "C:\\Program Files";
  folders.system.program_files_x86 = "C:\\Program Files (x86)";
  folders.system.program_data = "C:\\ProgramData";
  folders.system.users = "C:\\Users";
  folders.system.own_profile = "C:\\Users\\Player";
  folders.system.profiles = {"C:\\Users\\Player"};
  folders.roaming_app_data = "C:\\Users\\Player\\AppData\\Roaming";
  folders.local_app_data = "C:\\Users\\Player\\AppData\\Local";
  const auto installed = leftover_bench_installed();
  runtime::ParallelPool& pool = runtime::default_parallel_pool();
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t found = 0;
    std::size_t listed = 0;
    timing.run(
        [&] {
          found = uninstaller::scan_leftover_roots({*files, pool, folders}, "Zeta Forge",
                                                   installed)
                      .items.size();
        },
        [&] {
          std::vector<std::string_view> roots(uninstaller::kLeftoverScanRoots.begin(),
                                              uninstaller::kLeftoverScanRoots.end());
          const auto counts = pool.map(roots, [&](std::string_view root) {
            const std::optional<std::string> expanded = folders.expand(root);
            if (!expanded || !files->metadata(*expanded, windows::LinkMode::follow)) {
              return std::size_t{0};
            }
            const int depth = uninstaller::leftover_scan_depth(*expanded);
            return leftover_bench_list(*files, *expanded, 0, depth) +
                   leftover_bench_list(*files, *expanded, 0, depth);
          });
          for (const auto& count : counts) listed += count ? *count : 0;
        });
    // Every target folder is found, below Program Files with its files too.
    if (found < static_cast<std::size_t>(kTargetFolders) || listed < 100000) {
      state.SkipWithError("the scan or the listing missed entries");
      break;
    }
  }
  timing.report_ratio<std::milli>("calls_ms", "scan_over_calls");
}
BENCHMARK(BM_LeftoverScanAgainstCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
