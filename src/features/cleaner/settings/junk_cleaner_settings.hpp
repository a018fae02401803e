#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/storage/kv_store.hpp"
#include "core/storage/store_values.hpp"

// The junk cleaner's settings record (schedule, cleanup areas, notifications and a status text),
// kept under "settings" in its own store file. The back end only stores and returns it. Every
// function here is blocking: call it on the pool for blocking work.
namespace pelmor::cleaner {

inline constexpr std::string_view kJunkCleanerSettingsPath =
    "config/features/cleaner/junk_cleaner_settings.dat";
inline constexpr std::string_view kJunkCleanerSettingsKey = "settings";
inline constexpr std::string_view kJunkCleanerSettingsLabel = "junk cleaner settings";

enum class CleaningFrequency { kDaily, kWeekly, kMonthly };
json::StringEnum<CleaningFrequency> json_enum(std::type_identity<CleaningFrequency>);

struct ScheduleSettings {
  std::string time;
  CleaningFrequency frequency = CleaningFrequency::kDaily;
  std::vector<std::uint8_t> days_of_week;
  std::uint8_t day_of_month = 1;

  friend bool operator==(const ScheduleSettings&, const ScheduleSettings&) = default;

  static auto json_record() {
    using R = ScheduleSettings;
    return json::record(
               "ScheduleSettings",
               json::required("time", &R::time)
                   .doc(" Time of day to run the cleaning (format: \"HH:MM\")"),
               json::required("frequency", &R::frequency)
                   .doc(" Frequency of cleaning: daily, weekly, or monthly"),
               json::required("days_of_week", &R::days_of_week)
                   .doc(" Days of week to run (for weekly frequency)"),
               json::required("day_of_month", &R::day_of_month)
                   .doc(" Day of month to run (for monthly frequency)"))
        .doc(" Configuration for automatic cleaning schedule");
  }
};

struct CleanupOptions {
  bool windows_temp = true;
  bool browser_cache = true;
  bool recycling_bin = false;
  bool downloads = false;

  friend bool operator==(const CleanupOptions&, const CleanupOptions&) = default;

  static auto json_record() {
    using R = CleanupOptions;
    return json::record(
               "CleanupOptions",
               json::required("windows_temp", &R::windows_temp)
                   .doc(" Clean Windows temporary files"),
               json::required("browser_cache", &R::browser_cache).doc(" Clean browser cache files"),
               json::required("recycling_bin", &R::recycling_bin).doc(" Empty recycling bin"),
               json::required("downloads", &R::downloads)
                   .doc(" Clean old files from downloads folder"))
        .doc(" Toggles for different cleanup areas");
  }
};

struct NotificationSettings {
  bool before_cleanup = true;
  bool after_cleanup = true;

  friend bool operator==(const NotificationSettings&, const NotificationSettings&) = default;

  static auto json_record() {
    using R = NotificationSettings;
    return json::record("NotificationSettings",
                        json::required("before_cleanup", &R::before_cleanup)
                            .doc(" Send notification before cleanup"),
                        json::required("after_cleanup", &R::after_cleanup)
                            .doc(" Send notification after cleanup"))
        .doc(" Notification preferences for automatic cleaning");
  }
};

struct JunkCleanerSettings {
  ScheduleSettings schedule;
  CleanupOptions cleanup_options;
  NotificationSettings notifications;
  std::string status;

  friend bool operator==(const JunkCleanerSettings&, const JunkCleanerSettings&) = default;

  static auto json_record() {
    using R = JunkCleanerSettings;
    return json::record(
               "JunkCleanerSettings",
               json::required("schedule", &R::schedule).doc(" Schedule configuration"),
               json::required("cleanup_options", &R::cleanup_options)
                   .doc(" Cleanup options configuration"),
               json::required("notifications", &R::notifications).doc(" Notification preferences"),
               json::required("status", &R::status).doc(" Current status description"))
        .doc(" Combined junk cleaner configuration settings");
  }
};

// Daily at "03:00", temporary files and browser cache on, both notifications on, and the status
// text "Every day at 03:00".
JunkCleanerSettings default_junk_cleaner_settings();

// The record as log lines show it: its compact JSON.
std::string debug_text(const JunkCleanerSettings& settings);

// The settings file's store; "Failed to create junk cleaner settings store: {}" when it cannot be
// opened.
base::Result<core::KvStore, std::string> open_junk_cleaner_settings_store(
    const core::KvStoreFilesSource& files);

// Sets the record under `key` and saves the file. When the save fails the key gets back what the
// file holds, so a record the caller was told is not stored is neither shown nor written later.
base::Result<void, core::StoreValueError> write_settings_entry(core::KvStore& store,
                                                               std::string_view key,
                                                               const JunkCleanerSettings& settings);

// The record under `key`. A missing key, or a value that does not decode (logged at WARN with its
// raw JSON, so the user's choice can be recovered), is replaced by `defaults`, written back at
// once; a failed write answers the display text of its error.
base::Result<JunkCleanerSettings, std::string> load_junk_cleaner_settings_or_default(
    core::KvStore& store, std::string_view key, std::string_view label,
    JunkCleanerSettings defaults);

}  // namespace pelmor::cleaner
