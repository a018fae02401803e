#include "core/windows/file_versions.hpp"

#include <cstdio>

namespace pelmor::windows {

std::string version_string_block(VersionTranslation translation, std::string_view name) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%04x%04x", static_cast<unsigned>(translation.language),
                static_cast<unsigned>(translation.code_page));
  std::string block = "\\StringFileInfo\\";
  block += digits;
  block += '\\';
  block += name;
  return block;
}

}  // namespace pelmor::windows
