// The entry scan over a large folder tree on disk, reached through the host build's folder file
// system: 100,000 files in 1,000 folders, one RECURSE rule that matches every file, one FILE and
// one PATH exclusion. It is measured against a bare recursive listing of the same tree in the
// same run (readdir and one fstatat per entry, as `find -printf '%s'` walks it), so the ratio
// shows what the scan costs beyond reading the folders; it is meant to stay within 1.5.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "core/windows/host/host_folder_file_system.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"

namespace {

using namespace pelmor;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

// The tree, made once per process in a fresh temporary folder and removed at exit.
class Tree {
 public:
  Tree() {
    for (int folder = 0; folder < kFolders; ++folder) {
      // Ten folders at the top, a hundred below each: the walk goes two levels down.
      const std::string path = root_ + "/group" + std::to_string(folder / 100) + "/folder" +
                               std::to_string(folder);
      std::filesystem::create_directories(path);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string name = path + "/file" + std::to_string(file) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + name);
        // A few bytes, so that sizes are read and added up.
        const std::string content(static_cast<std::size_t>(file % 7), 'x');
        if (::write(fd, content.data(), content.size()) < 0) ::perror("write");
        ::close(fd);
      }
    }
  }

  const std::string& root() const { return root_; }

 private:
  bench::MadeFolder made_{"pelmor-scan-bench"};
  const std::string& root_ = made_.path();
};

const Tree& tree() {
  static const Tree made;
  return made;
}

struct Listed {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Every entry below `folder`: readdir, one fstatat without following links, recursion into
// folders.
void list_recursively(const std::string& folder, Listed& listed) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int fd = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++listed.entries;
    if (S_ISDIR(info.st_mode)) {
      list_recursively(folder + "/" + item->d_name, listed);
    } else {
      listed.bytes += static_cast<std::uint64_t>(info.st_size);
    }
  }
  ::closedir(dir);
}

cleaner::CleanupEntry every_file_entry() {
  cleaner::CleanupEntry entry;
  entry.name = "Bench Temporary Files";
  entry.file_keys = {{.base_path = "X:\\", .file_patterns = {"*"}, .recurse = true,
                      .remove_self = false}};
  entry.exclude_keys = {
      {.exclude_type = cleaner::ExcludeType::File,
       .base_path = "X:\\group3\\folder301",
       .pattern = "file7.tmp"},
      {.exclude_type = cleaner::ExcludeType::Path,
       .base_path = "X:\\group9\\folder999",
       .pattern = "*.tmp"},
  };
  return entry;
}

void BM_EntryScanAgainstListing(benchmark::State& state) {
  const Tree& made = tree();
  const auto files = windows::host::make_host_folder_file_system(made.root(), 'X');
  windows::sim::SimMachine sim;
  const cleaner::CleanupEntry entry = every_file_entry();
  // Every file but the one FILE exclusion and the hundred files of the PATH exclusion's folder.
  constexpr std::size_t kExpected = kFolders * kFilesPerFolder - 1 - kFilesPerFolder;

  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t found = 0;
    Listed listed;
    timing.run(
        [&] {
          auto result = cleaner::scan_cleanup_entry_files(*files, sim.machine().registry(), entry,
                                                          nullptr);
          if (!result) {
            state.SkipWithError("the scan failed");
            return;
          }
          found = result->items.size();
          benchmark::DoNotOptimize(result->total_size);
        },
        [&] {
          list_recursively(made.root(), listed);
          benchmark::DoNotOptimize(listed.bytes);
        });
    if (found != kExpected || listed.entries != kFolders * kFilesPerFolder + kFolders + 10) {
      state.SkipWithError("the scan or the listing missed entries");
      break;
    }
  }
  timing.report_ratio<std::milli>("listing_ms", "scan_over_listing");
}
BENCHMARK(BM_EntryScanAgainstListing)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor under the scan: the same tree walked through the file-system facility alone.
std::size_t walk_facility(windows::FileSystem& files, const std::string& folder) {
  auto listing = files.list_directory(folder);
  if (!listing) return 0;
  std::size_t entries = listing->size();
  for (const windows::DirectoryEntry& entry : *listing) {
    if (entry.is_directory()) entries += walk_facility(files, folder + "\\" + entry.name);
  }
  return entries;
}

void BM_FacilityListingAgainstListing(benchmark::State& state) {
  const Tree& made = tree();
  const auto files = windows::host::make_host_folder_file_system(made.root(), 'X');
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t walked = 0;
    Listed listed;
    timing.run([&] { walked = walk_facility(*files, "X:"); },
               [&] { list_recursively(made.root(), listed); });
    if (walked != listed.entries) {
      state.SkipWithError("the walks disagree");
      break;
    }
  }
  timing.report_ratio<std::milli>("listing_ms", "facility_over_listing");
}
BENCHMARK(BM_FacilityListingAgainstListing)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
