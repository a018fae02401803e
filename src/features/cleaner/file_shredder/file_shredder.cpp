/*
 * Destroys chosen files and folders, either by plain deletion or by overwriting, renaming,
 * truncating and then deleting each file. shred_files checks the feature flags, then runs
 * shred_paths on a blocking thread. That function judges all targets against the list from
 * shred_protection and walks them with a ShredRun, which collects successes, failures and
 * counters. A target that fails is recorded and the run goes on. Progress flows back from each
 * written chunk through ShredRun to ShredProgressEvents, and a history entry is stored when
 * something was removed. A second command tells whether a folder needs administrator rights to
 * write in.
 */
#include "features/cleaner/utils/path_utils.hpp"
#include "features/cleaner/file_shredder/file_shredder.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "core/base/clock.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/tree_removal.hpp"
#include "features/cleaner/cleanup/file_cleaner.hpp"
#include "features/cleaner/history/cleaner_history.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kShredderTarget = "pelmor::features::cleaner::file_shredder";
// One mebibyte per write. This bounds the memory used for a large file and also sets how often the
// overwrite reports progress.
constexpr std::size_t kOverwriteChunk = 1 << 20;

core::DomainError shredder_error(std::string message) {
  return core::DomainError::cleaner(core::AppError::operation(std::move(message)));
}

// Accepts a drive path with either slash, such as "C:\x" or "C:/x", and a path starting with two
// equal slashes. "C:x" is refused, as Windows reads it relative to that drive's current folder.
bool is_absolute(std::string_view path) {
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') ||
                                          (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || path.starts_with("\\\\") || path.starts_with("//");
}

// A fast generator for the overwrite: the bytes need not be secret, only unrelated to what the
// file held. Seeded from the system's random source per file.
class OverwriteBytes {
 public:
  OverwriteBytes() {
    std::random_device device;
    // Two 32-bit draws make the 64-bit seed. The cast has to come before the shift, since shifting
    // a 32-bit value by 32 is undefined.
    state_ = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  // Fills eight bytes at a time and finishes the tail byte by byte. With 13 bytes the first loop
  // runs once, and the second starts at 13 & ~7 = 8 and fills the last five, each from a fresh
  // word. An empty buffer is left as it is.
  void fill(std::vector<std::uint8_t>& buffer) {
    for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
      const std::uint64_t word = next();
      std::memcpy(buffer.data() + i, &word, 8);
    }
    for (std::size_t i = buffer.size() & ~std::size_t{7}; i < buffer.size(); ++i) {
      buffer[i] = static_cast<std::uint8_t>(next());
    }
  }
  // Adds a fixed odd step to the state and scrambles a copy of it. An odd step visits all 2^64
  // states before one repeats, so the sequence does not get stuck on any seed, zero included.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0;
};

// Builds a name of 32 hexadecimal digits: two words, 16 digits each, taken from the low four bits
// upwards. The characters are all valid in a Windows file name, and the old name and extension
// leave no trace in it.
std::string random_name(OverwriteBytes& random) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t word = random.next();
    for (int j = 0; j < 16; ++j, word >>= 4) name += kDigits[word & 0xF];
  }
  return name;
}

// A file with another name (a hard link) is the other name's file too: writing over it would
// overwrite what that name holds, wherever it lies (a system file given a second name in the
// user's folder), and removing one name would leave the data under the other. The count is read
// through the handle that writes or deletes, so it is the file that handle holds.
template <class Handle>
base::Result<void, std::string> refuse_other_names(Handle& handle) {
  // A count that cannot be read refuses the file as well, since a second name can then not be
  // ruled out. Callers must run this on the open handle before they write, truncate or delete
  // through it.
  auto names = handle.link_count();
  if (!names) {
    return base::Unexpected("Could not read how many names the file has (" +
                            names.error().display() + "); nothing was written or deleted");
  }
  if (*names > 1) {
    return base::Unexpected("Refusing a file with more than one name (" + std::to_string(*names) +
                            " hard links): its data is another name's too, so nothing was "
                            "written or deleted");
  }
  return {};
}

