#include "core/windows/file_system.hpp"

namespace pelmor::windows {
namespace {

constexpr std::uint32_t kErrorNotSupported = 50;

base::Result<void, WindowsError> not_supported() {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

}  // namespace

base::Result<std::unique_ptr<WritableFile>, WindowsError> FileSystem::open_for_overwrite(
    std::string_view) {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<void, WindowsError> FileSystem::rename_no_replace(std::string_view, std::string_view) {
  return not_supported();
}

base::Result<std::string, WindowsError> FileSystem::resolved_path(std::string_view) {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<void, WindowsError> FileSystem::create_directory(std::string_view) {
  return not_supported();
}

base::Result<void, WindowsError> FileSystem::set_attributes(std::string_view, std::uint32_t) {
  return not_supported();
}

base::Result<void, WindowsError> FileSystem::remove_directory(std::string_view) {
  return not_supported();
}

}  // namespace pelmor::windows
