#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/clock.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/windows/destructive_paths.hpp"
#include "core/windows/file_probes.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/storage_devices.hpp"
#include "features/cleaner/large_files/models.hpp"
#include "features/cleaner/scanner/coordinator.hpp"

// The large-file finder: the drive list, the walk of drives for files at or above a size, its
// sessions and cancel, and the deletion of the files it reported.
namespace pelmor::cleaner {

inline constexpr std::uint64_t kDefaultThresholdMb = 100;

// "Fixed", "Removable", "Network", "CD-ROM", "RAM Disk", "No Root Directory", "Unknown".
std::string drive_type_name(std::uint32_t type);

// One entry per mounted drive letter ("C:\"), in letter order, from the volume enumeration. A
// drive whose size cannot be read (no medium) is listed with 0 used and 0 total.
std::vector<DriveInfo> list_available_drives(windows::StorageDevices& devices);

// The program's large-file scans: their sessions (a cancel without an id stops every one) and
// the files they reported, by folded path, with the size each was reported with.
class LargeFileScanState {
 public:
  CleanupScanState sessions;

  void remember(const std::vector<LargeFile>& files);
  // The reported size of the file at this full path, if a scan reported it.
  std::optional<std::uint64_t> reported_size(std::string_view path) const;
  void forget(std::string_view path);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::uint64_t> reported_;
};

// Sends at most one progress event per 100 ms of monotonic time; the first always passes.
class LargeFileProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};
  explicit LargeFileProgressThrottle(const base::Clock& clock)
      : clock_(&clock), last_sent_(clock.mono_now() - kInterval) {}
  bool emit(core::EventSink* sink, const LargeFileScanProgress& payload);

 private:
  const base::Clock* clock_;
  base::MonoTime last_sent_;
};

// Walks one drive root depth first, never through a link or junction, for files of at least
// `threshold_bytes`; folders that cannot be listed are counted in the progress and skipped. Stops
// at the next entry once `cancel` is set. `report` is called with the running counts after each
// folder. Blocking.
std::vector<LargeFile> find_large_files(windows::FileSystem& files, const std::string& drive,
                                        std::uint64_t threshold_bytes,
                                        const std::atomic<bool>& cancel,
                                        LargeFileScanProgress& progress,
                                        const std::function<void()>& report);

// What the commands work with.
struct LargeFileEnvironment {
  std::shared_ptr<LargeFileScanState> state;
  std::shared_ptr<core::EventSink> events;  // may be null
  const base::Clock* clock = &base::system_clock();
};

// The drives as list_available_drives gives them, each checked to be one of them (ASCII case
// ignored), walked one after another; the findings largest first (then by path). thresholdMb
// defaults to 100 and is refused at 0; a drive not on the list is refused before any walk.
core::DomainResult<std::vector<LargeFile>> scan_drives_blocking(
    windows::FileSystem& files, windows::StorageDevices& devices, LargeFileEnvironment& environment,
    const std::vector<std::string>& drives, const ScanSession& session,
    std::optional<std::uint64_t> threshold_mb);

// The files (full paths as reported) that the scans of this process reported with their current
// size, each removed by `method` (a file named twice, once); the whole request is refused before
// anything is removed when one of them was not reported, is one `protection` keeps (as the
// shredder judges it), has changed size, or is now a link or reached through one. Fills
// `removed` and `bytes`.
core::DomainResult<void> delete_reported_files(windows::FileSystem& files,
                                               windows::FileProbes& probes,
                                               LargeFileScanState& state,
                                               const windows::DestructiveProtection& protection,
                                               const std::vector<std::string>& paths,
                                               DeletionMethod method, std::uint64_t& removed,
                                               std::uint64_t& bytes);

// The application's one LargeFileScanState (made at the first use when the installer has not).
std::shared_ptr<LargeFileScanState> large_file_scan_state(const commands::AppHandle& app);

// get_available_drives, scan_drives, cancel_drive_scan and delete_large_files.
void register_large_file_commands(commands::Registrar& commands, commands::AppHandle& app);

}  // namespace pelmor::cleaner
