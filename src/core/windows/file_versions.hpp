#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// One entry of a version resource's \VarFileInfo\Translation table.
struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t code_page = 0;
  friend bool operator==(const VersionTranslation&, const VersionTranslation&) = default;
};

// "\StringFileInfo\040904b0\CompanyName": the language and the code page as four lower-case
// hexadecimal digits each, then the string's name.
std::string version_string_block(VersionTranslation translation, std::string_view name);

// A file's version resource as GetFileVersionInfoW read it.
class VersionResource {
 public:
  virtual ~VersionResource() = default;
  // The first entry of \VarFileInfo\Translation; nothing when the query fails or yields fewer
  // than 4 bytes.
  virtual std::optional<VersionTranslation> first_translation() const = 0;
  // VerQueryValueW of version_string_block(translation, name): the text up to its first NUL
  // (converted with U+FFFD for bad UTF-16); empty when the query fails or the value is empty.
  virtual std::string query_string(VersionTranslation translation, std::string_view name) const = 0;
};

// Version resources of executable files (GetFileVersionInfoSizeW, GetFileVersionInfoW,
// VerQueryValueW).
class FileVersions {
 public:
  virtual ~FileVersions() = default;
  // The resource, or null when GetFileVersionInfoSizeW gives 0 (no resource, or no such file). A
  // failed GetFileVersionInfoW is its Windows error.
  virtual base::Result<std::unique_ptr<VersionResource>, WindowsError> read_version_resource(
      std::string_view path) = 0;
};

}  // namespace pelmor::windows
