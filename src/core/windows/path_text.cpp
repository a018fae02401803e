#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

bool is_any_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_verbatim(PathPrefixKind kind) {
  return kind == PathPrefixKind::kVerbatim || kind == PathPrefixKind::kVerbatimDisk ||
         kind == PathPrefixKind::kVerbatimUnc;
}

// Where the next separator of `path` lies from `from` on (its size when there is none).
std::size_t next_separator(std::string_view path, std::size_t from, bool verbatim) {
  for (std::size_t i = from; i < path.size(); ++i) {
    if (path[i] == '\\' || (!verbatim && path[i] == '/')) return i;
  }
  return path.size();
}

// "server\share" from `from` on: the end of the share name.
std::size_t end_of_share(std::string_view path, std::size_t from, bool verbatim) {
  const std::size_t server_end = next_separator(path, from, verbatim);
  if (server_end == path.size()) return server_end;
  return next_separator(path, server_end + 1, verbatim);
}

struct Located {
  PathComponent component;
  std::size_t offset;  // of its text in the path
};

std::vector<Located> located_components(std::string_view path) {
  std::vector<Located> out;
  const PathPrefix prefix = path_prefix(path);
  const bool verbatim = is_verbatim(prefix.kind);
  auto separator = [verbatim](char c) { return c == '\\' || (!verbatim && c == '/'); };
  std::size_t at = prefix.text.size();
  if (!prefix.text.empty()) out.push_back({{PathComponentKind::kPrefix, prefix.text}, 0});
  bool rooted = false;
  if (at < path.size() && separator(path[at])) {
    out.push_back({{PathComponentKind::kRoot, path.substr(at, 1)}, at});
    rooted = true;
    ++at;
  }
  bool first = true;
  while (at < path.size()) {
    if (separator(path[at])) {
      ++at;
      continue;
    }
    const std::size_t end = next_separator(path, at, verbatim);
    const std::string_view name = path.substr(at, end - at);
    if (name == ".") {
      // A leading "." of a relative path, and every one of a verbatim path, stays.
      if (verbatim || (first && !rooted && prefix.text.empty())) {
        out.push_back({{PathComponentKind::kCurrent, name}, at});
      }
    } else if (name == "..") {
      out.push_back({{PathComponentKind::kParent, name}, at});
    } else {
      out.push_back({{PathComponentKind::kNormal, name}, at});
    }
    first = false;
    at = end;
  }
  return out;
}

// The end of the part that a parent keeps however far up it goes: prefix and root.
std::size_t end_of_root(const std::vector<Located>& components) {
  std::size_t end = 0;
  for (const Located& item : components) {
    if (item.component.kind != PathComponentKind::kPrefix &&
        item.component.kind != PathComponentKind::kRoot) {
      break;
    }
    end = item.offset + item.component.text.size();
  }
  return end;
}

}  // namespace

PathPrefix path_prefix(std::string_view path) {
  if (path.starts_with("\\\\?\\")) {
    const std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      return {PathPrefixKind::kVerbatimUnc, path.substr(0, end_of_share(path, 8, true))};
    }
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') {
      return {PathPrefixKind::kVerbatimDisk, path.substr(0, 6)};
    }
    return {PathPrefixKind::kVerbatim, path.substr(0, next_separator(path, 4, true))};
  }
  if (path.size() >= 4 && is_any_separator(path[0]) && is_any_separator(path[1]) &&
      path[2] == '.' && is_any_separator(path[3])) {
    return {PathPrefixKind::kDevice, path.substr(0, next_separator(path, 4, false))};
  }
  if (path.size() >= 2 && is_any_separator(path[0]) && is_any_separator(path[1])) {
    return {PathPrefixKind::kUnc, path.substr(0, end_of_share(path, 2, false))};
  }
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    return {PathPrefixKind::kDisk, path.substr(0, 2)};
  }
  return {};
}

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> out;
  for (const Located& item : located_components(path)) out.push_back(item.component);
  return out;
}

