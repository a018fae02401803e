#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/i18n/locales.hpp"
#include "core/json/json.hpp"
#include "core/storage/kv_store.hpp"

// The user's application settings: three records and the chosen language, kept in
// "config/app/user_settings.dat" under the keys "general", "privacy", "monitoring" and
// "locale". A load never fails on what is stored: a missing key gives the defaults (and writes
// nothing), a value that no longer decodes is logged with its JSON, deleted, and answered with
// the defaults. Every save is written to the file before it returns. All of it is blocking:
// call it on the pool for blocking work or during start-up, not on an asynchronous worker.
namespace pelmor::settings {

// The core vocabulary the settings are written in.
using core::AppError;
using core::DomainError;
using core::DomainResult;
using core::KvStore;
using core::KvStoreFiles;
using core::KvStoreFilesSource;

inline constexpr std::string_view kSettingsStorePath = "config/app/user_settings.dat";
inline constexpr std::string_view kGeneralSettingsKey = "general";
inline constexpr std::string_view kPrivacySettingsKey = "privacy";
inline constexpr std::string_view kMonitoringSettingsKey = "monitoring";
inline constexpr std::string_view kLocaleKey = "locale";

// A 32-bit float that must be finite: any JSON number whose value a float can hold. A number
// beyond the float range would turn into an infinity, which has no JSON form and would scale the
// window to nothing; it fails like a value of the wrong type.
struct FiniteF32 {
  using value_type = float;
  static json::Status read(const json::Input& in, float& out);
  static void write(json::Writer& w, float value) { w.float32(value); }
  static json::TypeDescription describe(json::TypeCatalog&) {
    return json::TypeDescription::of(json::Primitive::kF32);
  }
};

struct GeneralSettings {
  bool autostart = true;
  float ui_scale_factor = 1.0f;
  bool atlas_mode_enabled = false;
  bool minimize_to_tray = true;
  bool animations_enabled = true;

  friend bool operator==(const GeneralSettings&, const GeneralSettings&) = default;

  static auto json_record() {
    using R = GeneralSettings;
    return json::record(
        "GeneralSettings", json::required("autostart", &R::autostart),
        json::required("ui_scale_factor", &R::ui_scale_factor).with(FiniteF32{}),
        json::required("atlas_mode_enabled", &R::atlas_mode_enabled),
        json::required("minimize_to_tray", &R::minimize_to_tray),
        // Older versions stored the motion preference as a word ("Enabled", "Disabled", ...).
        json::defaulted("animations_enabled", &R::animations_enabled, true)
            .with(json::BoolOrText{"Disabled", "a boolean or a MotionPreference string"})
            .doc(" Whether animations are enabled in the UI.\n"
                 " Defaults to true. Users can disable via settings toggle."));
  }
};

struct PrivacySettings {
  bool analytics_enabled = true;
  bool error_tracking_enabled = true;

  friend bool operator==(const PrivacySettings&, const PrivacySettings&) = default;

  static auto json_record() {
    using R = PrivacySettings;
    return json::record("PrivacySettings",
                        json::required("analytics_enabled", &R::analytics_enabled),
                        json::required("error_tracking_enabled", &R::error_tracking_enabled));
  }
};

struct MonitoringSettings {
  bool cpu_enabled = true;
  bool ram_enabled = true;
  bool network_enabled = true;
  bool disk_enabled = true;
  bool gpu_enabled = true;
  std::uint32_t refresh_interval_secs = 5;

  friend bool operator==(const MonitoringSettings&, const MonitoringSettings&) = default;

  static auto json_record() {
    using R = MonitoringSettings;
    return json::record("MonitoringSettings", json::required("cpu_enabled", &R::cpu_enabled),
                        json::required("ram_enabled", &R::ram_enabled),
                        json::required("network_enabled", &R::network_enabled),
                        json::required("disk_enabled", &R::disk_enabled),
                        json::required("gpu_enabled", &R::gpu_enabled),
                        json::required("refresh_interval_secs", &R::refresh_interval_secs));
  }
};

// The settings store as managed state: registered empty at start-up, it opens the file on first
// use and keeps the handle; a failed open is tried again by the next call.
class SettingsStorage {
 public:
  explicit SettingsStorage(KvStoreFilesSource files) : files_(std::move(files)) {}
  SettingsStorage(const SettingsStorage&) = delete;
  SettingsStorage& operator=(const SettingsStorage&) = delete;

 private:
  friend DomainResult<KvStore> settings_store(SettingsStorage& storage);

  KvStoreFilesSource files_;
  std::mutex mutex_;  // held only while the handle is fetched or the file opened
  std::optional<KvStore> store_;
};

// The open store; "Failed to access settings store: {}" when it cannot be opened.
DomainResult<KvStore> settings_store(SettingsStorage& storage);

DomainResult<GeneralSettings> load_general_settings(SettingsStorage& storage);
DomainResult<PrivacySettings> load_privacy_settings(SettingsStorage& storage);
DomainResult<MonitoringSettings> load_monitoring_settings(SettingsStorage& storage);

// Each writes its key and saves the file. When the file cannot be written the key gets back what
// the file holds, so a value the caller was told is not stored is never shown or written later.
DomainResult<void> save_general_settings(SettingsStorage& storage, const GeneralSettings& settings);
DomainResult<void> save_privacy_settings(SettingsStorage& storage, const PrivacySettings& settings);
DomainResult<void> save_monitoring_settings(SettingsStorage& storage,
                                            const MonitoringSettings& settings);

// Whether "general" holds any JSON value (null and values that would not decode included); start-
// up uses it to recognise a first run.
DomainResult<bool> settings_has_general(SettingsStorage& storage);

// Deletes the key and saves the file; a failed save is only logged.
void clear_corrupted_setting(KvStore& store, std::string_view key);

// The 14 language codes, compared exactly.
using i18n::is_supported_locale;
inline constexpr std::string_view kFallbackLocale = i18n::kDefaultLocale;

// The stored supported locale, else "en" (load) or nothing (find). A stored value that is not a
// string, or a code that is not supported, is logged and deleted.
DomainResult<std::string> load_persisted_locale(SettingsStorage& storage);
DomainResult<std::optional<std::string>> find_persisted_locale(SettingsStorage& storage);
// Stores the locale, or "en" in place of a code that is not supported.
DomainResult<void> save_locale_setting(SettingsStorage& storage, std::string_view locale);

}  // namespace pelmor::settings