// Opens the file for writing and makes sure the handle reached `path` itself, with no link on
// the way that was swapped in after the target was checked.
base::Result<std::unique_ptr<windows::WritableFile>, windows::WindowsError> open_checked(
    windows::FileSystem& files, const std::string& path) {
  auto file = files.open_for_overwrite(path);
  if (!file) return base::Unexpected(std::move(file.error()));
  auto final_path = (*file)->final_path();
  if (!final_path) return base::Unexpected(std::move(final_path.error()));
  // The handle reports its real location in long form, so the requested path is expanded to its
  // long form too; otherwise an 8.3 short name in `path` would look like a different file. Both
  // lose the extended prefix and go through guard_key before they are compared. A mismatch is
  // returned as a reparse point error.
  auto expected = files.long_path(path);
  if (!expected) return base::Unexpected(std::move(expected.error()));
  if (windows::guard_key(windows::without_extended_prefix(std::move(*final_path))) !=
      windows::guard_key(windows::without_extended_prefix(std::move(*expected)))) {
    return base::Unexpected(windows::windows_error(kErrorReparsePointEncountered));
  }
  return std::move(*file);
}

// Runs in a fixed order: overwrite, flush, rename, truncate, delete. Each step is done after the
// one before it succeeded, and the error texts say how far it got and, once the file is renamed,
// under which name it now lies. `overwritten` is a running total shared by all files and keeps the
// bytes already written even when a later step fails.
base::Result<void, std::string> overwrite_and_remove(windows::FileSystem& files,
                                                     const std::string& path,
                                                     std::uint64_t& overwritten,
                                                     const OverwriteProgress& progress) {
  auto metadata = files.metadata(path, windows::LinkMode::no_follow);
  if (!metadata) return base::Unexpected(metadata.error().display());
  OverwriteBytes random;
  {
    // The handle lives in this inner scope so that it is closed before the file is renamed by its
    // path.
    auto file = open_checked(files, path);
    if (!file) return base::Unexpected(file.error().display());
    if (auto one = refuse_other_names(**file); !one) return one;
    // The buffer is as large as the file, up to one chunk. A file of 2,500,000 bytes takes two
    // writes of 1,048,576 and one of 402,848, for which the buffer shrinks. An empty file gets an
    // empty buffer and skips the loop, so nothing is written and no progress is reported.
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(metadata->size, kOverwriteChunk)));
    for (std::uint64_t left = metadata->size; left > 0;) {
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      buffer.resize(chunk);
      random.fill(buffer);
      if (auto written = (*file)->write(buffer); !written) {
        return base::Unexpected("Overwrite failed: " + written.error().display());
      }
      left -= chunk;
      overwritten += chunk;
      if (progress) progress(metadata->size - left, metadata->size);
    }
    // Pushes the new bytes out of the system's cache while the file still has its full length.
    // Without this, the truncation below could drop them before they reached the disk, leaving the
    // old data there.
    if (auto flushed = (*file)->flush(); !flushed) {
      return base::Unexpected("Flush failed: " + flushed.error().display());
    }
  }
  // The name goes too: a random one in the same folder, so the old name is not left in the
  // folder's records alongside the overwritten data.
  const std::string folder = path.substr(0, path.rfind('\\'));
  std::string renamed;
  // Tries up to four random names, going on just when the name is already taken. Any other error,
  // or a fourth collision, ends the shred with the overwritten file still under its old name. The
  // rename does not replace, so a file that happens to have the random name is not lost.
  for (int attempt = 0;; ++attempt) {
    renamed = folder + "\\" + random_name(random);
    auto moved = files.rename_no_replace(path, renamed);
    if (moved) break;
    if (moved.error().code() != windows::kErrorAlreadyExists || attempt == 3) {
      return base::Unexpected("Overwritten, but the rename failed: " + moved.error().display());
    }
  }
  {
    auto file = open_checked(files, renamed);
    if (!file)
      return base::Unexpected("Overwritten and renamed to " + renamed +
                              ", but: " + file.error().display());
    // Another name put at the new one since would be cut through.
    if (auto one = refuse_other_names(**file); !one) {
      return base::Unexpected("Overwritten and renamed to " + renamed + ", but: " + one.error());
    }
    if (auto cut = (*file)->truncate(0); !cut) {
      return base::Unexpected("Overwritten and renamed to " + renamed +
                              ", but truncating failed: " + cut.error().display());
    }
  }
  if (auto removed = delete_file_checked(files, renamed); !removed) {
    return base::Unexpected("Overwritten and renamed to " + renamed + ", but removing failed: " +
                            removed.error().display());
  }
  return {};
}

