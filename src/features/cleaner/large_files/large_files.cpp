/*
 * Walks chosen drives for files at or above a size, and deletes files only if such a scan reported
 * them. The commands are coroutines that take the machine and the shared LargeFileScanState from
 * the application and hand the slow work to runtime::run_blocking. That state joins the two
 * halves: a scan records path and size, a deletion checks against the record and drops it once the
 * file is gone. A scan must therefore come before a deletion in the same process. Progress leaves
 * as throttled events, and a request that removed files adds one cleaner history entry.
 */
#include "features/cleaner/large_files/large_files.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include "context/feature_gate.hpp"
#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/storage.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"
#include "features/cleaner/history/cleaner_history.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kLargeFilesTarget = "pelmor::features::cleaner::large_files";
constexpr std::uint64_t kMebibyte = 1024 * 1024;
// FILETIME of 1970-01-01, in 100-nanosecond intervals since 1601-01-01.
constexpr std::uint64_t kUnixEpochFiletime = 116444736000000000ULL;

core::DomainError large_files_error(std::string message) {
  return core::DomainError::cleaner(core::AppError::operation(std::move(message)));
}

// A FILETIME of 0 is no time at all (a file system that keeps none): 0, not 1601.
std::int64_t unix_seconds(std::uint64_t filetime) {
  if (filetime == 0) return 0;
  if (filetime < kUnixEpochFiletime) {
    // Adding 9999999 before dividing rounds the distance to 1970 up, so times before it round to
    // the earlier second as later ones do: one interval before the epoch gives -1, not 0.
    return -static_cast<std::int64_t>((kUnixEpochFiletime - filetime + 9999999) / 10000000);
  }
  return static_cast<std::int64_t>((filetime - kUnixEpochFiletime) / 10000000);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above `a`, because `a + b` would already have wrapped by the
  // time it could be tested.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

bool is_drive_root(std::string_view text) {
  return text.size() == 3 &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
         text[1] == ':' && text[2] == '\\';
}

std::string child_path(const std::string& folder, const std::string& name) {
  std::string path = folder;
  // A drive root already ends in a backslash and other folders do not: "C:\" gives "C:\a.bin",
  // "C:\Data" gives "C:\Data\a.bin". `folder` must not be empty, as back() needs a last character.
  if (path.back() != '\\') path += '\\';
  path += name;
  return path;
}

CleanerHistoryEntry large_files_history_entry(std::uint64_t files, std::uint64_t bytes) {
  return single_category_history_entry("large_files", "Large Files", files, bytes);
}

}  // namespace

std::string drive_type_name(std::uint32_t type) {
  switch (type) {
    case windows::kDriveNoRootDir:
      return "No Root Directory";
    case windows::kDriveRemovable:
      return "Removable";
    case windows::kDriveFixed:
      return "Fixed";
    case windows::kDriveRemote:
      return "Network";
    case windows::kDriveCdrom:
      return "CD-ROM";
    case windows::kDriveRamdisk:
      return "RAM Disk";
    default:
      return "Unknown";
  }
}