bool path_has_root(std::string_view path) {
  const PathPrefix prefix = path_prefix(path);
  if (prefix.kind != PathPrefixKind::kNone && prefix.kind != PathPrefixKind::kDisk &&
      prefix.kind != PathPrefixKind::kVerbatimDisk) {
    return true;
  }
  const std::size_t at = prefix.text.size();
  return at < path.size() && (path[at] == '\\' || (!is_verbatim(prefix.kind) && path[at] == '/'));
}

bool path_is_absolute(std::string_view path) {
  const PathPrefix prefix = path_prefix(path);
  if (prefix.kind == PathPrefixKind::kNone) return false;
  if (prefix.kind == PathPrefixKind::kDisk) return path_has_root(path);
  return true;
}

std::string path_join(std::string_view base, std::string_view more) {
  if (path_is_absolute(more) || path_prefix(more).kind != PathPrefixKind::kNone) {
    return std::string(more);
  }
  if (path_has_root(more)) return std::string(path_prefix(base).text) + std::string(more);
  std::string out(base);
  const PathPrefix prefix = path_prefix(base);
  const bool bare_disk = prefix.kind == PathPrefixKind::kDisk && base.size() == 2;
  if (!out.empty() && !is_any_separator(out.back()) && !bare_disk) out += '\\';
  out += more;
  return out;
}

std::optional<std::string_view> path_parent(std::string_view path) {
  const std::vector<Located> components = located_components(path);
  if (components.empty()) return std::nullopt;
  const Located& last = components.back();
  if (last.component.kind == PathComponentKind::kPrefix ||
      last.component.kind == PathComponentKind::kRoot) {
    return std::nullopt;
  }
  const std::size_t keep = end_of_root(components);
  std::size_t cut = last.offset;
  const bool verbatim = is_verbatim(path_prefix(path).kind);
  while (cut > keep && (path[cut - 1] == '\\' || (!verbatim && path[cut - 1] == '/'))) --cut;
  return path.substr(0, cut);
}

// The last component of path_components when it is a name, found from the end without listing
// the others: the names are read backwards, passing over the "." that the listing drops.
std::optional<std::string_view> path_file_name(std::string_view path) {
  const PathPrefix prefix = path_prefix(path);
  const bool verbatim = is_verbatim(prefix.kind);
  const auto separator = [verbatim](char c) { return c == '\\' || (!verbatim && c == '/'); };
  const std::size_t begin = prefix.text.size();
  const bool rooted = begin < path.size() && separator(path[begin]);
  std::size_t end = path.size();
  for (;;) {
    while (end > begin && separator(path[end - 1])) --end;
    if (end == begin) return std::nullopt;
    std::size_t start = end;
    while (start > begin && !separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start, end - start);
    if (name == "..") return std::nullopt;
    if (name != ".") return name;
    // A "." stays only in a verbatim path, or as the first name of a plain relative path.
    std::size_t before = begin;
    while (before < start && separator(path[before])) ++before;
    if (verbatim || (before == start && !rooted && prefix.text.empty())) return std::nullopt;
    end = start;
  }
}

namespace {

// The last "." of a name that splits it into stem and extension.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

}  // namespace

std::optional<std::string_view> path_stem(std::string_view path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  const auto dot = extension_dot(*name);
  return dot ? name->substr(0, *dot) : *name;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  const auto dot = extension_dot(*name);
  if (!dot) return std::nullopt;
  return name->substr(*dot + 1);
}

std::string path_with_extension(std::string_view path, std::string_view extension) {
  const std::optional<std::string_view> last = path_file_name(path);
  if (!last) return std::string(path);
  const std::string_view name = *last;
  const auto offset = static_cast<std::size_t>(name.data() - path.data());
  const auto dot = extension_dot(name);
  std::string out(path.substr(0, offset + (dot ? *dot : name.size())));
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

}  // namespace pelmor::windows