// The state of one shred request, shared by all its targets. file() and folder() add to `result`
// and the counters and return whether the item is gone, so a folder knows whether it can be
// removed. The counters cover files; folders and links appear in the shredded list but not in
// `files_removed`.
struct ShredRun {
  windows::FileSystem& files;
  windows::FileProbes& probes;
  DeletionMethod method;
  ShredResult result;
  std::uint64_t bytes_removed = 0;
  std::uint64_t files_removed = 0;
  const ShredProgressReport* report = nullptr;

  void fail(const std::string& path, std::string error) {
    PELMOR_LOG_ERROR(kShredderTarget, "Failed to shred {}: {}", path, error);
    result.failures.push_back(ShredFailure{.path = path, .error = std::move(error)});
  }

  bool file(const std::string& path, std::uint64_t size) {
    OverwriteProgress progress;
    if (report != nullptr && *report) {
      // `path` is captured by reference, which holds because the callback is used no longer than
      // the shred_file call below. The running total is read from `result` at each call and
      // already includes the chunk just written, while `files_removed` does not yet count the
      // current file.
      progress = [this, &path](std::uint64_t written, std::uint64_t file_size) {
        (*report)(FileShredProgress{.path = path,
                                    .file_bytes_written = written,
                                    .file_size = file_size,
                                    .bytes_overwritten = result.bytes_overwritten,
                                    .files_shredded = files_removed});
      };
    }
    auto done = shred_file(files, probes, path, method, result.bytes_overwritten, progress);
    if (!done) {
      fail(path, std::move(done.error()));
      return false;
    }
    result.shredded.push_back(path);
    ++files_removed;
    // Adds the size but stops at the 64-bit maximum: the test asks whether `size` exceeds the room
    // left, as the sum itself would wrap. This counts what the file held, so the quick method adds
    // to it too, unlike `bytes_overwritten`.
    bytes_removed = size > std::numeric_limits<std::uint64_t>::max() - bytes_removed
                        ? std::numeric_limits<std::uint64_t>::max()
                        : bytes_removed + size;
    return true;
  }

  // Depth first; a link inside goes as itself, never followed. True when the folder went.
  bool folder(const std::string& path) {
    auto entries = files.list_directory(path);
    if (!entries) {
      fail(path, entries.error().display());
      return false;
    }
    bool all = true;
    for (const windows::DirectoryEntry& entry : *entries) {
      const std::string child = path + "\\" + entry.name;
      // Such a name was altered to make it valid text, so the child path may name no file or a
      // different one. It is reported and left alone.
      if (entry.name_replaced) {
        fail(child, "The name is not valid UTF-16");
        all = false;
      } else if (auto text = windows::destructive_path_text(child); !text) {
        // "x." or "x " would be opened as "x", another file.
        fail(child, std::move(text.error()));
        all = false;
      } else if (entry.is_name_surrogate()) {
        // Removes the link itself through a handle, so what it points to keeps its content. The
        // conditional turns a failed open into the same result type as a failed removal, and both
        // are reported in one place.
        auto item = files.open_for_delete(child);
        auto removed = item ? (*item)->remove(windows::DeleteMode::ignore_read_only)
                            : base::Result<void, windows::WindowsError>(
                                  base::Unexpected(std::move(item.error())));
        if (!removed) {
          fail(child, removed.error().display());
          all = false;
        } else {
          result.shredded.push_back(child);
        }
      } else if (entry.is_directory()) {
        // The call stands before `&& all` on purpose. The other way round, one earlier failure
        // would skip the remaining subfolders; the same holds for the file call below.
        all = folder(child) && all;
      } else {
        all = file(child, entry.size) && all;
      }
    }
    // Something is still inside, so removing the folder would fail. The failures of the children
    // are already recorded, and the folder gets no entry of its own for them.
    if (!all) return false;
    if (auto removed = files.remove_directory(path); !removed) {
      fail(path, removed.error().display());
      return false;
    }
    result.shredded.push_back(path);
    return true;
  }
};