// Works in two passes: the mounts are first reduced to a sorted list of distinct roots, then each
// root is queried. A failed query leaves its fields as DriveInfo starts them and never drops the
// drive from the list.
std::vector<DriveInfo> list_available_drives(windows::StorageDevices& devices) {
  std::vector<std::string> roots;
  for (auto& [mount, disk] : windows::volume_mount_pairs(windows::enumerate_volumes(devices))) {
    (void)disk;
    // The records name a drive "C:"; folder mounts ("C:\Data\Mount") are walked from their drive.
    std::string root = mount.size() == 2 ? mount + "\\" : mount;
    // Folder mounts end here: they are longer than the three characters of a root.
    if (!is_drive_root(root)) continue;
    // Upper-cased before the search, so that "c:\" and "C:\" count as one drive and
    // scan_drives_blocking compares against one spelling.
    root[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  std::sort(roots.begin(), roots.end());
  std::vector<DriveInfo> drives;
  drives.reserve(roots.size());
  for (const std::string& root : roots) {
    DriveInfo drive;
    drive.name = root;
    if (auto information = devices.volume_information(root); information) {
      if (!information->label.empty()) {
        drive.volume_name = base::utf16_to_utf8_lossy(information->label);
      }
    }
    if (auto space = devices.disk_free_space(root); space) {
      drive.total = space->total;
      // A free figure at or above the total gives 0 used, where the unsigned subtraction could
      // wrap. A total of 500 with 120 free gives 380.
      drive.used = space->total > space->total_free ? space->total - space->total_free : 0;
    }
    drive.drive_type = drive_type_name(devices.drive_type(root));
    drives.push_back(std::move(drive));
  }
  return drives;
}

void LargeFileScanState::remember(const std::vector<LargeFile>& files) {
  std::lock_guard lock(mutex_);
  // The key folds ASCII letters only, and reported_size and forget must fold the same way to find
  // it. A file found again takes its newest size; records of earlier scans stay until forget
  // removes them.
  for (const LargeFile& file : files) reported_[base::ascii_lowered(file.path)] = file.size;
}

std::optional<std::uint64_t> LargeFileScanState::reported_size(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = reported_.find(base::ascii_lowered(path));
  if (it == reported_.end()) return std::nullopt;
  return it->second;
}

void LargeFileScanState::forget(std::string_view path) {
  std::lock_guard lock(mutex_);
  reported_.erase(base::ascii_lowered(path));
}

bool LargeFileProgressThrottle::emit(core::EventSink* sink, const LargeFileScanProgress& payload) {
  // An update that comes too early is dropped, not queued, so the last counts of a walk may never
  // be sent.
  if (clock_->mono_now() - last_sent_ < kInterval) return false;
  if (sink != nullptr) (void)core::emit_event(*sink, kLargeFileScanProgressEvent, payload);
  // The clock is read again after sending, so the interval runs from the end of a slow send. A
  // null sink uses up the interval too and still returns true.
  last_sent_ = clock_->mono_now();
  return true;
}

// Keeps the folders still to visit on its own stack instead of recursing, so deep trees cost heap
// and not call stack. The counts in `progress` are added to, never reset, which lets the caller
// carry a figure over from an earlier drive. A cancelled walk returns what it has found so far.
std::vector<LargeFile> find_large_files(windows::FileSystem& files, const std::string& drive,
                                        std::uint64_t threshold_bytes,
                                        const std::atomic<bool>& cancel,
                                        LargeFileScanProgress& progress,
                                        const std::function<void()>& report) {
  std::vector<LargeFile> found;
  std::vector<std::string> folders{drive};
  while (!folders.empty() && !cancel.load(std::memory_order_relaxed)) {
    // Moved out before pop_back destroys the element; the pushes below may also reallocate the
    // vector, so a reference into it would not do.
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    auto entries = files.list_directory(folder);
    if (!entries) {
      PELMOR_LOG_DEBUG(kLargeFilesTarget, "Skipping a folder that cannot be read: {}: {}", folder,
                       entries.error().display());
      ++progress.folders_skipped;
      report();
      continue;
    }
    for (const windows::DirectoryEntry& entry : *entries) {
      // Leaves only this folder's loop: `report` still runs once for the partly read folder, then
      // the outer condition ends the walk.
      if (cancel.load(std::memory_order_relaxed)) break;
      // A listed name that is not valid UTF-16 names nothing we could open again.
      if (entry.name_replaced) continue;
      // Links and junctions are never entered: what they point to is walked where it lies.
      if (entry.is_name_surrogate()) continue;
      if (entry.is_directory()) {
        folders.push_back(child_path(folder, entry.name));
        continue;
      }
      // Counts each file that gets this far, including those under the threshold;
      // `large_files_found` counts only the ones kept.
      ++progress.files_seen;
      progress.bytes_seen = saturating_add(progress.bytes_seen, entry.size);
      // The threshold itself qualifies: at 100 MB a file of exactly 104857600 bytes is kept.
      if (entry.size < threshold_bytes) continue;
      found.push_back(LargeFile{.path = child_path(folder, entry.name),
                                .name = entry.name,
                                .size = entry.size,
                                .modified = unix_seconds(entry.modified),
                                .drive = drive});
      ++progress.large_files_found;
    }
    report();
  }
  return found;
}

// Settles every refusal before the first walk: the threshold, an empty drive list, then each drive
// name. After that a cancel is no error; the caller gets a normal result holding the findings up
// to that point.
core::DomainResult<std::vector<LargeFile>> scan_drives_blocking(
    windows::FileSystem& files, windows::StorageDevices& devices, LargeFileEnvironment& environment,
    const std::vector<std::string>& drives, const ScanSession& session,
    std::optional<std::uint64_t> threshold_mb) {
  const std::uint64_t threshold = threshold_mb.value_or(kDefaultThresholdMb);
  if (threshold == 0) return base::Unexpected(large_files_error("thresholdMb must be at least 1"));
  // Keeps `threshold * kMebibyte` below from wrapping. The largest value accepted is
  // 17592186044415; one more would multiply to exactly 2^64, wrap to 0 and report every file.
  if (threshold > std::numeric_limits<std::uint64_t>::max() / kMebibyte) {
    return base::Unexpected(large_files_error("thresholdMb is too large"));
  }
  if (drives.empty()) return base::Unexpected(large_files_error("No drives to scan"));
  const std::vector<DriveInfo> available = list_available_drives(devices);
  std::vector<std::string> roots;
  for (const std::string& asked : drives) {
    auto it = std::find_if(available.begin(), available.end(), [&](const DriveInfo& drive) {
      // The name must match in full apart from case: "c:\" finds "C:\", but "C:" is an unknown
      // drive.
      return base::equals_ignoring_ascii_case(drive.name, asked);
    });
    if (it == available.end()) {
      return base::Unexpected(large_files_error("Unknown drive: " + asked));
    }
    // Takes the listed spelling and skips repeats, so asking for "c:\" and "C:\" walks the drive
    // once and does not report its files twice.
    if (std::find(roots.begin(), roots.end(), it->name) == roots.end()) roots.push_back(it->name);
  }
  // One throttle serves all drives, so moving to the next one does not restart the interval. A
  // drive walked quickly may send no event at all.
  LargeFileProgressThrottle throttle(*environment.clock);
  std::vector<LargeFile> found;
  std::uint64_t found_before = 0;
  for (const std::string& root : roots) {
    if (session.cancel->load()) break;
    LargeFileScanProgress progress{.session_id = session.id_text, .drive = root};
    // The found count runs on across drives, while the other counts belong to the new progress
    // record of this drive. After 3 finds on C:, D: starts at 3.
    progress.large_files_found = found_before;
    auto on_drive = find_large_files(files, root, threshold * kMebibyte, *session.cancel, progress,
                                     [&] { throttle.emit(environment.events.get(), progress); });
    found_before = progress.large_files_found;
    found.insert(found.end(), std::make_move_iterator(on_drive.begin()),
                 std::make_move_iterator(on_drive.end()));
  }
  std::sort(found.begin(), found.end(), [](const LargeFile& a, const LargeFile& b) {
    // Equal sizes fall back to the path, which keeps the order the same from scan to scan.
    if (a.size != b.size) return a.size > b.size;
    return a.path < b.path;
  });
  // Comes before the cancel check, so that the files a cancelled scan returns can be deleted like
  // those of a finished one.
  environment.state->remember(found);
  if (session.cancel->load()) {
    PELMOR_LOG_INFO(kLargeFilesTarget, "Large-file scan cancelled",
                    log::field("session_id", session.id_text), log::field("found", found.size()));
  }
  return found;
}

// Runs in two passes, a check of all paths and then the removal. A refusal in the first leaves
// every file in place; a failure in the second does not stop the rest. `removed` and `bytes` are
// added to as files go, so the caller must start them at 0 and can rely on them even when an error
// comes back.
core::DomainResult<void> delete_reported_files(windows::FileSystem& files,
                                               windows::FileProbes& probes,
                                               LargeFileScanState& state,
                                               const ShredProtection& protection,
                                               const std::vector<std::string>& paths,
                                               DeletionMethod method, std::uint64_t& removed,
                                               std::uint64_t& bytes) {
  // Every path is checked before the first is touched: the front end can only name files a scan
  // of ours found, as they were when it found them, and none the shredder would refuse.
  struct Checked {
    // Refers into `paths`, so a Checked must not outlive that vector.
    const std::string& path;  // as reported
    std::string target;       // as judged, and removed
    std::uint64_t size;
  };
  std::vector<Checked> checked;
  std::set<std::string> named;
  for (const std::string& path : paths) {
    const auto reported = state.reported_size(path);
    if (!reported) {
      return base::Unexpected(large_files_error("Not a file a large-file scan reported: " + path));
    }
    auto target = guarded_target_path(files, protection, path, "delete");
    if (!target) return base::Unexpected(large_files_error(std::move(target.error())));
    // Looks at the entry itself, without following a link, so that the test below can see a link
    // that has taken the file's place.
    auto metadata = files.metadata(*target, windows::LinkMode::no_follow);
    if (!metadata) {
      return base::Unexpected(large_files_error(path + ": " + metadata.error().display()));
    }
    if (metadata->is_reparse_point() || metadata->is_directory()) {
      return base::Unexpected(large_files_error("No longer a plain file: " + path));
    }
    // The scan's record is the reference here: a file that has grown or shrunk since is no longer
    // the one the user chose from the list, and the whole request is refused.
    if (metadata->size != *reported) {
      return base::Unexpected(large_files_error("Changed since the scan reported it: " + path));
    }
    // Named twice (in any spelling): deleted once.
    if (!named.insert(windows::guard_key(*target)).second) continue;
    checked.push_back({path, std::move(*target), metadata->size});
  }
  std::vector<std::string> failures;
  for (const auto& [path, target, size] : checked) {
    std::uint64_t overwritten = 0;
    // Acts on the judged `target`, while messages and the record go by `path` as it was given.
    auto done = shred_file(files, probes, target, method, overwritten);
    if (!done) {
      PELMOR_LOG_ERROR(kLargeFilesTarget, "Failed to delete large file {}: {}", path, done.error());
      failures.push_back(path + ": " + done.error());
      continue;
    }
    // A removed file loses its record, so naming it again is refused as not reported. A failed one
    // keeps its record and can be asked for again.
    state.forget(path);
    ++removed;
    // Adds the file's size as checked, not `overwritten`, so the total is the size of the files
    // removed whatever the method wrote.
    bytes = saturating_add(bytes, size);
  }
  if (!failures.empty()) {
    // The total counts distinct files: six paths with one repeated and two failures read "Failed
    // to delete 2 of 5 files: ", followed by both reasons.
    std::string message = "Failed to delete " + std::to_string(failures.size()) + " of " +
                          std::to_string(checked.size()) + " files: ";
    for (std::size_t i = 0; i < failures.size(); ++i) {
      if (i != 0) message += "; ";
      message += failures[i];
    }
    return base::Unexpected(large_files_error(std::move(message)));
  }
  return {};
}

std::shared_ptr<LargeFileScanState> large_file_scan_state(const commands::AppHandle& app) {
  if (auto state = app.state().get<LargeFileScanState>()) return state;
  app.state().manage(std::make_shared<LargeFileScanState>());
  // Looked up again instead of returning the new pointer, so the caller gets the object the
  // application holds.
  return app.state().get<LargeFileScanState>();
}

namespace {

asio::awaitable<base::Result<std::vector<DriveInfo>, std::string>> get_available_drives(
    commands::AppHandle app) {
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(std::string("No machine to list drives of"));
  // The lambda captures by reference; `machine` lives in the coroutine's frame, which stays in
  // place while the call is awaited.
  auto ran = co_await runtime::run_blocking(
      [&] { return list_available_drives(machine->storage_devices()); });
  if (!ran) co_return base::Unexpected("Failed to list drives: " + ran.error().message);
  co_return std::move(*ran);
}

// Registers the session before the blocking work starts, so that cancel_drive_scan can reach the
// scan while it runs.
asio::awaitable<core::DomainResult<std::vector<LargeFile>>> scan_drives(
    commands::AppHandle app, std::vector<std::string> drives, std::optional<std::string> session_id,
    std::optional<std::uint64_t> threshold_mb) {
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(large_files_error("No machine to scan"));
  LargeFileEnvironment environment{.state = large_file_scan_state(app),
                                   .events = app.state().get<core::EventSink>()};
  auto session = register_scan_session(environment.state->sessions, session_id);
  if (!session) co_return base::Unexpected(std::move(session.error()));
  // Points at the `sessions` member but shares ownership of the whole LargeFileScanState, so
  // whoever holds this pointer keeps the state alive.
  const std::shared_ptr<CleanupScanState> sessions(environment.state, &environment.state->sessions);
  // A local of the coroutine, so it spans the await below and goes only when the scan has returned
  // or failed.
  ScanSessionGuard guard(sessions, *session);
  PELMOR_LOG_INFO(kLargeFilesTarget, "Starting large-file scan",
                  log::field("session_id", session->id_text), log::field("drives", drives.size()));
  auto ran = co_await runtime::run_blocking([&] {
    return scan_drives_blocking(machine->file_system(), machine->storage_devices(), environment,
                                drives, guard.session(), threshold_mb);
  });
  // Two layers of result: `ran` fails when the blocking call itself did, while `*ran` is the
  // scan's own result, which may hold a refusal such as an unknown drive.
  if (!ran)
    co_return base::Unexpected(large_files_error("Large-file scan failed: " + ran.error().message));
  co_return std::move(*ran);
}

// Checks the feature flag before it touches the state or the disk. The history is written before
// the result is returned, because a request that fails partway may still have removed files.
asio::awaitable<core::DomainResult<void>> delete_large_files(commands::AppHandle app,
                                                             std::vector<std::string> paths,
                                                             DeletionMethod method) {
  std::vector<std::string> keys{"cleaner", "cleaner_large_files"};
  if (auto allowed = co_await context::require_feature_flag(app, std::move(keys)); !allowed) {
    co_return base::Unexpected(core::DomainError::cleaner(std::move(allowed.error())));
  }
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(large_files_error("No machine to delete on"));
  const std::shared_ptr<LargeFileScanState> state = large_file_scan_state(app);
  // Kept outside the blocking call, so the counts are still at hand when it ends in an error.
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
  auto ran = co_await runtime::run_blocking([&] {
    const ShredProtection protection = shred_protection(*machine, app);
    return delete_reported_files(machine->file_system(), machine->file_probes(), *state,
                                 protection, paths, method, removed, bytes);
  });
  // Depends on what was removed, not on success: with five files and two failures the history
  // gains an entry of 3 files, and the caller still gets the error. A request refused in the
  // checks removed nothing and leaves no entry.
  if (removed > 0) {
    auto stored =
        co_await persist_cleaner_history_entry(large_files_history_entry(removed, bytes), app);
    // The files are already gone, so a history entry that cannot be saved is only logged and does
    // not turn the deletion into a failure.
    if (!stored) {
      PELMOR_LOG_DEBUG(kLargeFilesTarget, "Failed to save large files cleaner history entry: {}",
                       stored.error().display());
    }
  }
  if (!ran)
    co_return base::Unexpected(
        large_files_error("Large-file deletion failed: " + ran.error().message));
  co_return std::move(*ran);
}

}  // namespace

void register_large_file_commands(commands::Registrar& commands, commands::AppHandle& app) {
  // Makes the shared state at registration, before a command can run, so that scans, cancels and
  // deletions all find the same one.
  large_file_scan_state(app);
  commands.add("get_available_drives", {"app"},
               [](commands::AppHandle app) { return get_available_drives(std::move(app)); });
  commands.add(
      "scan_drives", {"app", "drives", "session_id", "threshold_mb"},
      [](commands::AppHandle app, std::vector<std::string> drives,
         std::optional<std::string> session_id, std::optional<std::uint64_t> threshold_mb) {
        return scan_drives(std::move(app), std::move(drives), std::move(session_id), threshold_mb);
      });
  commands.add("cancel_drive_scan", {"app", "session_id"},
               [](commands::AppHandle app,
                  std::optional<std::string> session_id) -> core::DomainResult<void> {
                 // Uses the same `sessions` that scan_drives registers with; a cancel sent to
                 // another object would never reach the walk.
                 return cancel_scan_sessions(large_file_scan_state(app)->sessions, session_id);
               });
  commands.add("delete_large_files", {"app", "files", "method"},
               [](commands::AppHandle app, std::vector<std::string> files, DeletionMethod method) {
                 return delete_large_files(std::move(app), std::move(files), method);
               });
}

}  // namespace pelmor::cleaner
