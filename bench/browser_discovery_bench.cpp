// Both browser detections over an application-data tree of about 100,000 entries on disk,
// against a plain walk making the same facility calls: the base folder's final path and long form
// (the per-user folder rule's look-ups), the listings down to depth 4 without entering links, and
// for each profile root the listing of its profiles and the metadata of their extensions folders.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "core/windows/host/host_folder_file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "features/uninstaller/extensions/discovery.hpp"

namespace {

using namespace pelmor;

// The product gives the size of the tree: 2 bases x 20 vendors x 25 applications x 10 sub-folders
// x 10 files is 100,000 files, in 10,000 sub-folders.
constexpr int kVendors = 20;
constexpr int kApps = 25;
constexpr int kSubfolders = 10;
constexpr int kFiles = 10;

// Makes an empty file, or empties one that exists. The parent folder must be there already, which
// is why the tree creates each folder before its files.
void touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  ::close(fd);
}

// Local and Roaming, each with vendors, their applications, sub-folders and files (depth 4), and
// a browser or two with profiles.
class Tree {
 public:
  Tree() {
    for (const char* base : {"Local", "Roaming"}) {
      for (int v = 0; v < kVendors; ++v) {
        for (int a = 0; a < kApps; ++a) {
          for (int s = 0; s < kSubfolders; ++s) {
            const std::string folder = root_ + "/" + base + "/vendor" + std::to_string(v) + "/app" +
                                       std::to_string(a) + "/sub" + std::to_string(s);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < kFiles; ++f) touch(folder + "/file" + std::to_string(f) + ".dat");
          }
        }
      }
    }
    // No extensions folder is made for Default or System Profile, so Chrome counts as found only
    // if the search goes on to Profile 1.
    for (const char* profile : {"Default", "Profile 1", "System Profile"}) {
      std::filesystem::create_directories(root_ + "/Local/Google/Chrome/User Data/" + profile);
    }
    std::filesystem::create_directories(root_ +
                                        "/Local/Google/Chrome/User Data/Profile 1/Extensions");
    // This root lies one level higher than Chrome's: the walk meets "User Data" while listing a
    // folder at depth 1 here, and at depth 2 for Google/Chrome.
    std::filesystem::create_directories(root_ + "/Local/Vivaldi/User Data/Default/Extensions");
    std::filesystem::create_directories(root_ +
                                        "/Roaming/Mozilla/Firefox/Profiles/ab.default/extensions");
  }

  const std::string& root() const { return root_; }

 private:
  // Must stay declared before root_, which binds to this member's path; members are initialised in
  // declaration order, and the constructor body already builds paths from root_.
  bench::MadeFolder made_{"pelmor-discovery-bench"};
  const std::string& root_ = made_.path();
};

// The static local builds the tree on the first call and hands out the same one afterwards, so
// repeated runs of the benchmark function do not write 100,000 files again.
const Tree& tree() {
  static const Tree made;
  return made;
}

// The calls a detection has to make, with nothing else around them.
std::size_t plain_walk(windows::FileSystem& files, const std::string& folder, int depth,
                       std::string_view root_name, std::string_view extensions) {
  // A folder that cannot be listed counts as holding no browser, and the walk goes on with its
  // siblings.
  auto listing = files.list_directory(folder);
  if (!listing) return 0;
  std::size_t found = 0;
  for (const windows::DirectoryEntry& entry : *listing) {
    const std::string path = folder + "\\" + entry.name;
    if (entry.name == root_name && entry.is_directory()) {
      if (auto profiles = files.list_directory(path)) {
        for (const windows::DirectoryEntry& profile : *profiles) {
          if (!profile.is_directory()) continue;
          // The first profile with an extensions folder settles the root. The break keeps a root
          // from being counted twice and saves the queries for its remaining profiles.
          auto metadata =
              files.metadata(path + "\\" + profile.name + "\\" + std::string(extensions),
                             windows::LinkMode::follow);
          if (metadata && metadata->is_directory()) {
            ++found;
            break;
          }
        }
      }
    }
    // Listings happen at depths 0 to 3. Below X:\Local, vendor0 is depth 1, app0 depth 2 and sub0
    // depth 3, so the files in sub0 are listed but a folder beside them would not be entered. A
    // matched root is also entered as an ordinary folder, and so is listed a second time.
    if (entry.is_directory() && !entry.is_name_surrogate() && depth + 1 < 4) {
      found += plain_walk(files, path, depth + 1, root_name, extensions);
    }
  }
  return found;
}

void BM_DetectionsAgainstPlainWalk(benchmark::State& state) {
  const Tree& made = tree();
  const auto files = windows::host::make_host_folder_file_system(made.root(), 'X');
  windows::sim::SimMachine sim;
  windows::Environment& environment = sim.machine().environment();
  // Drive X stands for the root of the tree on disk, so these two variables lead the detections to
  // its Local and Roaming folders.
  if (!environment.set("LOCALAPPDATA", "X:\\Local") || !environment.set("APPDATA", "X:\\Roaming")) {
    state.SkipWithError("cannot set the environment");
    return;
  }
  const windows::SystemFolders system = windows::system_folders(sim.machine());
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t detected = 0;
    std::size_t walked = 0;
    timing.run(
        [&] {
          // Two Chromium browsers (Chrome and Vivaldi) and one Firefox give the 3 checked below.
          detected =
              uninstaller::extensions::detect_chromium_browsers(environment, *files, system)
                  .size() +
              uninstaller::extensions::detect_firefox_browsers(environment, *files, system).size();
        },
        [&] {
          for (const char* base : {"X:\\Local", "X:\\Roaming"}) {
            (void)files->metadata(base, windows::LinkMode::follow);
            (void)files->resolved_path(base);
            (void)files->long_path(base);
          }
          // The names are compared exactly, so the case matters: Chromium profiles hold
          // "Extensions", Firefox profiles "extensions".
          walked = plain_walk(*files, "X:\\Local", 0, "User Data", "Extensions") +
                   plain_walk(*files, "X:\\Roaming", 0, "Profiles", "extensions");
        });
    // Checked outside the two timed callables. A side that found less would have done less work,
    // and the ratio would mean nothing.
    if (detected != 3 || walked != 3) {
      state.SkipWithError("the detections or the walk missed a browser");
      break;
    }
  }
  timing.report_ratio<std::milli>("plain_walk_ms", "detections_over_plain_walk");
}
// Each iteration runs both sides, so the loop's own wall time would be their sum; manual time lets
// the iteration report a time of its own.
BENCHMARK(BM_DetectionsAgainstPlainWalk)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