CleanerHistoryEntry shredder_history_entry(std::uint64_t files, std::uint64_t bytes) {
  return single_category_history_entry("file_shredder", "File Shredder", files, bytes);
}

// A folder the system cannot name is left out, without an error.
void add_known(std::vector<std::string>& list, windows::KnownFolders& known,
               windows::KnownFolder which) {
  if (auto path = known.path(which); path) windows::add_protected(list, *path);
}

// The folder a path lies in, "" for a path without one.
std::string parent_of(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace

// Builds three lists. `trees` protects folders with all they hold, `folders` protects the folder
// itself and leaves its contents open, and `own_trees` holds this program's own folders. The list
// is built from the machine's present state for each request, so profiles added since are covered.
ShredProtection shred_protection(windows::Machine& machine, const commands::AppHandle& app) {
  ShredProtection protection;
  windows::KnownFolders& known = machine.known_folders();
  using windows::KnownFolder;
  for (KnownFolder which : {KnownFolder::windows, KnownFolder::program_files,
                            KnownFolder::program_files_x86, KnownFolder::program_data,
                            KnownFolder::public_profile}) {
    add_known(protection.trees, known, which);
  }
  std::optional<std::string> profile;
  // An empty path counts as no profile, since the code below would otherwise take its parent and
  // compare other folders with it.
  if (auto path = known.path(KnownFolder::profile); path && !path->empty()) profile = *path;
  if (profile) windows::add_protected(protection.folders, *profile);
  // The Users folder: the one the profiles lie in, and the system drive's.
  std::vector<std::string> users;
  // The Users folder is gathered from up to three places: the parent of the user's profile, the
  // system drive, and the parent of the public profile. They can differ when profiles were moved
  // to another drive. The drive falls back to "C:" when SystemDrive cannot be read, is unset or is
  // empty.
  if (profile) users.push_back(parent_of(*profile));
  if (auto drive = machine.environment().get("SystemDrive"); drive && *drive && !(*drive)->empty()) {
    users.push_back(**drive + "\\Users");
  } else {
    users.push_back("C:\\Users");
  }
  if (auto path = known.path(KnownFolder::public_profile); path) users.push_back(parent_of(*path));
  for (const std::string& folder : users) {
    if (folder.empty()) continue;
    windows::add_protected(protection.folders, folder);
    // Every other profile there, with all it holds; the user's own is protected itself only.
    auto entries = machine.file_system().list_directory(folder);
    if (!entries) continue;
    for (const windows::DirectoryEntry& entry : *entries) {
      if (!entry.is_directory() || entry.name_replaced) continue;
      const std::string child = folder + "\\" + entry.name;
      // Leaves out the user's own profile, compared by guard_key so that case or spelling does not
      // matter. If it went into `trees`, the user could shred nothing in their own folders.
      if (profile && windows::guard_key(child) == windows::guard_key(*profile)) continue;
      windows::add_protected(protection.trees, child);
    }
  }
  if (auto executable = machine.autostart_host().executable_path(); executable) {
    windows::add_protected(protection.own_trees, parent_of(*executable));
  }
  if (auto context = app.state().get<context::AppContext>()) {
    if (auto directories = context->directories(); directories) {
      std::string data = directories->app_data_dir.string();
      // The path may come with forward slashes, while the rest of the list is written with
      // backslashes.
      std::replace(data.begin(), data.end(), '/', '\\');
      windows::add_protected(protection.own_trees, data);
    }
  }
  return protection;
}

// Turns the refusal into a full sentence naming the target, or gives nothing when the target is
// allowed.
std::optional<std::string> shred_refusal(const std::string& target,
                                         const ShredProtection& protection) {
  if (auto refused = windows::protection_refusal(target, protection)) {
    return "Refusing to shred " + *refused + ": " + target;
  }
  return std::nullopt;
}

// Resolves a requested path to the one form the shredder works on, or explains the refusal. The
// protection rules are tested first, then each step of the path is looked up on disk, so a target
// that does not exist is refused here as well. `verb` goes into the messages, as in "Refusing to
// shred". Messages about protection name the path as the caller gave it.
base::Result<std::string, std::string> guarded_target_path(windows::FileSystem& files,
                                                           const ShredProtection& protection,
                                                           const std::string& path,
                                                           std::string_view verb) {
  auto target = windows::destructive_path(files, path);
  if (!target) return base::Unexpected(std::move(target.error()));
  const std::string refusing = "Refusing to " + std::string(verb) + " ";
  if (auto refused = windows::protection_refusal(*target, protection)) {
    return base::Unexpected(refusing + *refused + ": " + path);
  }
  // Every step from the first folder below the root to the target itself, as itself.
  const std::string& full = target->path;
  // Finds the backslash that ends the root, so that the walk starts below it. For "C:\a\b" that is
  // position 2; for "\\srv\share\a" it is 11, the one after the share. A path that has none skips
  // the walk.
  std::size_t end = full.starts_with("\\\\") ? full.find('\\', full.find('\\', 2) + 1)
                                             : full.find('\\');
  if (end != std::string::npos) {
    // Takes one more name each round: "C:\a\b" is checked as "C:\a" and then as "C:\a\b". On the
    // last round `end` is npos, substr returns the whole path, and the loop stops after checking
    // the target itself. Metadata is read without following links, since a followed link would
    // look like an ordinary folder.
    for (end = full.find('\\', end + 1);; end = full.find('\\', end + 1)) {
      const std::string step = full.substr(0, end);
      auto metadata = files.metadata(step, windows::LinkMode::no_follow);
      if (!metadata) return base::Unexpected(step + ": " + metadata.error().display());
      if (metadata->is_reparse_point()) {
        return base::Unexpected(refusing + "through a link or junction: " + step);
      }
      if (end == std::string::npos) break;
    }
  }
  if (target->through_link()) {
    return base::Unexpected(refusing + "through a link or junction: " + path);
  }
  return std::move(target->path);
}

base::Result<void, std::string> shred_file(windows::FileSystem& files, windows::FileProbes& probes,
                                           const std::string& path, DeletionMethod method,
                                           std::uint64_t& overwritten,
                                           const OverwriteProgress& progress) {
  // A file another program holds is never half overwritten: it is refused before the first
  // byte is written.
  if (auto open = windows::check_file_locked(probes, path); !open) {
    return base::Unexpected(open.error().message);
  }
  // The quick method counts the names and deletes through the same handle, so both act on one file
  // even if the path is changed in between. It writes nothing, so `overwritten` stays as it is and
  // `progress` is not called.
  if (method == DeletionMethod::kQuick) {
    auto item = windows::open_for_delete_checked(files, path);
    if (!item) return base::Unexpected(item.error().display());
    if (auto one = refuse_other_names(**item); !one) return one;
    if (auto removed = windows::delete_opened_item(**item); !removed) {
      return base::Unexpected(removed.error().display());
    }
    return {};
  }
  // A file whose access list keeps us from deleting it would be left overwritten under its
  // name: it is refused before the first byte is written.
  if (auto item = files.open_for_delete(path); !item) {
    return base::Unexpected(item.error().display());
  }
  return overwrite_and_remove(files, path, overwritten, progress);
}

ShredResult shred_paths(windows::FileSystem& files, windows::FileProbes& probes,
                        const ShredProtection& protection, const std::vector<std::string>& paths,
                        DeletionMethod method, std::uint64_t& bytes_removed,
                        std::uint64_t& files_removed, const ShredProgressReport& report) {
  // `run` keeps references and a pointer to the arguments, so it must not outlive this call. The
  // two counters are copied out at the end and replace what the caller had in them.
  ShredRun run{.files = files, .probes = probes, .method = method, .result = {}, .report = &report};
  // Every target is judged before the first is touched, so a file named twice (in any spelling)
  // is known as one before it is gone, and is shredded and reported once.
  std::vector<base::Result<std::string, std::string>> targets;
  targets.reserve(paths.size());
  for (const std::string& path : paths) {
    targets.push_back(guarded_target_path(files, protection, path, "shred"));
  }
  std::set<std::string> handled;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string& path = paths[i];
    auto& target = targets[i];
    if (!target) {
      run.fail(path, std::move(target.error()));
      continue;
    }
    // The key ignores spelling, so "C:\a.txt" and "c:/A.TXT" are one entry. The second is skipped
    // without a failure, as its file has already been dealt with.
    if (!handled.insert(windows::guard_key(*target)).second) continue;
    // Read here and not while judging, because targets handled earlier in this loop may have
    // changed what lies at the path.
    auto metadata = files.metadata(*target, windows::LinkMode::no_follow);
    if (!metadata) {
      run.fail(path, metadata.error().display());
      continue;
    }
    if (metadata->is_directory()) {
      run.folder(*target);
    } else {
      run.file(*target, metadata->size);
    }
  }
  bytes_removed = run.bytes_removed;
  files_removed = run.files_removed;
  return std::move(run.result);
}

