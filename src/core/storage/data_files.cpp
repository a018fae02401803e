#include "core/storage/data_files.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/windows/data_files.hpp"

namespace pelmor::core {
namespace {

namespace fs = std::filesystem;

// One mutex per target path, kept only while someone holds it, so a program that writes many
// different files does not collect mutexes.
class PathLocks {
 public:
  std::shared_ptr<std::mutex> lock_for(const fs::path& path) {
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
      lock = std::make_shared<std::mutex>();
      slot = lock;
    }
    return lock;
  }

 private:
  void drop_unused() {
    std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
  static PathLocks* const locks = new PathLocks();  // never destroyed: used until the very end
  return *locks;
}

}  // namespace

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::error_code write_file_atomically(const fs::path& target, const fs::path& temp,
                                      std::string_view bytes) {
  const auto lock = path_locks().lock_for(target);
  std::lock_guard guard(*lock);
  auto error = windows::replace_file(target, temp, bytes);
  if (error) {
    std::error_code ignored;
    fs::remove(temp, ignored);
  }
  return error;
}

std::error_code write_file_atomically(const fs::path& target, std::string_view bytes) {
  fs::path temp = target;
  temp += ".tmp";
  return write_file_atomically(target, temp, bytes);
}

std::error_code remove_file(const fs::path& path) {
  const auto lock = path_locks().lock_for(path);
  std::lock_guard guard(*lock);
  std::error_code error;
  fs::remove(path, error);
  if (error == std::errc::no_such_file_or_directory) return {};
  return error;
}

base::Result<std::string, std::error_code> read_file(const fs::path& path) {
  std::error_code error;
  const auto status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    return base::Unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (error) return base::Unexpected(error);
  if (fs::is_directory(status)) {
    return base::Unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  // Opened so that a save of the same file may move its new version over it meanwhile.
  auto file = windows::SharedReadFile::open(path);
  if (!file) return base::Unexpected(file.error());
  return file->read_all();
}

std::error_code remove_tree(const fs::path& path) {
  auto kind = windows::entry_kind(path);
  if (!kind) return kind.error();
  switch (*kind) {
    case windows::EntryKind::kMissing:
      return {};
    case windows::EntryKind::kLink:
    case windows::EntryKind::kOther:
      return windows::remove_entry(path);
    case windows::EntryKind::kDirectory:
      break;
  }
  std::error_code error;
  // Children are collected first: removing entries while iterating is not portable.
  std::vector<fs::path> children;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    children.push_back(it->path());
  }
  if (error) return error;
  for (const auto& child : children) {
    if (auto child_error = remove_tree(child)) return child_error;
  }
  return windows::remove_entry(path);
}

}  // namespace pelmor::core
