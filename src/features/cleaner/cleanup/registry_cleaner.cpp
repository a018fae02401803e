/*
 * Deletes registry keys and values found by a scan, after refusing those that lie in a protected
 * area or would take one with them. clean_registry_keys_batched judges each path with
 * protected_registry_prefix, groups the accepted findings by hive, and then passes them to
 * delete_whole_key or delete_value. Both helpers write into one shared outcome and return normally
 * on failure, so one bad finding does not stop the rest. The protection check works on its own
 * upper-case copy of the path, while the deletion uses a subkey cut from the original text.
 */
#include "features/cleaner/cleanup/registry_cleaner.hpp"

#include <cstdio>
#include <map>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"

namespace pelmor::cleaner {
namespace {

using windows::RegistryRoot;

constexpr std::string_view kRegistryCleanerTarget =
    "pelmor::features::cleaner::cleanup::registry_cleaner";

// Written in upper case with short hive names, because tested_form yields that form and the
// comparison is exact. The first match is the one reported, so HKLM\SYSTEM\CURRENTCONTROLSET
// stands before the wider HKLM\SYSTEM. An entry must not end in a backslash, as is_at_or_below
// looks for one right after the prefix.
constexpr std::string_view kProtectedPrefixes[] = {
    "HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION",
    "HKLM\\SYSTEM\\CURRENTCONTROLSET",
    "HKLM\\SOFTWARE\\CLASSES",
    "HKCU\\SOFTWARE\\MICROSOFT\\WINDOWS",
    "HKLM\\SECURITY",
    "HKLM\\SAM",
    "HKLM\\SYSTEM",
    "HKLM\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION",
    "HKLM\\BCD",
    "HKLM\\HARDWARE",
};

// Repeated backslashes as one, none at the end.
std::string collapsed(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// The upper-case form the prefixes are tested against.
std::string tested_form(std::string_view path) {
  std::string text = base::to_simple_uppercase(collapsed(path));
  const std::size_t bar = text.find('\\');
  std::string hive = text.substr(0, bar);
  // `rest` keeps its leading backslash, so it can be joined straight onto a hive or a longer
  // prefix. "HKEY_LOCAL_MACHINE\Software\\Foo\" splits into "HKEY_LOCAL_MACHINE" and
  // "\SOFTWARE\FOO" and ends as "HKLM\SOFTWARE\FOO". A hive that does not parse stays as it is, in
  // upper case.
  std::string rest = bar == std::string::npos ? std::string() : text.substr(bar);
  if (const auto root = windows::parse_registry_root(hive)) {
    hive = std::string(windows::registry_root_short_name(*root));
  }
  if (hive == "HKU" && !rest.empty()) {
    // The user's own name (a SID, .DEFAULT) goes; what is below it is a current user's tree.
    const std::size_t next = rest.find('\\', 1);
    // The search starts at 1 to step over the backslash that `rest` begins with.
    // "HKU\S-1-5-18\SOFTWARE\FOO" becomes "HKCU\SOFTWARE\FOO", and "HKU\S-1-5-18" alone becomes
    // plain "HKCU".
    return "HKCU" + (next == std::string::npos ? std::string() : rest.substr(next));
  }
  if (hive == "HKCR") return "HKLM\\SOFTWARE\\CLASSES" + rest;
  return hive + rest;
}

// Matches on whole names: "HKLM\SAM\X" is below "HKLM\SAM", but "HKLM\SAMPLE" is not, since no
// backslash follows the prefix there.
bool is_at_or_below(std::string_view path, std::string_view prefix) {
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() &&
                            path[prefix.size()] == '\\');
}

// The text needs 11 characters with its terminator, so 16 is enough: code 5 gives "0x00000005".
std::string status_text(const windows::WindowsError& error) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(error.code()));
  return text;
}

// Tells a key or value that is already absent from one that could not be deleted, so that the
// callers can list it under `not_found` and not under `failed`.
bool gone(const windows::WindowsError& error) {
  const std::uint32_t code = error.win32_code();
  return code == windows::kErrorFileNotFound || code == windows::kErrorPathNotFound;
}

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// A finding that passed the checks and waits for its deletion. `index` is its position in the
// caller's list, which is how the outcome refers back to it; `subkey` is the path below the hive,
// without the hive name.
struct Accepted {
  std::size_t index;
  std::string subkey;
};

