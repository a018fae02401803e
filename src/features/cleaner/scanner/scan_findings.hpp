#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "commands/managed_state.hpp"
#include "features/cleaner/scanner/models.hpp"
#include "features/cleaner/winapp/models.hpp"

// What the scans of this process reported. The cleanup deletes nothing else: results come back
// from the front end, which may send any path, and the program runs elevated.
namespace pelmor::cleaner {

// A path's text as UTF-8, each invalid sequence made U+FFFD.
std::string scan_path_text(const std::filesystem::path& path);

// A registry key path below its hive in the one form the cleanup deletes it in and the record of
// findings compares it in: repeated backslashes as one, none at either end. A '/' is part of a
// key's name, as the registry has it, never a separator.
std::string registry_subkey_form(std::string_view subkey);

// The built-in rules as this process prepares them, looked up by their names.
class BuiltInRules {
 public:
  virtual ~BuiltInRules() = default;
  virtual std::optional<CleanupEntry> find(std::string_view name) const = 0;
};

// Whether `entry` is the built-in rule of its name as `rules` has it: the same name, file keys,
// RegKeys and exclusions (detection aside: it only decides whether the rule is offered).
bool is_built_in_rule(const BuiltInRules& rules, const CleanupEntry& entry);

// The record of findings, one per process in the managed state. Items are kept by
// path_match_key, registry findings by their hive and registry_subkey_form without case, with the
// whole key or the value name. Safe from any thread.
class ScanFindings {
 public:
  // Everything a scan of a built-in rule found.
  void record(const CleanupScanResult& result);

  // Whether a scan reported this item, as a folder when `is_directory`, else as a file.
  bool has_item(const std::filesystem::path& path, bool is_directory) const;
  // The size the scan reported the item with, when it reported it as a folder when
  // `is_directory`, else as a file; nothing otherwise.
  std::optional<std::uint64_t> reported_size(const std::filesystem::path& path,
                                             bool is_directory) const;
  bool has_registry_finding(const RegistryKeyResult& finding) const;

  // A removed item or finding leaves the record.
  void forget_item(const std::filesystem::path& path);
  void forget_registry_finding(const RegistryKeyResult& finding);

 private:
  mutable std::mutex mutex_;
  struct ReportedItem {
    bool is_directory = false;
    std::uint64_t size = 0;
  };
  std::unordered_map<std::string, ReportedItem> items_;
  std::unordered_set<std::string> registry_findings_;
};

// The record of the managed state, registered on first use.
std::shared_ptr<ScanFindings> scan_findings_of(commands::ManagedState& state);

}  // namespace pelmor::cleaner
