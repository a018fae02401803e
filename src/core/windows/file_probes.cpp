#include "core/windows/file_probes.hpp"

#include "core/log/log.hpp"

namespace pelmor::windows {
namespace {

constexpr std::string_view kTarget = "pelmor::core::windows::windows_fs";

bool is_separator(char c) { return c == '\\' || c == '/'; }

// UNC shares, \\?\ and \\.\ paths: anything that does not start at a drive letter.
bool has_non_drive_prefix(std::string_view path) {
  return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace

base::Result<void, FileAccessError> check_file_locked(FileProbes& probes, std::string_view path) {
  auto opened = probes.open_for_write(path);
  if (opened) return {};
  const std::string detail = opened.error().display();
  PELMOR_LOG_WARN(kTarget, "File access check failed for {}: {}", path, detail);
  return base::Unexpected(
      FileAccessError{opened.error(), "File is locked or inaccessible: " + detail});
}

bool probe_directory_writable(FileProbes& probes, std::string_view path) {
  if (has_non_drive_prefix(path)) {
    PELMOR_LOG_DEBUG(kTarget, "Detected network path {} while checking write permissions", path);
  }
  if (probes.is_directory(path)) return probes.create_probe_file(path).has_value();
  return probes.open_for_write(path).has_value();
}

}  // namespace pelmor::windows
