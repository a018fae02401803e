#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/record.hpp"

// One leftover candidate and the result of a leftover deletion, as they cross the bridge.
namespace pelmor::uninstaller {

struct CleanupItem {
  std::string path;
  std::string name;
  std::string type;  // "file" or "directory"
  bool selected = false;
  std::int32_t confidence = 0;
  std::string confidence_level = "Low";
  std::vector<std::string> matched_apps;

  friend bool operator==(const CleanupItem&, const CleanupItem&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = CleanupItem;
    return json::record(
        "CleanupItem",
        json::required("path", &R::path).doc("File or registry path of the leftover item"),
        json::required("name", &R::name).doc("Display name of the leftover item"),
        json::required("type", &R::type).doc("Type of the leftover (file, directory)"),
        json::required("selected", &R::selected).doc("Whether this item is selected for cleanup"),
        json::required("confidence", &R::confidence)
            .doc("Confidence score for this item (-\u221e to +\u221e)"),
        json::required("confidence_level", &R::confidence_level)
            .doc("Confidence level (VeryHigh, High, Medium, Low, VeryLow)"),
        json::required("matched_apps", &R::matched_apps)
            .doc("Other installed apps this item might belong to"));
  }
};

struct DeleteLeftoversResult {
  std::uint32_t deleted_count = 0;
  std::uint32_t failed_count = 0;
  std::uint32_t skipped_count = 0;
  std::uint64_t bytes_freed = 0;

  friend bool operator==(const DeleteLeftoversResult&, const DeleteLeftoversResult&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = DeleteLeftoversResult;
    return json::record(
               "DeleteLeftoversResult",
               json::required("deleted_count", &R::deleted_count)
                   .doc("Number of items successfully deleted"),
               json::required("failed_count", &R::failed_count)
                   .doc("Number of items that failed to delete"),
               json::required("skipped_count", &R::skipped_count)
                   .doc("Number of items skipped due to safety rules"),
               json::required("bytes_freed", &R::bytes_freed)
                   .doc("Total bytes freed (estimated from metadata before deletion)"))
        .doc("Result from parallel leftover deletion");
  }
};

}  // namespace pelmor::uninstaller
