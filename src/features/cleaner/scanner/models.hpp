/*
 * Plain value records that carry scan results between the scanner and the front end, each with a
 * json_record that ties its members to JSON keys. ScanResult items are collected in a
 * CleanupScanResult, which travels whole inside a CleanerScanResultEvent, while
 * CleanerScanCompleteEvent carries only figures for the run. The two result types use snake_case
 * keys and the two events camelCase ones, so the key strings, not the member names, are what the
 * other side depends on. MachineWord changes how some event counts are described without changing
 * how they are read or written.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "features/cleaner/scanner/registry_scanner.hpp"

// What a scan of cleanup entries finds: the files and folders (ScanResult), and per entry its
// items, registry keys and totals (CleanupScanResult). The scan commands reply with them and the
// cleanup commands get them back from the front end, which may send them as it likes: nothing is
// recomputed on reading.
namespace pelmor::cleaner {

// The icon of a found file.
inline constexpr std::string_view kFileIcon = "ri:file-line";

struct ScanResult {
  // A scan drops duplicates by this path with ASCII case ignored and keeps the first one found, so
  // C:\Temp\a.log and c:\temp\A.LOG from two FileKey rules make one item.
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool is_directory = false;
  // The sort key of a finished scan, compared byte by byte: "B.txt" (0x42) comes before "a.txt"
  // (0x61), and equal names stay in the order found.
  std::string name;
  std::string icon;
  // Read once, when the scan adds up the selected totals; changing it afterwards leaves those
  // totals as they were.
  bool selected = false;
  bool is_warning = false;
  bool requires_advanced_opt_in = false;
  std::optional<std::string> warning_message;

  // Compares member by member, so a new field joins in by itself. Paths are compared with case
  // significant here, unlike in the scan's de-duplication.
  friend bool operator==(const ScanResult&, const ScanResult&) = default;

  // The return type is deduced from the field list, so the body has to stay in the header, where
  // users of the record can see it.
  static auto json_record() {
    using R = ScanResult;
    // Each key is bound to its member by pointer, so renaming a member leaves the JSON alone,
    // while a new member stays out of it until it is listed here.
    return json::record(
               "ScanResult",
               json::required("path", &R::path)
                   .doc(" The absolute path to the found file or directory."),
               json::required("size", &R::size)
                   .doc(" The size of the file in bytes. For directories, this might be 0 or "
                        "implementation-dependent."),
               json::required("is_directory", &R::is_directory)
                   .doc(" Indicates whether the path points to a directory."),
               json::required("name", &R::name)
                   .doc(" Extracted file/folder name from path (UI-ready)"),
               json::required("icon", &R::icon)
                   .doc(" Icon name based on type (UI-ready).\n Uses static icon names so that "
                        "filling it costs no allocation."),
               json::required("selected", &R::selected)
                   .doc(" Default selection state (false for cookies/warnings, true otherwise)"),
               json::required("is_warning", &R::is_warning)
                   .doc(" Whether this item should show a warning (e.g., cookies)"),
               json::defaulted("requires_advanced_opt_in", &R::requires_advanced_opt_in)
                   .doc(" Whether this item is left off by default until the user opts in from "
                        "detailed mode."),
               json::nullable("warning_message", &R::warning_message)
                   .doc(" Optional warning message from winapp2 metadata."))
        .doc(" Represents a single file or directory found during a scan.");
  }
};

// scan_cleanup_entry_files fills this with designated initializers, which must follow declaration
// order: reordering members, or adding a constructor, stops that code compiling.
struct CleanupScanResult {
  std::string entry_name;
  std::string category;
  std::string high_level_category;
  std::optional<std::string> subcategory_name;
  // Worked out from the entry's name and subcategory before both are moved into this record.
  std::string item_name;
  std::optional<std::string> warning_message;
  bool requires_advanced_opt_in = false;
  std::vector<ScanResult> items;
  // May be the only thing found: a scan fails only when this and items are both empty, so a result
  // with no items and zero totals is valid.
  std::vector<RegistryKeyResult> registry_keys;
  // The three totals cover items only, after duplicates are dropped, and stop at the largest value
  // instead of wrapping. A selected file of 100 bytes and an unselected one of 50 give 150, 100
  // and 1.
  std::uint64_t total_size = 0;
  std::uint64_t total_selected_size = 0;
  std::uint64_t total_selected_count = 0;

  friend bool operator==(const CleanupScanResult&, const CleanupScanResult&) = default;

  static auto json_record() {
    using R = CleanupScanResult;
    return json::record(
               "CleanupScanResult",
               json::required("entry_name", &R::entry_name)
                   .doc(" The name of the `CleanupEntry` this result belongs to."),
               json::required("category", &R::category).doc(" The category of the `CleanupEntry`."),
               json::required("high_level_category", &R::high_level_category)
                   .doc(" The high-level category of the `CleanupEntry`."),
               json::nullable("subcategory_name", &R::subcategory_name)
                   .doc(" The subcategory name (e.g., \"Brave\" for browser-specific entries)."),
               json::required("item_name", &R::item_name)
                   .doc(" The clean item name without app prefix (e.g., \"Autofill Data\" instead "
                        "of \"Brave Autofill Data\")."),
               json::nullable("warning_message", &R::warning_message)
                   .doc(" Optional warning text inherited from the source winapp entry."),
               json::defaulted("requires_advanced_opt_in", &R::requires_advanced_opt_in)
                   .doc(" Whether this entry should remain off by default until the user opts "
                        "in."),
               json::required("items", &R::items)
                   .doc(" A list of all files and directories found for this entry."),
               json::required("registry_keys", &R::registry_keys)
                   .doc(" A list of all registry keys found for this entry."),
               json::required("total_size", &R::total_size)
                   .doc(" The total size in bytes of all found items."),
               json::required("total_selected_size", &R::total_selected_size)
                   .doc(" The total selected size in bytes (pre-computed for performance)"),
               json::required("total_selected_count", &R::total_selected_count)
                   .doc(" The count of selected items (pre-computed for performance)"))
        .doc(" Holds the aggregated results of scanning a single `CleanupEntry`.");
  }
};

// A count the bindings declare as an unsigned machine word; on the wire a plain unsigned integer.
struct MachineWord {
  using value_type = std::uint64_t;
  // Hands over to the plain 64-bit codec, so the accepted values and the errors are the same as
  // for a field without MachineWord.
  static json::Status read(const json::Input& in, std::uint64_t& out) {
    return json::Codec<std::uint64_t>::read(in, out);
  }
  static void write(json::Writer& w, std::uint64_t value) { w.unsigned_integer(value); }
  // The one place where the type differs from a plain std::uint64_t. A primitive needs nothing
  // from the catalog, so the parameter is unnamed.
  static json::TypeDescription describe(json::TypeCatalog&) {
    return json::TypeDescription::of(json::Primitive::kUSize);
  }
};

struct CleanerScanResultEvent {
  std::string session_id;
  CleanupScanResult result;
  // Counted from 1, so the default 0 is never a real position.
  std::uint64_t index = 0;
  std::uint64_t total = 0;

  friend bool operator==(const CleanerScanResultEvent&, const CleanerScanResultEvent&) = default;

  static auto json_record() {
    using R = CleanerScanResultEvent;
    return json::record("CleanerScanResultEvent",
                        json::required("sessionId", &R::session_id)
                            .doc(" The session ID for correlating events"),
                        json::required("result", &R::result).doc(" The completed scan result"),
                        json::required("index", &R::index)
                            .with(MachineWord{})
                            .doc(" Current index (1-based) of this result"),
                        json::required("total", &R::total)
                            .with(MachineWord{})
                            .doc(" Total number of entries being scanned"))
        .doc(
            " Event emitted for each completed scan result in streaming mode.\n Allows frontend "
            "to process results incrementally without memory accumulation.");
  }
};

struct CleanerScanCompleteEvent {
  std::string session_id;
  std::uint64_t successful_count = 0;
  // Failures count here too, so successful_count cannot exceed it: 40 processed with 3 failures
  // leaves 37 successful.
  std::uint64_t total_processed = 0;
  std::uint64_t total_size = 0;
  std::uint64_t duration_ms = 0;
  bool was_cancelled = false;

  friend bool operator==(const CleanerScanCompleteEvent&,
                         const CleanerScanCompleteEvent&) = default;

  static auto json_record() {
    using R = CleanerScanCompleteEvent;
    // Only the two entry counts carry MachineWord; the byte total and the duration are described
    // as ordinary 64-bit numbers.
    return json::record("CleanerScanCompleteEvent",
                        json::required("sessionId", &R::session_id)
                            .doc(" The session ID for correlating events"),
                        json::required("successfulCount", &R::successful_count)
                            .with(MachineWord{})
                            .doc(" Total number of successful results"),
                        json::required("totalProcessed", &R::total_processed)
                            .with(MachineWord{})
                            .doc(" Total number of entries processed (including failures)"),
                        json::required("totalSize", &R::total_size)
                            .doc(" Total size in bytes across all successful results"),
                        json::required("durationMs", &R::duration_ms)
                            .doc(" Duration of the scan in milliseconds"),
                        json::required("wasCancelled", &R::was_cancelled)
                            .doc(" Whether the scan was cancelled"))
        .doc(" Event emitted when streaming scan is complete.");
  }
};

}  // namespace pelmor::cleaner
