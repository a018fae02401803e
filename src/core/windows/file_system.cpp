#include "core/windows/file_system.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/base/hex.hpp"
#include "core/base/random.hpp"

namespace pelmor::windows {
namespace {

constexpr std::uint32_t kErrorNotSupported = 50;
// ERROR_GEN_FAILURE: the system's random source refused.
constexpr std::uint32_t kErrorGenFailure = 31;

base::Result<void, WindowsError> not_supported() {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

}  // namespace

base::Result<std::unique_ptr<WritableFile>, WindowsError> FileSystem::open_for_overwrite(
    std::string_view) {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<std::unique_ptr<OpenFolder>, WindowsError> FileSystem::open_folder(
    std::string_view) {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<void, WindowsError> DeletableItem::move_into(OpenFolder&, std::string_view) {
  return not_supported();
}

base::Result<std::uint32_t, WindowsError> DeletableItem::link_count() {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<std::uint32_t, WindowsError> WritableFile::link_count() {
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

base::Result<std::unique_ptr<ReadableFile>, WindowsError> FileSystem::open_for_read(
    std::string_view, LinkMode) {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<void, WindowsError> FileSystem::replace_file(std::string_view,
                                                          std::span<const std::uint8_t>) {
  return not_supported();
}

bool is_single_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(name, [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || std::string_view("\\/:*?\"<>|").find(c) !=
                                                       std::string_view::npos;
  });
}

base::Result<std::string, WindowsError> temporary_name_beside(std::string_view path) {
  std::array<std::byte, 8> random{};
  if (!base::fill_random(random)) return base::Unexpected(windows_error(kErrorGenFailure));
  std::string name(path);
  name += '.';
  base::append_hex(name, random);
  name += ".tmp";
  return name;
}

base::Result<std::string, WindowsError> ReadableFile::final_path() {
  return base::Unexpected(windows_error(kErrorNotSupported));
}

base::Result<std::string, WindowsError> read_file(FileSystem& files, std::string_view path,
                                                  std::uint64_t max_bytes, LinkMode links) {
  auto file = files.open_for_read(path, links);
  if (!file) return base::Unexpected(file.error());
  return read_open_file(**file, max_bytes);
}

base::Result<std::string, WindowsError> read_open_file(ReadableFile& file,
                                                       std::uint64_t max_bytes) {
  const std::uint64_t size = file.size();
  if (size > max_bytes) return base::Unexpected(windows_error(kErrorFileTooLarge));
  std::string content;
  content.resize(static_cast<std::size_t>(size));
  std::uint64_t filled = 0;
  for (;;) {
    if (filled == content.size()) {
      // The file may have grown since it was opened: one more read tells.
      if (filled >= max_bytes) {
        std::uint8_t probe = 0;
        auto more = file.read_at(filled, std::span<std::uint8_t>(&probe, 1));
        if (!more) return base::Unexpected(more.error());
        if (*more != 0) return base::Unexpected(windows_error(kErrorFileTooLarge));
        return content;
      }
      content.resize(static_cast<std::size_t>(
          std::min<std::uint64_t>(max_bytes, std::max<std::uint64_t>(filled * 2, 4096))));
    }
    auto read = file.read_at(
        filled, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(content.data()) + filled,
                                        content.size() - filled));
    if (!read) return base::Unexpected(read.error());
    if (*read == 0) {
      content.resize(static_cast<std::size_t>(filled));
      return content;
    }
    filled += *read;
  }
}

base::Result<std::string, WindowsError> read_file_prefix(FileSystem& files, std::string_view path,
                                                         std::size_t max_bytes, LinkMode links) {
  auto file = files.open_for_read(path, links);
  if (!file) return base::Unexpected(file.error());
  std::string content(static_cast<std::size_t>(
                          std::min<std::uint64_t>(max_bytes, (*file)->size())),
                      '\0');
  std::size_t filled = 0;
  while (filled < content.size()) {
    auto read = (*file)->read_at(
        filled, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(content.data()) + filled,
                                        content.size() - filled));
    if (!read) return base::Unexpected(read.error());
    if (*read == 0) break;
    filled += *read;
  }
  content.resize(filled);
  return content;
}

}  // namespace pelmor::windows
