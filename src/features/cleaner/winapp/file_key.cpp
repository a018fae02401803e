#include "features/cleaner/winapp/file_key.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kFileKeyTarget = "pelmor::features::cleaner::winapp::parser";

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

// White space off both ends; most parts have none, which two byte tests show.
std::string_view trimmed_part(std::string_view text) {
  const auto plain = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x80;
  };
  if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
  return base::trim_white_space(text);
}

// Whether the fully upper-cased flags hold RECURSE. ASCII text upper-cases letter for letter, so
// the common case is a case-insensitive search without a copy.
bool contains_recurse(std::string_view flags) {
  constexpr std::string_view kRecurse = "RECURSE";
  if (std::ranges::any_of(flags, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return base::to_full_uppercase(flags).find(kRecurse) != std::string::npos;
  }
  for (std::size_t at = 0; at + kRecurse.size() <= flags.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; same && i < kRecurse.size(); ++i) {
      char c = flags[at + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == kRecurse[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::optional<FileKeyInfo> parse_file_key(std::string_view value) {
  // Parts: the base path, the patterns, and everything after the second bar as the flags (the
  // third and later parts joined by their bars again).
  const std::size_t first_bar = value.find('|');
  const std::string_view base_path = trimmed_part(value.substr(0, first_bar));
  if (base_path.empty()) {
    PELMOR_LOG_DEBUG(kFileKeyTarget, "FileKey has empty base path", log::field("filekey", value));
    return std::nullopt;
  }
  std::string_view patterns;
  std::optional<std::string_view> flags;
  if (first_bar != std::string_view::npos) {
    patterns = value.substr(first_bar + 1);
    if (const std::size_t second_bar = patterns.find('|'); second_bar != std::string_view::npos) {
      flags = patterns.substr(second_bar + 1);
      patterns = patterns.substr(0, second_bar);
    }
  }
  FileKeyInfo info;
  info.base_path = std::string(base_path);
  if (trimmed_part(patterns).empty()) {
    info.file_patterns.emplace_back("*");
  } else {
    info.file_patterns.reserve(
        static_cast<std::size_t>(std::ranges::count(patterns, ';')) + 1);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = patterns.find(';', start);
      const std::string_view piece = trimmed_part(patterns.substr(start, end - start));
      if (!piece.empty()) info.file_patterns.emplace_back(piece);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  if (flags) {
    info.recurse = contains_recurse(*flags);
    PELMOR_LOG_TRACE(kFileKeyTarget, "Parsed FileKey flags",
                     log::field("flags_parts", fmt::format("{}", split_at(*flags, '|'))),
                     log::field("flags_combined", base::to_full_uppercase(*flags)),
                     log::field("recurse", info.recurse),
                     log::field("remove_self", info.remove_self));
  }
  PELMOR_LOG_TRACE(kFileKeyTarget, "Parsed FileKey info", log::field("base_path", info.base_path),
                   log::field("patterns", fmt::format("{}", info.file_patterns)),
                   log::field("recurse", info.recurse),
                   log::field("remove_self", info.remove_self));
  return info;
}

std::optional<ExcludeKeyInfo> parse_exclude_key(std::string_view value) {
  const std::vector<std::string_view> parts = split_at(value, '|');
  if (parts.size() < 2) {
    PELMOR_LOG_WARN(kFileKeyTarget, "Invalid ExcludeKey format: insufficient parts",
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
    PELMOR_LOG_WARN(kFileKeyTarget, "Unknown ExcludeKey type, expected FILE, PATH, or REG",
                    log::field("excludekey", value), log::field("type_str", kind));
    return std::nullopt;
  }
  info.base_path = std::string(parts[1]);
  if (parts.size() > 2) info.pattern = join_from(parts, 2);
  PELMOR_LOG_TRACE(kFileKeyTarget, "Parsed ExcludeKey",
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