// Tests whether the folder that holds the path can be written to, and returns true when it cannot.
// An existing folder is tested itself; anything else, a missing path included, is judged by its
// parent.
base::Result<bool, std::string> requires_admin(windows::FileProbes& probes,
                                               const std::string& path) {
  if (!is_absolute(path)) return base::Unexpected("Not an absolute path: " + path);
  std::string folder = without_trailing_separators(path);
  if (!probes.is_directory(folder)) {
    const std::size_t slash = folder.find_last_of("\\/");
    if (slash == std::string::npos) return base::Unexpected("No folder in path: " + path);
    // Keeps the backslash of a drive root: for "C:\a.txt" the slash is at 2, and cutting there
    // would leave "C:", so 3 characters are kept. "C:\dir\a.txt" has it at 6 and gives "C:\dir".
    folder = folder.substr(0, slash < 3 ? 3 : slash);
  }
  return !windows::probe_directory_writable(probes, folder);
}

namespace {

// Sends a shred's progress as "file-shred-progress", at most ten times a second, and its last
// state once the shred has ended, so a long overwrite is never silent.
class ShredProgressEvents {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  explicit ShredProgressEvents(std::shared_ptr<core::EventSink> sink)
      : sink_(std::move(sink)), clock_(base::system_clock()) {}