void delete_whole_key(windows::Registry& registry, RegistryRoot root, const RegistryKeyResult& key,
                      const Accepted& accepted, RegistryCleanupOutcome& outcome) {
  PELMOR_LOG_TRACE(kRegistryCleanerTarget, "Deleting full registry key",
                   log::field("path", key.path));
  const std::string& subkey = accepted.subkey;
  // An empty subkey would stand for the root of the hive itself, and a tree deletion there would
  // reach everything in it. This is tested again here, next to the deletion, whatever the earlier
  // checks decided.
  if (is_blank(subkey)) {
    PELMOR_LOG_WARN(kRegistryCleanerTarget, "Refusing to delete empty registry subkey path");
    outcome.failed.push_back(key.path);
    return;
  }
  auto deleted = registry.delete_tree(root, subkey);
  if (deleted) {
    PELMOR_LOG_DEBUG(kRegistryCleanerTarget, "Successfully deleted registry key tree",
                     log::field("subkey", subkey));
    add_saturating(outcome.keys_deleted, 1);
    outcome.removed.push_back(accepted.index);
    return;
  }
  if (gone(deleted.error())) {
    // Nothing was deleted, so nothing is counted as deleted.
    PELMOR_LOG_DEBUG(kRegistryCleanerTarget, "Registry key not found", log::field("subkey", subkey));
    outcome.not_found.push_back(accepted.index);
    return;
  }
  // Deleting a tree needs the rights to list and read the key besides deleting it, so a denied
  // tree may still yield to a plain delete. Windows refuses the plain delete for a key that still
  // has subkeys, so this cannot remove half a tree. If the second try fails for whatever reason,
  // the path goes to `failed`.
  if (deleted.error().win32_code() == windows::kErrorAccessDenied) {
    PELMOR_LOG_TRACE(kRegistryCleanerTarget, "RegDeleteTreeW failed, attempting direct key delete",
                     log::field("subkey", subkey),
                     log::field("status", status_text(deleted.error())));
    if (registry.delete_key(root, subkey)) {
      PELMOR_LOG_DEBUG(kRegistryCleanerTarget, "Successfully deleted registry key",
                       log::field("subkey", subkey));
      add_saturating(outcome.keys_deleted, 1);
      outcome.removed.push_back(accepted.index);
    } else {
      PELMOR_LOG_WARN(kRegistryCleanerTarget, "Failed to delete registry key",
                      log::field("subkey", subkey));
      outcome.failed.push_back(key.path);
    }
    return;
  }
  PELMOR_LOG_WARN(kRegistryCleanerTarget, "Failed to delete registry key tree",
                  log::field("subkey", subkey), log::field("status", status_text(deleted.error())));
  outcome.failed.push_back(key.path);
}

// The caller must have checked that `subkey_or_value` is set, since it is read here without a
// test. The key is opened with the set-value right alone, which is what Windows asks for to delete
// a value. The key itself stays, even when this was its last value.
void delete_value(windows::Registry& registry, RegistryRoot root, const RegistryKeyResult& key,
                  const Accepted& accepted, RegistryCleanupOutcome& outcome) {
  const std::string& value = *key.subkey_or_value;
  PELMOR_LOG_TRACE(kRegistryCleanerTarget, "Deleting registry subkey/value",
                   log::field("path", key.path), log::field("subkey_or_value", value));
  const std::string& subkey = accepted.subkey;
  auto opened = registry.open_key(root, subkey, windows::RegistryAccess::set_value);
  if (!opened) {
    PELMOR_LOG_WARN(kRegistryCleanerTarget, "Failed to open registry key for value deletion",
                    log::field("subkey", subkey), log::field("value", value));
    outcome.failed.push_back(key.path + "|" + value);
    return;
  }
  auto deleted = opened->delete_value(value);
  if (!deleted && gone(deleted.error())) {
    PELMOR_LOG_DEBUG(kRegistryCleanerTarget, "Registry value not found", log::field("subkey", subkey),
                     log::field("value", value));
    outcome.not_found.push_back(accepted.index);
    return;
  }
  if (deleted) {
    PELMOR_LOG_DEBUG(kRegistryCleanerTarget, "Successfully deleted registry value", log::field("subkey", subkey),
                     log::field("value", value));
    add_saturating(outcome.values_deleted, 1);
    outcome.removed.push_back(accepted.index);
    return;
  }
  PELMOR_LOG_WARN(kRegistryCleanerTarget, "Failed to delete registry value",
                  log::field("subkey", subkey), log::field("value", value));
  outcome.failed.push_back(key.path + "|" + value);
}

}  // namespace

