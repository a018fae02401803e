#include "core/storage/data_files.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/hex.hpp"
#include "core/base/random.hpp"
#include "core/log/log.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;

// The turn of this process on one target path: its mutex, and while a thread holds it, which
// thread and the folder it reached, so that the thread's own takes again share the turn.
struct PathTurn {
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
  std::optional<windows::VerifiedFolder> folder;  // only the owner reads or writes it
};

// One turn per target path, kept only while someone holds it, so a program that writes many
// different files does not collect them.
class PathLocks {
 public:
  std::shared_ptr<PathTurn> lock_for(const fs::path& path) {
    // Windows names are case-insensitive: "State\X.json" and "state\x.json" are one file and
    // must share one turn. Folding case on the host as well only makes a few more writers wait.
    std::string key = path_text(path.lexically_normal());
    for (char& c : key) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::lock_guard guard(mutex_);
    if (locks_.size() > 64) drop_unused();
    auto& slot = locks_[key];
    auto lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<PathTurn>();
      slot = lock;
    }
    return lock;
  }

 private:
  void drop_unused() {
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<PathTurn>> locks_;
};

class DataFileTurnCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "data file turn"; }
  std::string message(int value) const override {
    switch (static_cast<DataFileTurnError>(value)) {
      case DataFileTurnError::kHeldElsewhere:
        return "another process holds the file and did not let go of it in time";
    }
    return "unknown data file turn error";
  }
};

// The wait in place (ScopedDataFileTurnWait), or the default one.
struct TurnWaits {
  std::mutex mutex;
  std::shared_ptr<const DataFileTurnWait> current = std::make_shared<const DataFileTurnWait>();
};

TurnWaits& turn_waits() {
  static TurnWaits* const waits = new TurnWaits();  // never destroyed: used until the very end
  return *waits;
}

std::shared_ptr<const DataFileTurnWait> current_turn_wait() {
  auto& waits = turn_waits();
  std::lock_guard guard(waits.mutex);
  return waits.current;
}

PathLocks& path_locks() {
  static PathLocks* const locks = new PathLocks();  // never destroyed: used until the very end
  return *locks;
}

constexpr std::string_view kDataFilesTarget = "pelmor::core::data_files";
constexpr std::size_t kRandomDigits = 16;

// "name.ext.<16 random hex digits>.tmp" beside `target`: a name no other writer uses.
fs::path fresh_temporary_path(const fs::path& target) {
  std::array<std::byte, kRandomDigits / 2> random{};
  if (!base::fill_random(random)) {
    // No random source: the clock and a counter still make a name no other writer of this
    // process uses, and the turn keeps other processes away.
    static std::atomic<std::uint64_t> counter{0};
    const auto stamp =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) << 48);
    for (std::size_t i = 0; i < random.size(); ++i) {
      random[i] = static_cast<std::byte>(stamp >> (8 * i));
    }
  }
  std::string suffix = ".";
  base::append_hex(suffix, random);
  suffix += ".tmp";
  fs::path temp = target;
  temp += suffix;
  return temp;
}

void remove_leftover_temporary_files(const windows::VerifiedFolder& folder,
                                     const fs::path& target) {
  const std::string target_name = path_text(target.filename());
  auto names = folder.list();
  if (!names) return;
  for (const auto& name : *names) {
    // "name.ext.tmp" is the fixed name earlier builds wrote through.
    const std::string text = path_text(name);
    if (!is_temporary_name_of(text, target_name) && text != target_name + ".tmp") continue;
    if (auto removed = folder.remove(name)) {
      PELMOR_LOG_WARN(kDataFilesTarget, "Failed to remove a leftover temporary file",
                      log::field("path", path_text(folder.path() / name)),
                      log::field("error", removed.message()));
    }
  }
}

// The verified folder that holds `path` (see windows::verified_folder). A file where a folder on
// the way should be: nothing is at the path either.
base::Result<windows::VerifiedFolder, std::error_code> folder_holding(const fs::path& path) {
  auto folder = windows::verified_folder(path.parent_path(), false);
  if (!folder && folder.error() == std::errc::not_a_directory) {
    return base::Unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return folder;
}

// Removes the entry `name` of `folder` and, when it is a real folder, everything under it.
std::error_code remove_tree_in(const windows::VerifiedFolder& folder, const fs::path& name) {
  auto kind = folder.kind(name);
  if (!kind) return kind.error();
  switch (*kind) {
    case windows::EntryKind::kMissing:
      return {};
    case windows::EntryKind::kLink:
    case windows::EntryKind::kOther:
      return folder.remove(name);
    case windows::EntryKind::kDirectory:
      break;
  }
  {
    // The folder's handle goes before the folder itself does.
    auto inner = folder.child(name, false);
    if (!inner) return inner.error();
    auto children = inner->list();
    if (!children) return children.error();
    for (const auto& child : *children) {
      if (auto error = remove_tree_in(*inner, child)) return error;
    }
  }
  return folder.remove(name);
}

}  // namespace

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