  // The callback holds `this`, so the object must outlive the shred that uses it. Without a sink
  // the result is an empty function, which ShredRun tests for, and no progress is gathered.
  ShredProgressReport report() {
    if (!sink_) return {};
    return [this](const FileShredProgress& progress) {
      latest_ = progress;
      unsent_ = true;
      const base::MonoTime now = clock_.mono_now();
      // The first report goes out at once. One that comes less than 100 ms after the last sent is
      // kept in `latest_` and marked unsent, so the next report replaces it or finish() sends it.
      if (sent_once_ && now - last_sent_ < kInterval) return;
      send(now);
    };
  }
  // The last state, unless it was sent already; nothing when nothing was written over.
  void finish(std::uint64_t files_shredded) {
    if (!sink_ || !latest_) return;
    // A file's progress is reported before the file is counted as shredded. After a single file
    // the last report still says 0, so the final count is put in and sent again as a closing
    // event.
    if (latest_->files_shredded != files_shredded) {
      latest_->files_shredded = files_shredded;
      unsent_ = true;
    }
    if (unsent_) send(clock_.mono_now());
  }

 private:
  void send(base::MonoTime now) {
    (void)core::emit_event(*sink_, kFileShredProgressEvent, *latest_);
    last_sent_ = now;
    sent_once_ = true;
    unsent_ = false;
  }