std::string protected_registry_prefix(std::string_view path, bool is_full_key) {
  const std::string tested = tested_form(path);
  const std::string_view hive = std::string_view(tested).substr(0, tested.find('\\'));
  if (hive == "HKCC") return "HKCC";
  for (std::string_view prefix : kProtectedPrefixes) {
    if (is_at_or_below(tested, prefix)) return std::string(prefix);
  }
  // The loop above asks whether the path lies in a protected area; the one below swaps the
  // arguments and asks whether a protected area lies in the path. The second question matters for
  // whole keys alone: deleting one value of HKLM\SOFTWARE leaves the keys below it untouched,
  // while deleting the key would take them along.
  if (!is_full_key) return "";
  for (std::string_view prefix : kProtectedPrefixes) {
    if (is_at_or_below(prefix, tested)) return std::string(prefix);
  }
  // Fewer than two names below the hive: a hive's own top keys (Software, SYSTEM) hold every
  // program's settings.
  std::size_t names = 0;
  // Each backslash in the tested form stands before one name below the hive. "HKCU\CONSOLE" has 1
  // and is refused, "HKCU\SOFTWARE\FOO" has 2 and goes through.
  for (char c : tested) names += c == '\\' ? 1 : 0;
  if (names < 2) return std::string(hive);
  return "";
}

RegistryCleanupOutcome clean_registry_keys_batched(windows::Registry& registry,
                                                   const std::vector<RegistryKeyResult>& keys) {
  RegistryCleanupOutcome outcome;
  if (keys.empty()) return outcome;
  PELMOR_LOG_INFO(kRegistryCleanerTarget, "Starting batched registry cleaning operation",
                  log::field("key_count", keys.size()));
  // Deletions run hive by hive, in input order within a hive. The positions in `removed` and
  // `not_found` therefore need not ascend, and paths refused in this first loop stand in `failed`
  // ahead of those whose deletion fails later.
  std::map<RegistryRoot, std::vector<Accepted>> by_hive;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const RegistryKeyResult& key = keys[i];
    if (const std::string prefix = protected_registry_prefix(key.path, key.is_full_key);
        !prefix.empty()) {
      PELMOR_LOG_WARN(kRegistryCleanerTarget,
                      "Blocked deletion of critical registry path or its subkey",
                      log::field("path", key.path), log::field("protected_path", prefix));
      PELMOR_LOG_WARN(kRegistryCleanerTarget, "Skipping deletion of protected registry path",
                      log::field("path", key.path));
      outcome.failed.push_back(key.path);
      continue;
    }
    const std::size_t bar = key.path.find('\\');
    const std::string hive = key.path.substr(0, bar);
    const std::optional<RegistryRoot> root = parse_registry_hive(hive);
    if (!root) {
      PELMOR_LOG_WARN(kRegistryCleanerTarget, "Unknown registry hive", log::field("hive", hive));
      outcome.failed.push_back(key.path);
      continue;
    }
    // The key path in the form the record of findings compared it in.
    std::string subkey = bar == std::string::npos
                             ? std::string()
                             : registry_subkey_form(std::string_view(key.path).substr(bar + 1));
    by_hive[*root].push_back({i, std::move(subkey)});
  }
  for (const auto& [root, accepted] : by_hive) {
    PELMOR_LOG_DEBUG(kRegistryCleanerTarget, "Processing registry deletions for hive",
                     log::field("hive", windows::registry_root_short_name(root)),
                     log::field("count", accepted.size()));
    for (const Accepted& finding : accepted) {
      const RegistryKeyResult& key = keys[finding.index];
      if (key.is_full_key) {
        delete_whole_key(registry, root, key, finding, outcome);
      } else if (key.subkey_or_value) {
        delete_value(registry, root, key, finding, outcome);
      }
    }
  }
  PELMOR_LOG_INFO(kRegistryCleanerTarget, "Finished batched registry cleaning operation",
                  log::field("keys_deleted", outcome.keys_deleted),
                  log::field("values_deleted", outcome.values_deleted),
                  log::field("not_found", outcome.not_found.size()),
                  log::field("failed_count", outcome.failed.size()));
  return outcome;
}

}  // namespace pelmor::cleaner
