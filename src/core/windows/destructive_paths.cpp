/*
 * Brings the many spellings of a Windows path into one form and decides whether its removal must
 * be refused. destructive_path judges the text, asks the file system for the full, long and
 * resolved forms, and returns the named path together with the place it resolves to.
 * protection_refusal then folds both into guard keys and compares them with lists that
 * add_protected filled. The comparisons are exact, so both sides must have gone through guard_key
 * and lost their trailing separators first.
 */
#include "core/windows/destructive_paths.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "core/base/unicode.hpp"

namespace pelmor::windows {
namespace {

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool starts_with_drive(std::string_view text) {
  return text.size() >= 2 && is_drive_letter(text[0]) && text[1] == ':';
}

bool is_ascii_unc(std::string_view text) {
  return text.size() >= 4 && base::equals_ascii_lowered(text.substr(0, 4), "unc\\");
}

// "\\server\share" with both names present, the server not "." or "?" (device forms).
bool is_share_form(std::string_view text) {
  if (!text.starts_with("\\\\")) return false;
  const std::size_t server_end = text.find('\\', 2);
  if (server_end == std::string_view::npos || server_end == 2) return false;
  const std::string_view server = text.substr(2, server_end - 2);
  if (server == "." || server == "?") return false;
  // With no further separator the share name runs to the end of the text. "\\srv\" has nothing
  // after its separator, so share_end equals server_end + 1 and the form is refused.
  const std::size_t share_end = std::min(text.find('\\', server_end + 1), text.size());
  return share_end > server_end + 1;
}

// Where the root ends: after "C:\" (3), or after "\\server\share" (no separator).
std::size_t root_end(std::string_view text) {
  if (starts_with_drive(text)) return std::min<std::size_t>(3, text.size());
  const std::size_t server_end = text.find('\\', 2);
  return std::min(text.find('\\', server_end + 1), text.size());
}

std::string trimmed_separators(std::string text) {
  while (!text.empty() && text.back() == '\\') {
    if (text.size() == 3 && starts_with_drive(text)) break;
    text.pop_back();
  }
  // A bare "C:" would mean the drive's current folder, so it is given its separator; "C:\x\\"
  // becomes "C:\x" and "C:\" comes back unchanged.
  if (text.size() == 2 && starts_with_drive(text)) text += '\\';
  return text;
}

std::string refusal(std::string_view why, std::string_view path) {
  return std::string(why) + ": " + std::string(path);
}

// A component Windows would read as another name, or that names no plain file.
std::optional<std::string_view> bad_component(std::string_view component) {
  // These pass because the caller drops or applies them itself; "." and ".." would otherwise fail
  // the trailing dot test below.
  if (component.empty() || component == "." || component == "..") return std::nullopt;
  if (component.back() == '.' || component.back() == ' ') {
    return "Refusing a name that ends in a dot or a space";
  }
  for (char c : component) {
    // A plain char may be signed, and the bytes of a non-ASCII UTF-8 name would then be negative
    // and count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
        c == '|') {
      return "Refusing a name with a stream, wildcard or control character";
    }
  }
  return std::nullopt;
}

// The parts are views into `key`, so the key must outlive them. The separator left over after a
// share root gives an empty part, which is skipped.
std::vector<std::string_view> components_after_root(std::string_view key) {
  std::vector<std::string_view> parts;
  std::string_view rest = key.substr(root_end(key));
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    if (end > 0) parts.push_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return parts;
}

bool listed(std::string_view key, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

std::string without_extended_prefix(std::string path) {
  if (!path.starts_with("\\\\?\\")) return path;
  const std::string_view rest = std::string_view(path).substr(4);
  if (is_ascii_unc(rest)) return "\\\\" + path.substr(8);
  if (starts_with_drive(rest)) return path.substr(4);
  // A volume form keeps its prefix, which is what makes destructive_path_text refuse it later.
  return path;
}

base::Result<std::string, std::string> destructive_path_text(std::string_view path) {
  std::string text(path);
  // Slashes go first, so that "//./x" and "//?/C:/x" meet the same prefix tests as their backslash
  // spellings.
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.starts_with("\\??\\") || text.starts_with("\\\\.\\") || text == "\\\\." ||
      text == "\\\\?") {
    return base::Unexpected(refusal("Refusing a device path", path));
  }
  if (text.starts_with("\\\\?\\")) {
    const std::string_view rest = std::string_view(text).substr(4);
    if (!starts_with_drive(rest) && !is_ascii_unc(rest)) {
      return base::Unexpected(refusal("Refusing a device or volume path", path));
    }
    text = without_extended_prefix(std::move(text));
    if (text.size() == 2) text += '\\';
  }
  // The separator matters: "C:x" is relative to the current folder of drive C and so names no
  // fixed file.
  const bool drive = starts_with_drive(text) && text.size() >= 3 && text[2] == '\\';
  if (!drive && !is_share_form(text)) {
    return base::Unexpected(refusal("Not an absolute path", path));
  }
  // The root, then the names with "." and ".." applied as GetFullPathNameW applies them (never
  // above the root) and empty ones dropped.
  std::string_view rest = std::string_view(text).substr(drive ? 3 : 2);
  // These are views into `text`, which must stay unchanged until the result is put together.
  // "C:\a\..\..\b" pushes "a", drops it, ignores the second ".." at the root and yields "C:\b".
  std::vector<std::string_view> names;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    // A name is judged before ".." can remove it, so "C:\a:b\..\c" is refused even though "a:b"
    // would not be in the result.
    if (auto bad = bad_component(name)) return base::Unexpected(refusal(*bad, path));
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // A share's server and share names are its root.
      if (names.size() > (drive ? 0u : 2u)) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string form = drive ? text.substr(0, 3) : std::string("\\\\");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) form += '\\';
    form += names[i];
  }
  // The share test above accepts "\\srv\.", but the loop drops the ".", which leaves a server
  // without a share.
  if (!drive && names.size() < 2) {
    return base::Unexpected(refusal("Not an absolute path", path));
  }
  return form;
}

