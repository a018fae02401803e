#include "features/cleaner/winapp/file_key.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kTarget = "pelmor::features::cleaner::winapp::parser";

// Every part between bars, empty ones included.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string join_from(const std::vector<std::string_view>& parts, std::size_t first) {
  std::string joined;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) joined.push_back('|');
    joined.append(parts[i]);
  }
  return joined;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<FileKeyInfo> parse_file_key(std::string_view value) {
  const std::vector<std::string_view> parts = split_at(value, '|');
  const std::string_view base_path = base::trim_white_space(parts[0]);
  if (base_path.empty()) {
    PELMOR_LOG_DEBUG(kTarget, "FileKey has empty base path", log::field("filekey", value));
    return std::nullopt;
  }
  FileKeyInfo info;
  info.base_path = std::string(base_path);
  if (parts.size() == 1 || base::trim_white_space(parts[1]).empty()) {
    info.file_patterns.emplace_back("*");
  } else {
    for (std::string_view piece : split_at(parts[1], ';')) {
      piece = base::trim_white_space(piece);
      if (!piece.empty()) info.file_patterns.emplace_back(piece);
    }
  }
  if (parts.size() > 2) {
    const std::string flags = base::to_full_uppercase(join_from(parts, 2));
    info.recurse = flags.find("RECURSE") != std::string::npos;
    PELMOR_LOG_TRACE(
        kTarget, "Parsed FileKey flags",
        log::field("flags_parts", fmt::format("{}", std::vector<std::string_view>(parts.begin() + 2,
                                                                                  parts.end()))),
        log::field("flags_combined", flags), log::field("recurse", info.recurse),
        log::field("remove_self", info.remove_self));
  }
  PELMOR_LOG_TRACE(kTarget, "Parsed FileKey info", log::field("base_path", info.base_path),
                   log::field("patterns", fmt::format("{}", info.file_patterns)),
                   log::field("recurse", info.recurse),
                   log::field("remove_self", info.remove_self));
  return info;
}

std::optional<ExcludeKeyInfo> parse_exclude_key(std::string_view value) {
  const std::vector<std::string_view> parts = split_at(value, '|');
  if (parts.size() < 2) {
    PELMOR_LOG_WARN(kTarget, "Invalid ExcludeKey format: insufficient parts",
                    log::field("excludekey", value));
    return std::nullopt;
  }
  const std::string kind = base::to_full_uppercase(parts[0]);
  ExcludeKeyInfo info;
  if (kind == "FILE") {
    info.exclude_type = ExcludeType::File;
  } else if (kind == "PATH") {
    info.exclude_type = ExcludeType::Path;
  } else if (kind == "REG") {
    info.exclude_type = ExcludeType::Registry;
  } else {
    PELMOR_LOG_WARN(kTarget, "Unknown ExcludeKey type, expected FILE, PATH, or REG",
                    log::field("excludekey", value), log::field("type_str", kind));
    return std::nullopt;
  }
  info.base_path = std::string(parts[1]);
  if (parts.size() > 2) info.pattern = join_from(parts, 2);
  PELMOR_LOG_TRACE(kTarget, "Parsed ExcludeKey",
                   log::field("exclude_type", exclude_type_name(info.exclude_type)),
                   log::field("base_path", info.base_path),
                   log::field("pattern", info.pattern ? *info.pattern : std::string("null")));
  return info;
}

std::string detect_file_path(std::string_view value) {
  const std::size_t bar = value.find('|');
  if (bar == std::string_view::npos) return std::string(value);
  std::string_view left = base::trim_white_space(value.substr(0, bar));
  std::string_view right = base::trim_white_space(value.substr(bar + 1));
  if (left.empty()) return std::string(right);
  if (right.empty()) return std::string(left);
  while (!left.empty() && is_separator(left.back())) left.remove_suffix(1);
  while (!right.empty() && is_separator(right.front())) right.remove_prefix(1);
  std::string path(left);
  path.push_back('\\');
  path.append(right);
  return path;
}

}  // namespace pelmor::cleaner
