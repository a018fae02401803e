#include "features/booster/startup_apps/file_info.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/file_versions.hpp"
#include "core/windows/machine.hpp"
#include "features/booster/startup_apps/utils.hpp"

namespace pelmor::booster {
namespace {

constexpr std::string_view kFileInfoTarget = "pelmor::features::booster::startup_apps";
constexpr std::uint64_t kUnixEpochFiletime = 116444736000000000ull;

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += name;
  return out;
}

std::string_view last_name_view(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const std::size_t slash = last_path_separator(path);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string last_name(std::string_view path) { return std::string(last_name_view(path)); }

std::string_view stem_view(std::string_view name) {
  if (name.empty() || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string stem_of_name(std::string_view name) { return std::string(stem_view(name)); }

bool has_exe_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 != 3) return false;
  return base::equals_ignore_case(name.substr(dot + 1), "exe");
}

bool subdirectory_order(const std::string& a, const std::string& b) {
  return compare_install_candidates(a, b);
}

bool executable_candidate_order(const std::string& a, const std::string& b,
                                const std::string& folder) {
  const std::string sa = base::to_simple_lowercase(stem_of_name(a));
  const std::string sb = base::to_simple_lowercase(stem_of_name(b));
  const auto matches = [&](const std::string& s) {
    return s == folder || folder.find(s) != std::string::npos ||
           s.find(folder) != std::string::npos;
  };
  const bool ma = matches(sa);
  const bool mb = matches(sb);
  if (ma != mb) return ma;
  return sa < sb;
}

}  // namespace

std::optional<std::string> format_creation_time(std::uint64_t filetime) {
  if (filetime < kUnixEpochFiletime) return std::nullopt;
  const std::int64_t seconds =
      static_cast<std::int64_t>((filetime - kUnixEpochFiletime) / 10000000);
  std::int64_t days = seconds / 86400;
  const std::int64_t of_day = seconds % 86400;
  // Civil date from days since 1970-01-01.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  char text[32];
  std::snprintf(text, sizeof text, "%04lld%02lld%02lld%02lld%02lld%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
  return std::string(text);
}

namespace {

// read_file_version_info with the file's creation time already read (nothing when its metadata
// could not be read).
base::Result<FileVersionInfo, std::string> read_version_info_created(
    windows::Machine& machine, std::string_view path, std::optional<std::uint64_t> created) {
  FileVersionInfo info;
  if (created) info.created = format_creation_time(*created);
  auto resource = machine.file_versions().read_version_resource(path);
  if (!resource) return base::Unexpected("Failed to read version info from " + std::string(path));
  if (*resource) {
    if (const auto translation = (*resource)->first_translation()) {
      info.company_name = (*resource)->query_string(*translation, "CompanyName");
      info.product_name = (*resource)->query_string(*translation, "ProductName");
      info.file_version = (*resource)->query_string(*translation, "FileVersion");
      info.original_filename = (*resource)->query_string(*translation, "OriginalFilename");
      info.legal_notice = (*resource)->query_string(*translation, "LegalCopyright");
    }
  }
  // Names the resource does not give come from the file's own name.
  if (info.product_name.empty() || info.original_filename.empty()) {
    const std::string_view stem = stem_view(last_name_view(path));
    if (info.product_name.empty()) info.product_name = stem;
    if (info.original_filename.empty() && !stem.empty()) {
      info.original_filename.reserve(stem.size() + 4);
      info.original_filename = stem;
      info.original_filename += ".exe";
    }
  }
  return info;
}

}  // namespace

base::Result<FileVersionInfo, std::string> read_file_version_info(windows::Machine& machine,
                                                                  std::string_view path) {
  std::optional<std::uint64_t> created;
  if (auto metadata = machine.file_system().metadata(path, windows::LinkMode::follow)) {
    created = metadata->created;
  }
  return read_version_info_created(machine, path, created);
}

std::optional<std::string> find_executable_in_directory(windows::Machine& machine,
                                                        std::string_view folder) {
  windows::FileSystem& files = machine.file_system();
  const std::string folder_name = base::to_simple_lowercase(last_name(folder));
  std::vector<std::string> candidates{std::string(folder)};
  if (auto entries = files.list_directory(folder)) {
    std::vector<std::string> subfolders;
    for (const windows::DirectoryEntry& entry : *entries) {
      if (entry.name_replaced) continue;
      const std::string path = join_path(folder, entry.name);
      auto metadata = files.metadata(path, windows::LinkMode::follow);
      if (metadata && metadata->is_directory()) subfolders.push_back(path);
    }
    std::stable_sort(subfolders.begin(), subfolders.end(), subdirectory_order);
    candidates.insert(candidates.end(), subfolders.begin(), subfolders.end());
  }
  for (const std::string& candidate : candidates) {
    auto entries = files.list_directory(candidate);
    if (!entries) continue;
    std::vector<std::string> executables;
    for (const windows::DirectoryEntry& entry : *entries) {
      if (entry.name_replaced || !has_exe_extension(entry.name)) continue;
      const std::string path = join_path(candidate, entry.name);
      auto metadata = files.metadata(path, windows::LinkMode::follow);
      if (metadata && !metadata->is_directory()) executables.push_back(path);
    }
    if (executables.empty()) continue;
    if (executables.size() > 1 && !folder_name.empty()) {
      std::stable_sort(executables.begin(), executables.end(),
                       [&](const std::string& a, const std::string& b) {
                         return executable_candidate_order(last_name(a), last_name(b), folder_name);
                       });
    }
    PELMOR_LOG_DEBUG(kFileInfoTarget, "Found executable in directory", log::field("dir", candidate),
                     log::field("exe", executables.front()));
    return executables.front();
  }
  PELMOR_LOG_DEBUG(kFileInfoTarget, "No executable files found in directory or subdirectories",
                   log::field("dir", std::string(folder)));
  return std::nullopt;
}

base::Result<FileVersionInfo, std::string> read_executable_details(windows::Machine& machine,
                                                                   std::string_view path) {
  auto metadata = machine.file_system().metadata(path, windows::LinkMode::follow);
  if (!metadata) return base::Unexpected("File not found: " + std::string(path));
  const bool folder = metadata->is_directory();
  std::string found_file;  // the executable standing for a folder
  std::string_view file = path;
  if (folder) {
    auto found = find_executable_in_directory(machine, path);
    if (!found) return base::Unexpected("No executable found in directory: " + std::string(path));
    found_file = std::move(*found);
    file = found_file;
  } else if ((metadata->attributes & 0x40) != 0) {  // a device
    return base::Unexpected("Path is not a file: " + std::string(path));
  }
  // A folder's executable has metadata of its own; a file's is the one read above.
  auto info = folder ? read_file_version_info(machine, file)
                     : read_version_info_created(machine, file, metadata->created);
  if (!info) return info;
  PELMOR_LOG_DEBUG(
      kFileInfoTarget, "Retrieved file version info", log::field("path", std::string(file)),
      log::field("product_name", info->product_name),
      log::field("company_name", info->company_name), log::field("version", info->file_version));
  return info;
}

std::pair<std::string, std::string> derive_app_details(const FileVersionInfo& info) {
  std::string manufacturer;
  if (!info.company_name.empty()) {
    manufacturer = info.company_name;
  } else if (!info.legal_notice.empty()) {
    manufacturer = info.legal_notice;
    constexpr std::string_view kCopyright = "\xC2\xA9";
    const std::size_t first = info.legal_notice.find(kCopyright);
    if (first != std::string::npos) {
      std::string_view piece =
          std::string_view(info.legal_notice).substr(first + kCopyright.size());
      piece = piece.substr(0, piece.find(kCopyright));
      piece = base::trim_white_space_start(piece);
      std::size_t end = 0;
      while (end < piece.size() && piece[end] != ' ' && piece[end] != '\t' && piece[end] != '\n' &&
             piece[end] != '\r') {
        ++end;
      }
      if (end > 0) manufacturer = std::string(piece.substr(0, end));
    }
  }
  std::string install_date;
  if (info.created) {
    install_date = info.created->size() < 14 ? *info.created : *info.created + ".000000+000";
  }
  return {std::move(manufacturer), std::move(install_date)};
}

}  // namespace pelmor::booster