bool DestructivePath::through_link() const { return guard_key(path) != guard_key(final_path); }

base::Result<DestructivePath, std::string> destructive_path(FileSystem& files,
                                                            std::string_view path) {
  auto text = destructive_path_text(path);
  if (!text) return base::Unexpected(std::move(text.error()));
  const auto failed = [&](const WindowsError& error) {
    const std::uint32_t code = error.win32_code();
    if (code == kErrorFileNotFound || code == kErrorPathNotFound) {
      return std::string(path) + ": not found";
    }
    return std::string(path) + ": " + error.display();
  };
  auto full = files.full_path(*text);
  if (!full) return base::Unexpected(failed(full.error()));
  // Judged again: "C:\x\..\y." comes out of the full form as "C:\y.".
  auto full_text = destructive_path_text(without_extended_prefix(std::move(*full)));
  if (!full_text) return base::Unexpected(std::move(full_text.error()));
  auto long_form = files.long_path(*full_text);
  if (!long_form) return base::Unexpected(failed(long_form.error()));
  DestructivePath target;
  target.path = trimmed_separators(without_extended_prefix(std::move(*long_form)));
  auto resolved = files.resolved_path(target.path);
  if (!resolved) return base::Unexpected(failed(resolved.error()));
  target.final_path = trimmed_separators(without_extended_prefix(std::move(*resolved)));
  // Used only as a test. A volume form has kept its prefix up to here and fails it.
  if (!destructive_path_text(target.final_path)) {
    return base::Unexpected(
        refusal("Refusing a path that lies on a volume without a drive letter", path));
  }
  return target;
}

std::string guard_key(std::string_view path) {
  std::string key = base::case_fold(path);
  std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

// The character after the prefix decides: "C:\WINDOWSOLD" starts with "C:\WINDOWS" but has "O" at
// index 10, so it is outside. A folder that ends in a separator needs no such test, and an empty
// folder holds nothing.
bool key_is_or_inside(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.back() == '\\' || path[folder.size()] == '\\';
}

bool is_path_root(std::string_view path) {
  std::string text = trimmed_separators(std::string(path));
  if (starts_with_drive(text)) return text.size() == 3;
  return is_share_form(text) && root_end(text) == text.size();
}

std::optional<std::string> protection_refusal(std::string_view path,
                                              const DestructiveProtection& protection) {
  const std::string key = trimmed_separators(guard_key(path));
  if (is_path_root(key)) return "a drive or share root";
  const std::vector<std::string_view> parts = components_after_root(key);
  // Only the first name below the root counts: "D:\RECYCLER\x" is refused here, "D:\old\RECYCLER"
  // is not.
  if (!parts.empty() && listed(parts.front(), kProtectedRootTrees)) {
    return "a protected system folder";
  }
  if (parts.size() == 1 && listed(parts.front(), kProtectedRootFiles)) {
    return "a protected system file";
  }
  for (const std::string& tree : protection.trees) {
    if (key_is_or_inside(key, tree)) return "a protected system folder";
  }
  for (const std::string& tree : protection.own_trees) {
    if (key_is_or_inside(key, tree)) return "the program's own files";
  }
  for (const std::string& folder : protection.folders) {
    if (key == folder) return "a profile folder";
  }
  // A folder that holds any of them would take it along.
  for (const auto* list : {&protection.trees, &protection.own_trees, &protection.folders}) {
    for (const std::string& entry : *list) {
      // The roles are reversed: with "C:\DATA\APP" listed, the key "C:\DATA" is refused because
      // the entry lies inside it.
      if (key_is_or_inside(entry, key)) return "a folder that holds a protected folder";
    }
  }
  return std::nullopt;
}

std::optional<std::string> protection_refusal(const DestructivePath& target,
                                              const DestructiveProtection& protection) {
  // The named path is asked first, so its reason wins; the final path catches an unprotected name
  // that links into a protected folder.
  if (auto refused = protection_refusal(target.path, protection)) return refused;
  return protection_refusal(target.final_path, protection);
}

// Dots and 8.3 names are left as they are, so `path` should be a full path in long form, or its
// key will not match a judged target.
void add_protected(std::vector<std::string>& list, std::string_view path) {
  if (path.empty()) return;
  std::string text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  text = trimmed_separators(without_extended_prefix(std::move(text)));
  if (text.empty()) return;
  std::string key = guard_key(text);
  // Compared after folding, so "C:/Windows/" and "c:\windows" give one entry.
  if (std::find(list.begin(), list.end(), key) == list.end()) list.push_back(std::move(key));
}

}  // namespace pelmor::windows
