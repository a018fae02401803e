/*
 * Keeps a record of what scans reported and answers whether a given path or registry finding is in
 * it. Recording, asking and forgetting build their keys with the same two helpers, so differences
 * of spelling that these level out don't hide a match. A change to a helper therefore changes all
 * three at once. One mutex guards both containers, and outside record the keys are built before it
 * is taken.
 */
#include "features/cleaner/scanner/scan_findings.hpp"

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/windows/registry.hpp"
#include "features/cleaner/scanner/exclusions.hpp"
#include "features/cleaner/scanner/registry_scanner.hpp"

namespace pelmor::cleaner {
namespace {

std::string item_key(const std::filesystem::path& path) {
  return path_match_key(scan_path_text(path));
}

// The hive's short name and the key path as it is deleted, without case, then "*" for the whole
// key or "=" and the value name; a value finding without a name is kept as "-", which names no
// value.
std::string registry_key(const RegistryKeyResult& finding) {
  const std::size_t bar = finding.path.find('\\');
  std::string key = base::case_fold(finding.path.substr(0, bar));
  if (auto root = windows::parse_registry_root(key)) {
    key = std::string(windows::registry_root_short_name(*root));
  }
  if (bar != std::string::npos) {
    key += '\\';
    key += base::case_fold(registry_subkey_form(std::string_view(finding.path).substr(bar + 1)));
  }
  // The line break parts the path from the marker. Without it, value "B*" of key "A" and the whole
  // key "A=B" would both end in "A=B*".
  key += '\n';
  if (finding.is_full_key) return key + "*";
  if (!finding.subkey_or_value) return key + "-";
  // The value name goes in exactly as given, with its case, unlike the path before it.
  return key + "=" + *finding.subkey_or_value;
}

}  // namespace

std::string registry_subkey_form(std::string_view subkey) {
  std::string form;
  form.reserve(subkey.size());
  for (char c : subkey) {
    // Skipping a backslash at the start or after another leaves at most one at the end, which the
    // pop below removes: "\A\\B\" becomes "A\B".
    if (c == '\\' && (form.empty() || form.back() == '\\')) continue;
    form += c;
  }
  if (!form.empty() && form.back() == '\\') form.pop_back();
  return form;
}

std::string scan_path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  const std::string_view bytes(reinterpret_cast<const char*>(text.data()), text.size());
  if (base::is_valid_utf8(bytes)) return std::string(bytes);
  // The trip through UTF-16 is made only for invalid text; valid text is returned byte for byte.
  return base::utf16_to_utf8_lossy(base::utf8_to_utf16_lossy(bytes));
}

bool is_built_in_rule(const BuiltInRules& rules, const CleanupEntry& entry) {
  const std::optional<CleanupEntry> rule = rules.find(entry.name);
  // The name is compared again, so the answer doesn't depend on how loosely `find` matches names.
  // An entry with a known name but one altered file key is not built in.
  return rule && rule->name == entry.name && rule->file_keys == entry.file_keys &&
         rule->reg_keys == entry.reg_keys && rule->exclude_keys == entry.exclude_keys;
}

void ScanFindings::record(const CleanupScanResult& result) {
  // Held for the whole result, so another thread sees all of a scan's findings or none.
  std::lock_guard lock(mutex_);
  for (const ScanResult& item : result.items) {
    // A later scan replaces the kind and size: an item reported with 10 bytes and then 20 is kept
    // with 20.
    items_.insert_or_assign(item_key(item.path), ReportedItem{item.is_directory, item.size});
  }
  for (const RegistryKeyResult& finding : result.registry_keys) {
    registry_findings_.insert(registry_key(finding));
  }
}

bool ScanFindings::has_item(const std::filesystem::path& path, bool is_directory) const {
  // Takes no lock itself: reported_size does, and std::mutex must not be locked twice by one
  // thread.
  return reported_size(path, is_directory).has_value();
}

std::optional<std::uint64_t> ScanFindings::reported_size(const std::filesystem::path& path,
                                                         bool is_directory) const {
  const std::string key = item_key(path);
  std::lock_guard lock(mutex_);
  const auto found = items_.find(key);
  // A path recorded as a file doesn't answer for a folder, nor the reverse.
  if (found == items_.end() || found->second.is_directory != is_directory) return std::nullopt;
  return found->second.size;
}

bool ScanFindings::has_registry_finding(const RegistryKeyResult& finding) const {
  const std::string key = registry_key(finding);
  std::lock_guard lock(mutex_);
  return registry_findings_.contains(key);
}

void ScanFindings::forget_item(const std::filesystem::path& path) {
  const std::string key = item_key(path);
  std::lock_guard lock(mutex_);
  // Removes this one path, whichever kind it was recorded as; items recorded below a folder stay.
  // An unknown path is no error.
  items_.erase(key);
}

void ScanFindings::forget_registry_finding(const RegistryKeyResult& finding) {
  const std::string key = registry_key(finding);
  std::lock_guard lock(mutex_);
  registry_findings_.erase(key);
}

std::shared_ptr<ScanFindings> scan_findings_of(commands::ManagedState& state) {
  if (auto record = state.get<ScanFindings>()) return record;
  // The new object isn't returned directly: if two threads get here together, each could otherwise
  // record into its own.
  state.manage<ScanFindings>(std::make_shared<ScanFindings>());
  // Another thread may have registered first; its record is the one.
  return state.get<ScanFindings>();
}

}  // namespace pelmor::cleaner
