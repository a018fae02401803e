#include "features/settings/settings.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/log/log.hpp"
#include "core/storage/store_values.hpp"

namespace pelmor::settings {
namespace {

constexpr std::string_view kSettingsTarget = "pelmor::core::settings";

base::Unexpected<DomainError> operation_failed(std::string message) {
  return base::Unexpected(DomainError::app(AppError::operation(std::move(message))));
}

// A record as the store keeps it. The scale factor is written as the double its float widens to
// (1.1 becomes 1.100000023841858), which reads back as the very same float.
template <class T>
json::Result<json::Value> stored_form(const T& settings) {
  auto value = json::to_value(settings);
  if constexpr (std::is_same_v<T, GeneralSettings>) {
    if (value) (*value)["ui_scale_factor"] = static_cast<double>(settings.ui_scale_factor);
  }
  return value;
}

// The common load: defaults for a missing key; a value that does not decode is logged with its
// JSON (so the user's choice can be recovered from the log), deleted, and answered with the
// defaults.
template <class T>
DomainResult<T> load_record(SettingsStorage& storage, std::string_view key) {
  auto store = settings_store(storage);
  if (!store) return base::Unexpected(std::move(store.error()));
  auto stored = get_store_value<T>(*store, key);
  if (stored) return stored->value_or(T{});
  const std::optional<json::Value> raw = store->get(key);
  PELMOR_LOG_WARN(kSettingsTarget, "Failed to decode settings value; clearing corrupted data",
                  log::field("key", key), log::field("error", stored.error().source()),
                  log::field("value", raw ? core::stored_value_for_log(*raw) : std::string()));
  clear_corrupted_setting(*store, key);
  return T{};
}

// Sets the key and saves; a value the file did not take is taken back out of memory.
DomainResult<void> save_json(KvStore& store, std::string_view key, json::Value value) {
  json::Value unsaved = value;
  auto saved = set_store_json(store, key, std::move(value));
  if (saved) return {};
  store.restore_saved(key, unsaved);
  return operation_failed(saved.error().display());
}

template <class T>
DomainResult<void> save_record(SettingsStorage& storage, std::string_view key, const T& settings) {
  auto store = settings_store(storage);
  if (!store) return base::Unexpected(std::move(store.error()));
  auto value = stored_form(settings);
  if (!value) {
    return operation_failed(
        core::StoreValueError::serialize(std::string(key), value.error()).display());
  }
  return save_json(*store, key, std::move(*value));
}

// The steps shared by load_persisted_locale and find_persisted_locale.
DomainResult<std::optional<std::string>> read_locale(SettingsStorage& storage) {
  auto store = settings_store(storage);
  if (!store) return base::Unexpected(std::move(store.error()));
  auto stored = get_store_value<std::string>(*store, kLocaleKey);
  if (!stored) {
    const std::optional<json::Value> raw = store->get(kLocaleKey);
    PELMOR_LOG_WARN(kSettingsTarget, "Failed to decode locale value; clearing corrupted data",
                    log::field("key", kLocaleKey), log::field("error", stored.error().source()),
                    log::field("value", raw ? core::stored_value_for_log(*raw) : std::string()));
    clear_corrupted_setting(*store, kLocaleKey);
    return std::optional<std::string>();
  }
  if (!*stored) return std::optional<std::string>();
  if (is_supported_locale(**stored)) return std::move(*stored);
  PELMOR_LOG_WARN(kSettingsTarget,
                  "Unsupported locale found in settings store; clearing persisted value",
                  log::field("locale", core::text_for_log(**stored)));
  clear_corrupted_setting(*store, kLocaleKey);
  return std::optional<std::string>();
}

}  // namespace

json::Status FiniteF32::read(const json::Input& in, float& out) {
  double value = 0;
  switch (in.kind()) {
    case json::Kind::kFloat:
      value = in.floating();
      break;
    case json::Kind::kUnsigned:
      value = static_cast<double>(in.unsigned_value());
      break;
    case json::Kind::kNegative:
      value = static_cast<double>(in.negative());
      break;
    default:
      return json::fail(in.invalid_type("f32"));
  }
  if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
    return json::fail(in.invalid_value("a finite f32"));
  }
  out = static_cast<float>(value);
  return {};
}

DomainResult<KvStore> settings_store(SettingsStorage& storage) {
  std::lock_guard guard(storage.mutex_);
  if (storage.store_) return *storage.store_;
  auto files = storage.files_ ? storage.files_()
                              : base::Result<std::shared_ptr<KvStoreFiles>, AppError>(
                                    base::Unexpected(AppError::unexpected("no store files")));
  if (!files)
    return operation_failed("Failed to access settings store: " + files.error().display());
  auto store = (*files)->open(std::string(kSettingsStorePath));
  if (!store) return operation_failed("Failed to access settings store: " + store.error().message);
  storage.store_ = *store;
  return std::move(*store);
}

DomainResult<GeneralSettings> load_general_settings(SettingsStorage& storage) {
  return load_record<GeneralSettings>(storage, kGeneralSettingsKey);
}

DomainResult<PrivacySettings> load_privacy_settings(SettingsStorage& storage) {
  return load_record<PrivacySettings>(storage, kPrivacySettingsKey);
}

DomainResult<MonitoringSettings> load_monitoring_settings(SettingsStorage& storage) {
  return load_record<MonitoringSettings>(storage, kMonitoringSettingsKey);
}

DomainResult<void> save_general_settings(SettingsStorage& storage,
                                         const GeneralSettings& settings) {
  return save_record(storage, kGeneralSettingsKey, settings);
}

DomainResult<void> save_privacy_settings(SettingsStorage& storage,
                                         const PrivacySettings& settings) {
  return save_record(storage, kPrivacySettingsKey, settings);
}

DomainResult<void> save_monitoring_settings(SettingsStorage& storage,
                                            const MonitoringSettings& settings) {
  return save_record(storage, kMonitoringSettingsKey, settings);
}

DomainResult<bool> settings_has_general(SettingsStorage& storage) {
  auto store = settings_store(storage);
  if (!store) return base::Unexpected(std::move(store.error()));
  return store->has(kGeneralSettingsKey);
}

void clear_corrupted_setting(KvStore& store, std::string_view key) {
  store.remove(key);
  if (auto saved = store.save(); !saved) {
    PELMOR_LOG_WARN(kSettingsTarget, "Failed to clear corrupted settings key",
                    log::field("key", key), log::field("error", saved.error().message));
  }
}

DomainResult<std::string> load_persisted_locale(SettingsStorage& storage) {
  auto locale = read_locale(storage);
  if (!locale) return base::Unexpected(std::move(locale.error()));
  return locale->value_or(std::string(kFallbackLocale));
}

DomainResult<std::optional<std::string>> find_persisted_locale(SettingsStorage& storage) {
  return read_locale(storage);
}

DomainResult<void> save_locale_setting(SettingsStorage& storage, std::string_view locale) {
  const std::string_view stored = is_supported_locale(locale) ? locale : kFallbackLocale;
  auto store = settings_store(storage);
  if (!store) return base::Unexpected(std::move(store.error()));
  return save_json(*store, kLocaleKey, json::Value(std::string(stored)));
}

}  // namespace pelmor::settings