// Takes the lock file `name` of `folder`, trying again while another process holds it, as
// DataFileTurnWait says.
base::Result<windows::FileLock, std::error_code> lock_within_wait(
    const windows::VerifiedFolder& folder, const fs::path& name) {
  const auto wait = current_turn_wait();
  const base::Clock& clock = wait->clock != nullptr ? *wait->clock : base::system_clock();
  const base::MonoTime until = clock.mono_now() + wait->limit;
  for (;;) {
    auto lock = folder.try_lock(name);
    if (!lock) return base::Unexpected(lock.error());
    if (*lock) return std::move(**lock);
    if (clock.mono_now() >= until) {
      PELMOR_LOG_WARN(
          kDataFilesTarget, "Gave up waiting for a data file another process holds",
          log::field("path", path_text(folder.path() / name)),
          log::field("waited_ms",
                     std::chrono::duration_cast<std::chrono::milliseconds>(wait->limit).count()));
      return base::Unexpected(make_error_code(DataFileTurnError::kHeldElsewhere));
    }
    if (wait->sleep) {
      wait->sleep(wait->pause);
    } else {
      std::this_thread::sleep_for(wait->pause);
    }
  }
}

}  // namespace

std::error_code make_error_code(DataFileTurnError error) {
  static const DataFileTurnCategory category;
  return {static_cast<int>(error), category};
}

ScopedDataFileTurnWait::ScopedDataFileTurnWait(DataFileTurnWait wait) {
  auto& waits = turn_waits();
  std::lock_guard guard(waits.mutex);
  previous_ =
      std::exchange(waits.current, std::make_shared<const DataFileTurnWait>(std::move(wait)));
}

ScopedDataFileTurnWait::~ScopedDataFileTurnWait() {
  auto& waits = turn_waits();
  std::lock_guard guard(waits.mutex);
  waits.current = std::move(previous_);
}

struct DataFileTurn::Held {
  fs::path target;
  windows::VerifiedFolder folder;
  std::shared_ptr<PathTurn> turn;
  std::unique_lock<std::mutex> in_process;     // not held by a turn taken again
  std::optional<windows::FileLock> file_lock;  // the same
  bool shared = false;                         // a turn this thread held already

  ~Held() {
    // Before the lock file and the mutex go, so the next owner starts from nothing.
    if (!shared) {
      turn->folder.reset();
      turn->owner.store(std::thread::id());
    }
  }
};

DataFileTurn::DataFileTurn(std::unique_ptr<Held> held) : held_(std::move(held)) {}
DataFileTurn::DataFileTurn(DataFileTurn&&) noexcept = default;
DataFileTurn& DataFileTurn::operator=(DataFileTurn&&) noexcept = default;
DataFileTurn::~DataFileTurn() = default;

const fs::path& DataFileTurn::target() const { return held_->target; }

const windows::VerifiedFolder& DataFileTurn::folder() const { return held_->folder; }

base::Result<DataFileTurn, std::error_code> DataFileTurn::take(const fs::path& target) {
  auto turn = path_locks().lock_for(target);
  if (turn->owner.load() == std::this_thread::get_id()) {
    return DataFileTurn(std::unique_ptr<Held>(
        new Held{target, *turn->folder, std::move(turn), {}, std::nullopt, true}));
  }
  // Threads of this process queue on the mutex first, so only one of them waits on the lock file.
  std::unique_lock in_process(turn->mutex);
  auto folder = folder_holding(target);
  if (!folder) {
    if (windows::is_refused_data_file(folder.error())) {
      PELMOR_LOG_WARN(kDataFilesTarget, "Refused the folder of a data file",
                      log::field("path", path_text(target.parent_path())),
                      log::field("error", folder.error().message()));
    }
    return base::Unexpected(folder.error());
  }
  auto file_lock = lock_within_wait(*folder, data_file_lock_path(target).filename());
  if (!file_lock) {
    if (windows::is_refused_data_file(file_lock.error())) {
      PELMOR_LOG_WARN(kDataFilesTarget, "Refused the lock file of a data file",
                      log::field("path", path_text(data_file_lock_path(target))),
                      log::field("error", file_lock.error().message()));
    }
    return base::Unexpected(file_lock.error());
  }
  turn->folder = *folder;
  turn->owner.store(std::this_thread::get_id());
  return DataFileTurn(
      std::unique_ptr<Held>(new Held{target, std::move(*folder), std::move(turn),
                                     std::move(in_process), std::move(*file_lock), false}));
}

