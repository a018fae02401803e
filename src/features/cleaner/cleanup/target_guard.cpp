/*
 * Decides from a path's text and folder flag whether a cleanup may touch it, and builds the list
 * of folders it must not remove. validate_cleanup_target first splits off the prefix and root, so
 * relative paths and bare roots are refused with their own messages. It then judges the canonical
 * form, where other spellings of a root or a protected folder come out the same.
 * validate_cleanup_items runs that check over the selected items and wraps them as one scan result
 * for the cleaner.
 */
#include "features/cleaner/cleanup/target_guard.hpp"

#include <utility>

#include "core/base/unicode.hpp"
#include "core/windows/destructive_paths.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"

namespace pelmor::cleaner {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
  return text;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where a path's prefix and root end, as Windows reads a path: "C:\", "\\server\share\",
// "\\.\device\", "\\?\C:\", "\\?\UNC\server\share\". Nothing for a path that is not absolute
// (a bare "\", a name, "C:Temp").
std::optional<std::size_t> rooted_prefix_end(std::string_view path) {
  // The end of the next component starting at `from`, under the separators a form allows.
  const auto component_end = [&](std::size_t from, bool backslash_only) {
    std::size_t i = from;
    while (i < path.size() && !(backslash_only ? path[i] == '\\' : is_separator(path[i]))) ++i;
    return i;
  };
  if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
    return 3;
  }
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return std::nullopt;
  if (path.size() >= 4 && path[2] == '?' && path[3] == '\\') {
    // Extended-length: nothing in it is rewritten, and only "\" separates.
    const std::string_view rest = path.substr(4);
    if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') {
      // With a root backslash the end lies just past it: "\\?\C:\Temp" gives 7. "\\?\C:" with
      // nothing behind the colon, or with another character there, gives 6.
      return rest.size() >= 3 && rest[2] == '\\' ? 7 : 6;
    }
    if (rest.size() >= 4 && base::ascii_lowered(rest.substr(0, 4)) == "unc\\") {
      // The server name starts at 8, after "\\?\" and "UNC\". For "\\?\UNC\srv\share\x" the server
      // ends at 11 and the share at 17, which is returned. The min keeps the next start inside the
      // text when no share follows the server.
      const std::size_t server_end = component_end(8, true);
      return component_end(std::min(server_end + 1, path.size()), true);
    }
    return component_end(4, true);
  }
  if (path.size() >= 4 && path[2] == '.' && path[3] == '\\') return component_end(4, false);
  // "\\server\share"; the share may be missing, and the prefix is the root by itself.
  const std::size_t server_end = component_end(2, false);
  return component_end(std::min(server_end + 1, path.size()), false);
}

// Whether anything but "." components and separators follows the prefix and root.
bool has_component_after(std::string_view path, std::size_t from) {
  std::size_t i = from;
  while (i < path.size()) {
    while (i < path.size() && is_separator(path[i])) ++i;
    const std::size_t start = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    const std::string_view component = path.substr(start, i - start);
    // ".." counts as a component here, so "C:\.." gets past this test. It is the is_path_root
    // check on the canonical form that catches such a path.
    if (!component.empty() && component != ".") return true;
  }
  return false;
}

core::DomainError refusal(std::string message) {
  return core::DomainError::cleaner(core::AppError::operation(std::move(message)));
}

}  // namespace

std::vector<std::string> protected_cleanup_directories(std::optional<std::string> system_drive) {
  // The drive loses its trailing separator because each suffix brings its own: "D:\" gives
  // "d:\windows" and not "d:\\windows".
  const std::string drive =
      system_drive ? std::string(without_trailing_separators(*system_drive)) : std::string("C:");
  std::vector<std::string> entries;
  for (std::string_view suffix :
       {"\\windows", "\\program files", "\\program files (x86)", "\\programdata", "\\users"}) {
    entries.push_back(base::ascii_lowered(drive + std::string(suffix)));
  }
  return entries;
}

std::vector<std::string> protected_cleanup_directories(std::optional<std::string> system_drive,
                                                       const windows::SystemFolders& folders) {
  std::vector<std::string> entries = protected_cleanup_directories(std::move(system_drive));
  for (const std::optional<std::string>* folder :
       {&folders.windows, &folders.program_files, &folders.program_files_x86, &folders.program_data,
        &folders.users, &folders.profiles_directory}) {
    if (*folder && !(*folder)->empty()) {
      // A folder can appear twice, once from `system_drive` and once from here. That changes
      // nothing, as the list is just searched for an equal entry.
      entries.push_back(base::ascii_lowered(std::string(without_trailing_separators(**folder))));
    }
  }
  return entries;
}

core::DomainResult<void> validate_cleanup_target(const ScanResult& target,
                                                 const std::vector<std::string>& protected_dirs) {
  const std::string text = scan_path_text(target.path);
  const std::optional<std::size_t> prefix_end = rooted_prefix_end(text);
  if (!prefix_end) {
    return base::Unexpected(refusal("Cleanup target must be an absolute path: " + text));
  }
  if (!has_component_after(text, *prefix_end)) {
    return base::Unexpected(refusal("Refusing to clean path root: " + text));
  }
  // Judged in the one form every destructive guard uses, so "\\?\C:\Windows", "C:/Windows/.",
  // "C:\Temp\..\Windows" and "C:\Windowſ" are the folder they name.
  auto canonical = windows::destructive_path_text(text);
  if (!canonical) {
    return base::Unexpected(
        refusal("Refusing to clean a path in a device or ambiguous form: " + text));
  }
  if (windows::is_path_root(*canonical)) {
    return base::Unexpected(refusal("Refusing to clean path root: " + text));
  }
  // The match is on the whole path, so a folder below a protected one, such as "C:\Windows\Temp",
  // is let through. The entries name folders, so a file target is not compared with them. Both
  // sides go through guard_key, which lets callers pass entries in another spelling.
  if (target.is_directory) {
    const std::string compared = windows::guard_key(*canonical);
    for (const std::string& entry : protected_dirs) {
      if (compared == windows::guard_key(entry)) {
        return base::Unexpected(refusal("Refusing to clean protected directory: " + text));
      }
    }
  }
  return {};
}

core::DomainResult<CleanupScanResult> validate_cleanup_items(
    std::vector<ScanResult> items, const std::vector<std::string>& protected_dirs) {
  std::vector<ScanResult> kept;
  std::uint64_t total = 0;
  for (ScanResult& item : items) {
    // An unselected item is dropped before the check, so its path cannot refuse the request, and
    // its size stays out of the sums.
    if (!item.selected) continue;
    if (auto checked = validate_cleanup_target(item, protected_dirs); !checked) {
      return base::Unexpected(std::move(checked.error()));
    }
    add_saturating(total, item.size);
    kept.push_back(std::move(item));
  }
  // Read before `kept` is moved into the result below. Because unselected items were left out, the
  // total and the selected total are the same figure. A request with nothing selected gives an
  // empty result with zeros and no error.
  const std::uint64_t count = kept.size();
  return CleanupScanResult{.entry_name = "Manual Cleanup",
                           .category = "Manual",
                           .high_level_category = "Manual",
                           .subcategory_name = std::nullopt,
                           .item_name = "Manual Items",
                           .warning_message = std::nullopt,
                           .requires_advanced_opt_in = false,
                           .items = std::move(kept),
                           .registry_keys = {},
                           .total_size = total,
                           .total_selected_size = total,
                           .total_selected_count = count};
}

}  // namespace pelmor::cleaner
