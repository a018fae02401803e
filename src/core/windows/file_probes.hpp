#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// Answers whether the program can write where it is about to, before a destructive or long
// operation starts. Opening "for writing" is CreateFileW with GENERIC_WRITE, read, write and
// delete sharing and OPEN_EXISTING: nothing is created or truncated.
class FileProbes {
 public:
  virtual ~FileProbes() = default;

  // Opens an existing file for writing and closes it at once. Fails when another handle denies
  // write sharing, the caller may not write (a read-only file too), or the path is missing, a
  // folder or malformed.
  virtual base::Result<void, WindowsError> open_for_write(std::string_view path) = 0;
  // Whether the path names an existing folder, following links; false for anything else.
  virtual bool is_directory(std::string_view path) = 0;
  // Creates a probe file of a fresh unique name inside `directory` (CREATE_NEW, delete on close,
  // the name's own reparse point not followed) and closes it, which removes it. It never opens,
  // truncates or deletes a file that was there before.
  virtual base::Result<void, WindowsError> create_probe_file(std::string_view directory) = 0;
};

// The probe files are named this, followed by a hyphen and a random suffix.
inline constexpr std::string_view kProbeFilePrefix = ".pelmor_test";

struct FileAccessError {
  WindowsError cause;   // the open's own error
  std::string message;  // "File is locked or inaccessible: {cause's display text}"
  friend bool operator==(const FileAccessError&, const FileAccessError&) = default;
};

// Succeeds when the file can be opened for writing; otherwise logs a WARN "File access check
// failed for {path}: {error}" and fails.
base::Result<void, FileAccessError> check_file_locked(FileProbes& probes, std::string_view path);

// Whether a folder (a probe file can be created in it) or a file (it opens for writing) is
// writable; every failure is false. A missing path is not writable.
bool probe_directory_writable(FileProbes& probes, std::string_view path);

}  // namespace pelmor::windows
