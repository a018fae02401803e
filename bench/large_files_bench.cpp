// The large-file finder and the shredder on real files through the host-folder file system:
// the large-file walk of a 100,000-file tree against a plain recursive listing of the same tree,
// and the secure shred of a 256 MiB file against writing 256 MiB to a new file, each pair timed
// in the same iteration (counters scan_over_listing and shred_over_write, goal: at most 1.5).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/fresh_folder.hpp"
#include "bench/side_by_side.hpp"
#include "core/windows/host/host_folder_file_system.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"
#include "features/cleaner/large_files/large_files.hpp"

namespace {

using namespace pelmor;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr std::size_t kShredBytes = std::size_t{256} << 20;

// 1,000 folders of 100 small files each, every 1,000th file a large one (sparse, so the tree
// stays small on disk), made once per process and removed at exit.
class Tree {
 public:
  Tree() {
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string path = root_ + "/group" + std::to_string(folder / 100) + "/folder" +
                               std::to_string(folder);
      std::filesystem::create_directories(path);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string name = path + "/file" + std::to_string(file) + ".bin";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + name);
        const off_t size = file == 0 && folder % 10 == 0 ? off_t{200} << 20 : file % 7;
        if (::ftruncate(fd, size) != 0) ::perror("ftruncate");
        ::close(fd);
      }
    }
  }
  const std::string& root() const { return root_; }

 private:
  bench::MadeFolder made_{"pelmor-large-files-bench"};
  const std::string& root_ = made_.path();
};

const Tree& tree() {
  static const Tree made;
  return made;
}

struct Listed {
  std::uint64_t files = 0;
  std::uint64_t large = 0;
};

void list_recursively(const std::string& folder, Listed& listed) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int fd = ::dirfd(dir);
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view name(item->d_name);
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      list_recursively(folder + "/" + item->d_name, listed);
    } else {
      ++listed.files;
      if (info.st_size >= (off_t{100} << 20)) ++listed.large;
    }
  }
  ::closedir(dir);
}

void BM_LargeFileScanAgainstListing(benchmark::State& state) {
  const Tree& made = tree();
  const auto files = windows::host::make_host_folder_file_system(made.root(), 'X');
  const std::atomic<bool> cancel = false;
  bench::SideBySide timing(state);
  for (auto _ : state) {
    std::size_t found = 0;
    cleaner::LargeFileScanProgress progress;
    Listed listed;
    timing.run(
        [&] {
          found = cleaner::find_large_files(*files, "X:\\", std::uint64_t{100} << 20, cancel,
                                            progress, [] {})
                      .size();
        },
        [&] { list_recursively(made.root(), listed); });
    if (found != kFolders / 10 || listed.large != found ||
        progress.files_seen != std::uint64_t{kFolders} * kFilesPerFolder) {
      state.SkipWithError("the scan or the listing missed files");
      break;
    }
  }
  timing.report_ratio<std::milli>("listing_ms", "scan_over_listing");
}
BENCHMARK(BM_LargeFileScanAgainstListing)->UseManualTime()->Unit(benchmark::kMillisecond);

// Writes `bytes` of one buffer to a new file and flushes it, as the baseline of the shred.
void write_new_file(const std::string& path, const std::vector<std::uint8_t>& buffer,
                    std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t chunk = std::min(left, buffer.size());
    if (::write(fd, buffer.data(), chunk) != static_cast<ssize_t>(chunk)) {
      throw std::runtime_error("cannot write " + path);
    }
    left -= chunk;
  }
  ::fsync(fd);
  ::close(fd);
}

// The write probe over the bench's folder as drive X:, opening the file for writing as the
// real probe does.
class HostProbes final : public windows::FileProbes {
 public:
  explicit HostProbes(std::string root) : root_(std::move(root)) {}
  base::Result<void, windows::WindowsError> open_for_write(std::string_view path) override {
    const std::string host = root_ + "/" + std::string(path.substr(3));
    const int fd = ::open(host.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0) return base::Unexpected(windows::windows_error(5));
    ::close(fd);
    return {};
  }
  bool is_directory(std::string_view) override { return false; }
  base::Result<void, windows::WindowsError> create_probe_file(std::string_view) override {
    return {};
  }

 private:
  std::string root_;
};

void BM_SecureShredAgainstWrite(benchmark::State& state) {
  const bench::MadeFolder folder("pelmor-shred-bench");
  const std::string& root = folder.path();
  const auto files = windows::host::make_host_folder_file_system(root, 'X');
  HostProbes probes(root);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20, 0x5A);
  bench::SideBySide timing(state);
  for (auto _ : state) {
    state.PauseTiming();
    write_new_file(root + "/victim.bin", buffer, kShredBytes);
    state.ResumeTiming();
    std::uint64_t overwritten = 0;
    bool shredded = false;
    timing.run(
        [&] {
          shredded = cleaner::shred_file(*files, probes, "X:\\victim.bin",
                                         cleaner::DeletionMethod::kSecure, overwritten)
                         .has_value();
        },
        [&] { write_new_file(root + "/baseline.bin", buffer, kShredBytes); });
    std::filesystem::remove(root + "/baseline.bin");
    if (!shredded || overwritten != kShredBytes || std::filesystem::exists(root + "/victim.bin")) {
      state.SkipWithError("the shred did not overwrite and remove the file");
      break;
    }
  }
  timing.report_ratio<std::milli>("write_ms", "shred_over_write");
}
BENCHMARK(BM_SecureShredAgainstWrite)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
