#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/windows/data_files.hpp"

// Files of the program's own data folder: whole-file reads, replacing a file in one step, and
// deleting a folder tree without ever following a link out of it. Blocking: call these on the
// runtime's pool for blocking work or on a plain thread, never on an asynchronous worker.
namespace pelmor::core {

// Finds the data folder (the roaming application-data folder joined with the application
// identifier); the error is the resolver's own text.
using DataFolderResolver = std::function<base::Result<std::filesystem::path, std::string>()>;

// The mark of a data folder that the program made: a plain file of this name at the folder's
// top, written when the program creates the folder (or finds it empty, or finds one an earlier
// build made, which recorded its cache version in "cache/metadata/cache_version"). Whatever
// removes a whole folder of the data folder (the version-wide cache invalidation) does so only
// in a marked folder, so a folder given by mistake (a home folder) never loses its "cache".
inline constexpr std::string_view kDataFolderMarkFile = "pelmor-data-folder";

// Whether `folder` carries the mark (a plain file; a link there is no mark).
bool is_marked_data_folder(const std::filesystem::path& folder);
// Writes the mark into `folder`, which must exist.
std::error_code mark_data_folder(const std::filesystem::path& folder);

// A path as UTF-8 text, for messages and logs (the native narrow form of Windows is not UTF-8).
std::string path_text(const std::filesystem::path& path);

// Why a turn on a data file was not had.
enum class DataFileTurnError {
  // Another process held the lock file for the whole of the wait (DataFileTurnWait).
  kHeldElsewhere = 1,
};
std::error_code make_error_code(DataFileTurnError error);

// How long DataFileTurn::take waits for a lock file that another process holds, and how: it tries
// again after each `pause` until `limit` has passed on `clock` since the first try, then gives up
// with DataFileTurnError::kHeldElsewhere. Any process of the user can hold a lock file of the
// data folder, so a store (a bound state among them, whose record is widened meanwhile) must end
// with an error instead of hanging. Threads of this process wait for each other without a bound:
// each of them holds the turn for a bounded time.
struct DataFileTurnWait {
  std::chrono::nanoseconds limit = std::chrono::seconds(5);
  std::chrono::nanoseconds pause = std::chrono::milliseconds(20);
  // The monotonic time the wait is measured on; the machine's when null.
  const base::Clock* clock = nullptr;
  // The pause itself; a sleep of the thread when empty.
  std::function<void(std::chrono::nanoseconds)> sleep;
};

// Puts `wait` in the place of the default for every turn taken while it lives (a test drives the
// wait on a clock of its own), and the one before back when it goes.
class ScopedDataFileTurnWait {
 public:
  explicit ScopedDataFileTurnWait(DataFileTurnWait wait);
  ~ScopedDataFileTurnWait();
  ScopedDataFileTurnWait(const ScopedDataFileTurnWait&) = delete;
  ScopedDataFileTurnWait& operator=(const ScopedDataFileTurnWait&) = delete;

 private:
  std::shared_ptr<const DataFileTurnWait> previous_;
};

// One writer's turn on a data file, shared by the threads of this process and by every other
// process: a lock held on "<name>.lock" beside the file (created when missing, never written).
// Whoever reads a file, changes it and writes it back holds one turn for all three steps, so no
// other writer's change lands in between and is lost.
class DataFileTurn {
 public:
  // Waits for the turn on `target`: behind the other threads of this process, then for another
  // process at most as DataFileTurnWait says. The folder of `target` must exist. A link at the
  // lock file is refused (windows::DataFileError::kLink). A turn this thread already holds on
  // `target` is shared: the turn taken again holds nothing of its own, so a caller may hold the
  // turn around steps that take it themselves (a store that is bound to its record once the
  // turn is had, and before anything changes).
  static base::Result<DataFileTurn, std::error_code> take(const std::filesystem::path& target);

  const std::filesystem::path& target() const;
  // The verified folder of `target`, whose handle every step under the turn goes through.
  const windows::VerifiedFolder& folder() const;

  DataFileTurn(DataFileTurn&&) noexcept;
  DataFileTurn& operator=(DataFileTurn&&) noexcept;
  ~DataFileTurn();

  struct Held;

 private:
  explicit DataFileTurn(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// DataFileTurn::take on `target` with its folder made first when missing (make_folders): for a
// store of a bound state, which has its file's turn before its record widens, so that no wait for
// another process comes between the widening and the narrowing.
base::Result<DataFileTurn, std::error_code> take_turn_making_folder(
    const std::filesystem::path& target);

// The lock file of `target`: "name.ext" has "name.ext.lock".
std::filesystem::path data_file_lock_path(const std::filesystem::path& target);

// Whether `name` is the name of a temporary file that a save of the file `target_name` makes.
bool is_temporary_name_of(std::string_view name, std::string_view target_name);

// Replaces `target` with `bytes` while `turn` (on `target`) is held: writes them to a new
// temporary file "name.ext.<16 random hex digits>.tmp" in the same folder, flushes them to the
// disk and moves it over `target` in one step, so the file is always either the old or the new
// one. The temporary file is created new and never opened when something has its name, so a
// link planted there is never followed. Temporary files that an earlier writer left behind
// (a crash; or "name.ext.tmp", the fixed name of earlier builds) are removed first, as entries: a
// link among them is removed, not followed.
std::error_code write_file_atomically(const DataFileTurn& turn, std::string_view bytes);

// The same taking the turn itself: concurrent writes of one path (in this process or another)
// take turns, and the last one wins.
std::error_code write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// Removes the file `path`, taking the same turn as write_file_atomically on that path, so a
// removal never lands between another writer's temporary file and its move. A missing file (or
// folder) is no error. A link at `path` is removed itself.
std::error_code remove_file(const std::filesystem::path& path);

// The moved-aside copy of the store file `path`: "<name>.corrupt" is the newest (`age` 0),
// "<name>.corrupt.1" the one before, and so on.
std::filesystem::path corrupt_copy_path(const std::filesystem::path& path, int age);

// Moves the entry `path` of `folder` (the verified folder that holds it) aside as
// "<name>.corrupt", after the copies of earlier ones moved one age up ("<name>.corrupt.1",
// "<name>.corrupt.2"; the oldest goes). Each name is an entry of its own: a link is moved or
// removed as itself, never followed, and every step goes through `folder`'s handle. A file that
// does not read as what it should be (or that is not a file of its own) is kept so for a look
// later, and its owner starts over.
std::error_code move_to_corrupt_copy(const windows::VerifiedFolder& folder,
                                     const std::filesystem::path& path);

// The whole file as bytes. A missing file is std::errc::no_such_file_or_directory. A link at
// `path`, or anything but a plain file there (a folder, a FIFO), is refused with a warning in the
// log, without following the link nor waiting on the FIFO (windows::DataFileError).
base::Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// Makes the folder `folder` and the folders on the way to it that are missing. Under the data
// folder each is made and checked one step at a time from the data folder's top, so none is
// made beyond a link (windows::verified_folder).
std::error_code make_folders(const std::filesystem::path& folder);

// Removes `path` and, when it is a real folder, everything under it. A symbolic link or a
// junction, at the top or anywhere below, is removed itself: whatever it points to is never
// entered nor touched. A missing path is no error. Stops at the first entry that cannot be
// removed and returns its error; what was removed before stays removed.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace pelmor::core

template <>
struct std::is_error_code_enum<pelmor::core::DataFileTurnError> : std::true_type {};
