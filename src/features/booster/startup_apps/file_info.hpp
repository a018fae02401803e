#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"

namespace pelmor::windows {
class Machine;
}

// The details of the program behind a startup entry: its version resource and creation time.
namespace pelmor::booster {

struct FileVersionInfo {
  std::string file_version;
  std::string company_name;
  std::string product_name;       // the file's stem when the resource has none
  std::string original_filename;  // the stem and ".exe" when the resource has none
  std::string legal_notice;
  std::optional<std::string> created;  // "%Y%m%d%H%M%S" in UTC; none before 1970
  friend bool operator==(const FileVersionInfo&, const FileVersionInfo&) = default;
};

// A FILETIME as "%Y%m%d%H%M%S" in UTC; nothing before 1970-01-01.
std::optional<std::string> format_creation_time(std::uint64_t filetime);

// The version strings of the first translation and the creation time. Errors: "Failed to read
// version info from {path}".
base::Result<FileVersionInfo, std::string> read_file_version_info(windows::Machine& machine,
                                                                  std::string_view path);

// The executable an application folder stands for: the folder itself, then its subfolders in
// install-candidate order; a name like the folder's first.
std::optional<std::string> find_executable_in_directory(windows::Machine& machine,
                                                        std::string_view folder);

// Details of a file, or of the executable of a folder. Errors: "File not found: {}", "No
// executable found in directory: {}", "Path is not a file: {}", or the reader's.
base::Result<FileVersionInfo, std::string> read_executable_details(windows::Machine& machine,
                                                                   std::string_view path);

// The manufacturer (company name, else the word after the first © of the legal notice, else the
// whole notice) and the install date ("YYYYMMDDhhmmss.000000+000", or "").
std::pair<std::string, std::string> derive_app_details(const FileVersionInfo& info);

}  // namespace pelmor::booster
