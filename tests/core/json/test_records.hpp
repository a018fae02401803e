#pragma once

// Records shaped like the ones that cross the bridge, declared the way their owners declare
// them, so the codec's rules are checked on realistic field lists.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace pelmor::json::testing {

struct OptimizationWarnings {
  bool is_feature_breaking = false;
  bool is_beta_tweak = false;
  bool is_energy_draining = false;

  static auto json_record() {
    using R = OptimizationWarnings;
    return json::record("OptimizationWarnings",
                        json::required("isFeatureBreaking", &R::is_feature_breaking),
                        json::required("isBetaTweak", &R::is_beta_tweak),
                        json::required("isEnergyDraining", &R::is_energy_draining));
  }
};

struct PendingChange {
  std::string id;
  bool new_state = false;
  bool enabled = false;
  OptimizationWarnings warnings;
  std::optional<std::string> last_edited;

  static auto json_record() {
    using R = PendingChange;
    return json::record(
        "PendingChange", json::required("id", &R::id), json::required("newState", &R::new_state),
        json::required("enabled", &R::enabled), json::required("warnings", &R::warnings),
        json::nullable("lastEdited", &R::last_edited));
  }
};

struct CleanerHistoryCategory {
  std::string id;
  std::string name;
  std::int64_t size = 0;
  std::optional<std::int32_t> file_count;

  static auto json_record() {
    using R = CleanerHistoryCategory;
    return json::record("CleanerHistoryCategory", json::required("id", &R::id),
                        json::required("name", &R::name), json::required("size", &R::size),
                        json::nullable("fileCount", &R::file_count).alias("file_count"));
  }
};

struct CleanerHistoryEntry {
  std::string id;
  std::chrono::sys_seconds timestamp{};
  std::int64_t total_size = 0;
  std::vector<CleanerHistoryCategory> categories;

  static auto json_record() {
    using R = CleanerHistoryEntry;
    return json::record("CleanerHistoryEntry", json::defaulted("id", &R::id),
                        json::required("timestamp", &R::timestamp).with(json::unix_seconds),
                        json::required("totalSize", &R::total_size).alias("total_size"),
                        json::required("categories", &R::categories));
  }
};

struct CategoryStat {
  std::uint64_t count = 0;
  std::uint64_t size = 0;

  static auto json_record() {
    using R = CategoryStat;
    return json::record("CategoryStat", json::required("count", &R::count),
                        json::required("size", &R::size));
  }
};

struct CleanupSummary {
  std::uint64_t file_count = 0;
  std::uint64_t folder_count = 0;
  std::uint64_t total_size = 0;
  std::uint64_t failed_count = 0;
  std::map<std::string, CategoryStat> category_stats;
  std::map<std::string, CategoryStat> high_level_stats;

  static auto json_record() {
    using R = CleanupSummary;
    return json::record("CleanupSummary", json::required("file_count", &R::file_count),
                        json::required("folder_count", &R::folder_count),
                        json::required("total_size", &R::total_size),
                        json::required("failed_count", &R::failed_count),
                        json::required("category_stats", &R::category_stats),
                        json::required("high_level_stats", &R::high_level_stats));
  }
};

struct CleanupResult {
  std::vector<std::string> cleaned_items;
  std::vector<std::filesystem::path> failed_items;
  CleanupSummary summary;

  static auto json_record() {
    using R = CleanupResult;
    return json::record("CleanupResult", json::required("cleaned_items", &R::cleaned_items),
                        json::required("failed_items", &R::failed_items),
                        json::required("summary", &R::summary));
  }
};

struct SoftwareTarget {
  std::string id;
  std::string name;

  static auto json_record() {
    using R = SoftwareTarget;
    return json::record("SoftwareTarget", json::required("id", &R::id),
                        json::required("name", &R::name));
  }
};

struct CleanupItem {
  std::string path;
  std::string name;
  std::string type;
  bool selected = false;
  std::int32_t confidence = 0;
  std::string confidence_level;
  std::vector<std::string> matched_apps;

  static auto json_record() {
    using R = CleanupItem;
    return json::record("CleanupItem", json::required("path", &R::path),
                        json::required("name", &R::name), json::required("type", &R::type),
                        json::required("selected", &R::selected),
                        json::required("confidence", &R::confidence),
                        json::required("confidence_level", &R::confidence_level),
                        json::required("matched_apps", &R::matched_apps));
  }
};

enum class ServiceStatus {
  kStopped,
  kStarting,
  kStopping,
  kRunning,
  kContinuePending,
  kPausePending,
  kPaused,
  kUnknown,
};

inline auto json_enum(std::type_identity<ServiceStatus>) {
  using enum ServiceStatus;
  return json::string_enum<ServiceStatus>("ServiceStatus", {{kStopped, "Stopped"},
                                                            {kStarting, "Starting"},
                                                            {kStopping, "Stopping"},
                                                            {kRunning, "Running"},
                                                            {kContinuePending, "Continue Pending"},
                                                            {kPausePending, "Pause Pending"},
                                                            {kPaused, "Paused"},
                                                            {kUnknown, "Unknown"}});
}

enum class ServiceStartupType { kAutomatic, kAutomaticDelayed, kManual, kDisabled };

inline auto json_enum(std::type_identity<ServiceStartupType>) {
  using enum ServiceStartupType;
  return json::string_enum<ServiceStartupType>("ServiceStartupType",
                                               {{kAutomatic, "Automatic"},
                                                {kAutomaticDelayed, "AutomaticDelayed"},
                                                {kManual, "Manual"},
                                                {kDisabled, "Disabled"}});
}

struct WindowsService {
  std::string name;
  std::string display_name;
  std::string description;
  ServiceStatus status = ServiceStatus::kUnknown;
  std::string binary_path;
  std::optional<std::string> command_line_args;
  ServiceStartupType startup_type = ServiceStartupType::kManual;
  std::optional<std::string> icon_data;
  std::optional<std::string> publisher;

  static auto json_record() {
    using R = WindowsService;
    return json::record(
        "WindowsService", json::required("name", &R::name),
        json::required("display_name", &R::display_name),
        json::required("description", &R::description), json::required("status", &R::status),
        json::required("binary_path", &R::binary_path),
        json::nullable("command_line_args", &R::command_line_args),
        json::required("startup_type", &R::startup_type),
        json::nullable("icon_data", &R::icon_data), json::nullable("publisher", &R::publisher));
  }
};

// The one field of GeneralSettings whose older stored form was a word.
struct AnimationSettings {
  bool animations_enabled = true;

  static auto json_record() {
    using R = AnimationSettings;
    return json::record(
        "GeneralSettings",
        json::defaulted("animations_enabled", &R::animations_enabled, true)
            .with(json::BoolOrText{"Disabled", "a boolean or a MotionPreference string"}));
  }
};

struct TwoTexts {
  std::string a;
  std::string b;

  static auto json_record() {
    using R = TwoTexts;
    return json::record("TwoTexts", json::required("a", &R::a), json::required("b", &R::b));
  }
};

// Reads T and gives the error text, or "" when it read.
template <class T>
std::string value_error(std::string_view text) {
  auto result = json::from_value<T>(json::Value::parse(text));
  return result ? std::string() : result.error().message;
}

template <class T>
std::string text_error(std::string_view text) {
  auto result = json::from_text<T>(text);
  return result ? std::string() : result.error().message;
}

}  // namespace pelmor::json::testing
