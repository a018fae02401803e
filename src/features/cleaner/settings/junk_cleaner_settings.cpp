/*
 * Supplies the default junk cleaner settings and moves the record between memory and its key in
 * the store file. Callers open the store first, then load or write through it. Loading may also
 * write, because a missing or undecodable record is replaced on disk by the defaults.
 */
#include "features/cleaner/settings/junk_cleaner_settings.hpp"

#include <optional>
#include <utility>

#include "core/log/log.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kJunkCleanerSettingsTarget = "pelmor::features::cleaner::settings";

}  // namespace

json::StringEnum<CleaningFrequency> json_enum(std::type_identity<CleaningFrequency>) {
  return json::string_enum<CleaningFrequency>("CleaningFrequency",
                                              {{CleaningFrequency::kDaily, "Daily"},
                                               {CleaningFrequency::kWeekly, "Weekly"},
                                               {CleaningFrequency::kMonthly, "Monthly"}})
      .doc(" Frequency options for automatic junk cleaning.");
}

// The status text is fixed, not built from the schedule, so a change to the default time or
// frequency has to be made in both places.
JunkCleanerSettings default_junk_cleaner_settings() {
  JunkCleanerSettings settings;
  settings.schedule.time = "03:00";
  settings.schedule.frequency = CleaningFrequency::kDaily;
  settings.schedule.days_of_week = {};
  settings.schedule.day_of_month = 1;
  settings.cleanup_options = CleanupOptions{};
  settings.notifications = NotificationSettings{};
  settings.status = "Every day at 03:00";
  return settings;
}

std::string debug_text(const JunkCleanerSettings& settings) {
  auto text = json::to_text(settings);
  // A record that cannot be turned into JSON gives the error in angle brackets, so a log line
  // needs no failure path of its own.
  if (!text) return "<" + text.error().message + ">";
  return std::move(*text);
}

base::Result<core::KvStore, std::string> open_junk_cleaner_settings_store(
    const core::KvStoreFilesSource& files) {
  return core::open_store_file(files, kJunkCleanerSettingsPath,
                               "Failed to create junk cleaner settings store: ");
}

base::Result<void, core::StoreValueError> write_settings_entry(
    core::KvStore& store, std::string_view key, const JunkCleanerSettings& settings) {
  return core::set_store_value_or_restore(store, key, settings);
}

base::Result<JunkCleanerSettings, std::string> load_junk_cleaner_settings_or_default(
    core::KvStore& store, std::string_view key, std::string_view label,
    JunkCleanerSettings defaults) {
  auto stored = core::get_store_value<JunkCleanerSettings>(store, key);
  // Two layers: the outer one fails when the value does not decode, the inner one is empty when
  // the key is missing.
  if (stored && *stored) return std::move(**stored);
  if (stored) {
    PELMOR_LOG_DEBUG(kJunkCleanerSettingsTarget,
                     "Junk cleaner settings missing, restoring defaults", log::field("key", key));
  } else {
    // Read before the defaults are written below, since that write replaces the old value under
    // the same key.
    const std::optional<json::Value> raw = store.get(key);
    PELMOR_LOG_WARN(kJunkCleanerSettingsTarget,
                    "Failed to decode junk cleaner settings, restoring defaults",
                    log::field("key", key), log::field("label", label),
                    log::field("value", raw ? core::stored_value_for_log(*raw) : std::string()));
  }
  // The defaults are returned only once they are saved; otherwise the caller gets the error and no
  // settings.
  if (auto written = write_settings_entry(store, key, defaults); !written) {
    return base::Unexpected(written.error().display());
  }
  return defaults;
}

}  // namespace pelmor::cleaner