  // `sink_` may be null, and send() relies on its callers to have ruled that out and to have set
  // `latest_`. `sent_once_` marks whether `last_sent_` holds a real time yet.
  std::shared_ptr<core::EventSink> sink_;
  const base::Clock& clock_;
  std::optional<FileShredProgress> latest_;
  base::MonoTime last_sent_{};
  bool sent_once_ = false;
  bool unsent_ = false;
};

// Targets that fail are listed inside the returned result; an error is returned just when the
// request could not be run at all, through the gate, a missing machine or a failed blocking task.
asio::awaitable<core::DomainResult<ShredResult>> shred_files(commands::AppHandle app,
                                                             std::vector<std::string> paths,
                                                             DeletionMethod method) {
  // The gate first: a refused user learns nothing of the paths.
  std::vector<std::string> keys{"cleaner", "cleaner_file_shredder"};
  if (auto allowed = co_await context::require_feature_flag(app, std::move(keys)); !allowed) {
    co_return base::Unexpected(core::DomainError::cleaner(std::move(allowed.error())));
  }
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(shredder_error("No machine to shred on"));
  std::uint64_t bytes = 0;
  std::uint64_t removed = 0;
  ShredProgressEvents progress(app.state().get<core::EventSink>());
  // The lambda captures the coroutine's locals by reference, which holds because the coroutine
  // stays suspended here until the work has ended. Progress reports and finish() run in the same
  // task one after the other, so ShredProgressEvents needs no lock.
  auto ran = co_await runtime::run_blocking([&] {
    const ShredProtection protection = shred_protection(*machine, app);
    ShredResult result = shred_paths(machine->file_system(), machine->file_probes(), protection,
                                     paths, method, bytes, removed, progress.report());
    progress.finish(removed);
    return result;
  });
  if (!ran) co_return base::Unexpected(shredder_error("Shred failed: " + ran.error().message));
  // Runs that removed nothing leave no history entry. The files are already gone at this point, so
  // a failure to store the entry is logged and the caller still gets the result.
  if (!ran->shredded.empty()) {
    auto stored = co_await persist_cleaner_history_entry(shredder_history_entry(removed, bytes), app);
    if (!stored) {
      PELMOR_LOG_DEBUG(kShredderTarget, "Failed to save file shredder history entry: {}",
                       stored.error().display());
    }
  }
  co_return std::move(*ran);
}

asio::awaitable<base::Result<bool, std::string>> check_requires_admin(commands::AppHandle app,
                                                                      std::string path) {
  const std::shared_ptr<windows::Machine> machine = app.state().get<windows::Machine>();
  if (!machine) co_return base::Unexpected(std::string("No machine to check"));
  auto ran =
      co_await runtime::run_blocking([&] { return requires_admin(machine->file_probes(), path); });
  if (!ran) co_return base::Unexpected("Admin check failed: " + ran.error().message);
  co_return std::move(*ran);
}

}  // namespace

// The names in each list stand in the order of the lambda's parameters, and the two must be
// changed together. The lambdas pass their arguments by value into the coroutine, which keeps them
// alive in its own frame after the lambda has returned.
void register_file_shredder_commands(commands::Registrar& commands, commands::AppHandle&) {
  commands.add("shred_files", {"app", "paths", "method"},
               [](commands::AppHandle app, std::vector<std::string> paths, DeletionMethod method) {
                 return shred_files(std::move(app), std::move(paths), method);
               });
  commands.add("check_requires_admin", {"app", "path"},
               [](commands::AppHandle app, std::string path) {
                 return check_requires_admin(std::move(app), std::move(path));
               });
}

}  // namespace pelmor::cleaner
