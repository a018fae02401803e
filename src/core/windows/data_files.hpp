#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.hpp"

// The program's own data folder (settings, state, cache, logs) is plain files on both builds,
// reached with std::filesystem. These are the few steps std::filesystem cannot do safely on
// Windows: a write that reaches the disk before the file is swapped in, and telling a link or
// junction apart from the folder it points to.
namespace pelmor::windows {

// Writes `bytes` to `temp` (created or truncated), flushes them to the disk, then moves `temp`
// over `target` in one step, replacing it. Until the move, `target` keeps its old content; a crash
// at any moment leaves the old file or the new one, never neither. `temp` must lie in the folder
// of `target`. On failure `temp` may be left behind; `target` is untouched.
std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view bytes);

// A file opened for reading that lets others read, write, delete and rename it meanwhile: a save
// that moves a new file over it while it is read is not refused (Windows refuses to replace a
// file that a reader holds without delete sharing). The reader keeps the old content.
class SharedReadFile {
 public:
  // A missing file, or a missing folder on the way to it, is
  // std::errc::no_such_file_or_directory.
  static base::Result<SharedReadFile, std::error_code> open(const std::filesystem::path& path);

  // Everything from the current position to the end.
  base::Result<std::string, std::error_code> read_all();

  SharedReadFile(SharedReadFile&& other) noexcept;
  SharedReadFile& operator=(SharedReadFile&& other) noexcept;
  ~SharedReadFile();

 private:
  explicit SharedReadFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // the descriptor or handle; -1 when closed
};

// What is at a path, without following it when it is a link.
enum class EntryKind : std::uint8_t {
  kMissing,
  kLink,       // a symbolic link or a junction (any reparse point that names another place)
  kDirectory,  // a real folder
  kOther,      // a file, or anything else that is not a folder
};

base::Result<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

// Removes one entry: a file, an empty folder, or a link or junction itself (its target is never
// touched). A missing entry is no error.
std::error_code remove_entry(const std::filesystem::path& path);

}  // namespace pelmor::windows