base::Result<DataFileTurn, std::error_code> take_turn_making_folder(const fs::path& target) {
  if (const std::error_code made = make_folders(target.parent_path())) {
    return base::Unexpected(made);
  }
  return DataFileTurn::take(target);
}

fs::path data_file_lock_path(const fs::path& target) {
  fs::path lock = target;
  lock += ".lock";
  return lock;
}

bool is_temporary_name_of(std::string_view name, std::string_view target_name) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() != target_name.size() + 1 + kRandomDigits + kSuffix.size()) return false;
  if (!name.starts_with(target_name) || name[target_name.size()] != '.' ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const auto digits = name.substr(target_name.size() + 1, kRandomDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::error_code write_file_atomically(const DataFileTurn& turn, std::string_view bytes) {
  const fs::path& target = turn.target();
  // Under the turn no other writer is between its temporary file and its move, so every
  // temporary file of this target is a crash's leftover.
  const windows::VerifiedFolder& folder = turn.folder();
  remove_leftover_temporary_files(folder, target);
  const fs::path temp = fresh_temporary_path(target).filename();
  auto error = folder.replace(target.filename(), temp, bytes);
  // Our own temporary file, made new by us: removing it by name cannot reach anything else.
  if (error && error != std::errc::file_exists) (void)folder.remove(temp);
  return error;
}

std::error_code write_file_atomically(const fs::path& target, std::string_view bytes) {
  auto turn = DataFileTurn::take(target);
  if (!turn) return turn.error();
  return write_file_atomically(*turn, bytes);
}

std::error_code remove_file(const fs::path& path) {
  auto turn = DataFileTurn::take(path);
  if (!turn) {
    // No folder, no file.
    if (turn.error() == std::errc::no_such_file_or_directory) return {};
    return turn.error();
  }
  const windows::VerifiedFolder& folder = turn->folder();
  auto kind = folder.kind(path.filename());
  if (!kind) return kind.error();
  if (*kind == windows::EntryKind::kMissing) return {};
  if (*kind == windows::EntryKind::kDirectory)
    return std::make_error_code(std::errc::is_a_directory);
  return folder.remove(path.filename());
}

base::Result<std::string, std::error_code> read_file(const fs::path& path) {
  // Opened so that a save of the same file may move its new version over it meanwhile.
  auto folder = folder_holding(path);
  auto file = folder ? folder->read(path.filename())
                     : base::Result<windows::SharedReadFile, std::error_code>(
                           base::Unexpected(folder.error()));
  // A file where a folder on the way should be: nothing is at the path either.
  if (!file && file.error() == std::errc::not_a_directory) {
    return base::Unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (!file) {
    if (windows::is_refused_data_file(file.error())) {
      PELMOR_LOG_WARN(kDataFilesTarget, "Refused to read a data file",
                      log::field("path", path_text(path)),
                      log::field("error", file.error().message()));
    }
    return base::Unexpected(file.error());
  }
  return file->read_all();
}

bool is_marked_data_folder(const fs::path& folder) {
  const auto kind = windows::entry_kind(folder / fs::path(std::string(kDataFolderMarkFile)));
  return kind && *kind == windows::EntryKind::kOther;
}

std::error_code mark_data_folder(const fs::path& folder) {
  return write_file_atomically(folder / fs::path(std::string(kDataFolderMarkFile)),
                               "This folder holds pelmor's settings, state, cache and logs.\n");
}

std::error_code remove_tree(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename()) normal = normal.parent_path();
  auto folder = folder_holding(normal);
  if (!folder) {
    return folder.error() == std::errc::no_such_file_or_directory ? std::error_code()
                                                                   : folder.error();
  }
  return remove_tree_in(*folder, normal.filename());
}

// How many moved-aside copies of a store file are kept.
constexpr int kKeptCorruptCopies = 3;

fs::path corrupt_copy_path(const fs::path& path, int age) {
  fs::path aside = path;
  aside += ".corrupt";
  // Two appends, not "." + std::to_string(age): g++ 12 at -O3 reports a false -Wrestrict
  // overlap in that inlined operator+.
  if (age > 0) {
    aside += ".";
    aside += std::to_string(age);
  }
  return aside;
}

std::error_code move_to_corrupt_copy(const windows::VerifiedFolder& folder, const fs::path& path) {
  (void)folder.remove(corrupt_copy_path(path, kKeptCorruptCopies - 1).filename());
  for (int age = kKeptCorruptCopies - 2; age >= 0; --age) {
    (void)folder.rename(corrupt_copy_path(path, age).filename(),
                        corrupt_copy_path(path, age + 1).filename(), true);
  }
  return folder.rename(path.filename(), corrupt_copy_path(path, 0).filename(), true);
}

std::error_code make_folders(const fs::path& folder) {
  auto made = windows::verified_folder(folder, true);
  return made ? std::error_code() : made.error();
}

}  // namespace pelmor::core
