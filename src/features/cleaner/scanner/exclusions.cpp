#include "features/cleaner/scanner/exclusions.hpp"

#include "core/base/thread_local.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kExclusionsTarget =
    "pelmor::features::cleaner::scanner::directory_scanner";

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_absolute(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return true;
  }
  return !path.empty() && is_separator(path[0]);
}

std::string join_path(std::string_view base, std::string_view child) {
  if (is_absolute(child)) return std::string(child);
  std::string out(base);
  if (!out.empty() && !is_separator(out.back())) out += '\\';
  out += child;
  return out;
}

// The next non-empty component from `at` on; `at` ends after it.
std::string_view next_component(std::string_view path, std::size_t& at) {
  while (at < path.size() && is_separator(path[at])) ++at;
  const std::size_t start = at;
  while (at < path.size() && !is_separator(path[at])) ++at;
  return path.substr(start, at - start);
}

// Two components compared without case; ASCII ones (most are) without decoding: the fold of an
// ASCII letter is its upper case.
bool same_component(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  for (; i < a.size() && i < b.size(); ++i) {
    const char x = a[i];
    const char y = b[i];
    if ((static_cast<unsigned char>(x) | static_cast<unsigned char>(y)) >= 0x80) break;
    if (base::ascii_upper(x) != base::ascii_upper(y)) return false;
  }
  if (i == a.size() && i == b.size()) return true;
  const auto ascii_from = [i](std::string_view text) {
    for (std::size_t at = i; at < text.size(); ++at) {
      if (static_cast<unsigned char>(text[at]) >= 0x80) return false;
    }
    return true;
  };
  // ASCII to the end of both and of unequal length: no fold makes them one name.
  if (ascii_from(a) && ascii_from(b)) return false;
  return base::equals_ignore_case(a, b);
}

// The path's fold into `out`: for an ASCII path its ASCII upper case, as the fold gives it.
void fold_path_into(std::string& out, std::string_view path) {
  out.resize(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      base::case_fold_into(out, path);
      return;
    }
    out[i] = base::ascii_upper(c);
  }
}

// Whether the FILE exclusions need asking: an ASCII path keeps its length when folded, so it
// can only be an excluded file of the same length (there are a few at most). Other paths are
// always asked.
bool may_name_an_excluded_file(std::string_view path, const ScanExclusions& exclusions) {
  unsigned char bits = 0;
  for (const char c : path) bits |= static_cast<unsigned char>(c);
  if (bits >= 0x80) return true;
  for (const std::string& file : exclusions.excluded_files) {
    if (file.size() == path.size()) return true;
  }
  return false;
}

// When `path` is `base` or lies below it (components compared without case), the rest of
// `path` after `base`'s components; nullopt otherwise.
std::optional<std::string_view> rest_below(std::string_view path, std::string_view base) {
  std::size_t at_path = 0;
  std::size_t at_base = 0;
  for (;;) {
    const std::string_view base_part = next_component(base, at_base);
    if (base_part.empty()) break;
    const std::string_view path_part = next_component(path, at_path);
    if (path_part.empty() || !same_component(base_part, path_part)) return std::nullopt;
  }
  while (at_path < path.size() && is_separator(path[at_path])) ++at_path;
  return path.substr(at_path);
}

}  // namespace

std::string path_match_key(std::string_view path) { return base::ascii_lowered(path); }

ScanExclusions build_scan_exclusions(const std::vector<ExcludeKeyInfo>& exclude_keys) {
  ScanExclusions exclusions;
  for (const ExcludeKeyInfo& key : exclude_keys) {
    switch (key.exclude_type) {
      case ExcludeType::File: {
        const std::string path =
            key.pattern ? join_path(key.base_path, *key.pattern) : key.base_path;
        exclusions.excluded_files.insert(base::case_fold(path));
        break;
      }
      case ExcludeType::Path: {
        std::string_view pattern = key.pattern ? std::string_view(*key.pattern) : "*";
        while (true) {
          const std::size_t end = std::min(pattern.find(';'), pattern.size());
          const std::string_view piece = base::trim_white_space(pattern.substr(0, end));
          if (!piece.empty()) {
            exclusions.path_rules.push_back({key.base_path, WildcardPattern(piece, true)});
          }
          if (end == pattern.size()) break;
          pattern.remove_prefix(end + 1);
        }
        break;
      }
      case ExcludeType::Registry:
        break;
    }
  }
  return exclusions;
}

bool is_scan_path_excluded(std::string_view path, const ScanExclusions& exclusions) {
  // Asked for every entry a walk meets: the folded text goes into one buffer per thread.
  static base::ThreadLocal<std::string> folded_paths;
  std::string& folded = folded_paths.get();
  if (!exclusions.excluded_files.empty() && may_name_an_excluded_file(path, exclusions) &&
      (fold_path_into(folded, path), exclusions.excluded_files.contains(folded))) {
    PELMOR_LOG_TRACE(kExclusionsTarget, "Path excluded by FILE rule", log::field("path", path));
    return true;
  }
  for (const PathExcludeRule& rule : exclusions.path_rules) {
    const std::optional<std::string_view> rest = rest_below(path, rule.base_path);
    if (rest && rule.expression.matches(*rest)) {
      PELMOR_LOG_TRACE(kExclusionsTarget, "Path excluded by PATH rule", log::field("path", path),
                       log::field("base", rule.base_path));
      return true;
    }
  }
  return false;
}

}  // namespace pelmor::cleaner
