#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/storage/kv_store.hpp"

// Typed records in key-value store files: read a key as a record, write a record under a key
// and save the file, with one error type for both.
//
//   auto general = get_store_value<GeneralSettings>(store, "general");
//   if (!general) log(general.error().display());           // stored, but does not decode
//   else if (!*general) use_defaults();                      // not stored
namespace pelmor::core {

class StoreValueError {
 public:
  enum class Kind : std::uint8_t { kSerialize, kDeserialize, kPersist };

  static StoreValueError serialize(std::string key, json::Error source) {
    return {Kind::kSerialize, std::move(key), std::move(source.message)};
  }
  static StoreValueError deserialize(std::string key, json::Error source) {
    return {Kind::kDeserialize, std::move(key), std::move(source.message)};
  }
  static StoreValueError persist(std::string key, KvStoreError source) {
    return {Kind::kPersist, std::move(key), std::move(source.message)};
  }

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  // The display text of the error that caused it.
  const std::string& source() const { return source_; }

  // "Failed to serialize store value for key 'k': ...", "Failed to deserialize ...",
  // "Failed to persist ...".
  std::string display() const;
  // The form a command reports it in: an Operation error with the display text.
  AppError to_app_error() const { return AppError::operation(display()); }

  friend bool operator==(const StoreValueError&, const StoreValueError&) = default;

 private:
  StoreValueError(Kind kind, std::string key, std::string source)
      : kind_(kind), key_(std::move(key)), source_(std::move(source)) {}

  Kind kind_;
  std::string key_;
  std::string source_;
};

// The key's value decoded as T; nothing when the key is absent. A present value that does not
// decode (JSON null included, unless T takes null) is a Deserialize error; nothing is changed.
template <json::Codable T>
base::Result<std::optional<T>, StoreValueError> get_store_value(const KvStore& store,
                                                                std::string_view key) {
  const std::optional<json::Value> value = store.get(key);
  if (!value) return std::optional<T>();
  auto decoded = json::from_value<T>(*value);
  if (!decoded) {
    return base::Unexpected(StoreValueError::deserialize(std::string(key), decoded.error()));
  }
  return std::optional<T>(std::move(*decoded));
}

// Sets the key to the already encoded `value` and saves the whole file. When the save fails the
// value stays set in memory; the caller decides whether to take it back (KvStore::restore_saved).
base::Result<void, StoreValueError> set_store_json(KvStore& store, std::string_view key,
                                                   json::Value value);

// Encodes `value`, sets the key to it and saves the file. An encoding failure leaves the store
// untouched.
template <json::Codable T>
base::Result<void, StoreValueError> set_store_value(KvStore& store, std::string_view key,
                                                    const T& value) {
  auto encoded = json::to_value(value);
  if (!encoded) {
    return base::Unexpected(StoreValueError::serialize(std::string(key), encoded.error()));
  }
  return set_store_json(store, key, std::move(*encoded));
}

// set_store_value, except that a failed save takes the value back (KvStore::restore_saved), so
// the store never writes later what its caller was told was not stored.
template <json::Codable T>
base::Result<void, StoreValueError> set_store_value_or_restore(KvStore& store,
                                                               std::string_view key,
                                                               const T& value) {
  auto encoded = json::to_value(value);
  if (!encoded) {
    return base::Unexpected(StoreValueError::serialize(std::string(key), encoded.error()));
  }
  json::Value unsaved = *encoded;
  auto saved = set_store_json(store, key, std::move(*encoded));
  if (!saved) store.restore_saved(key, unsaved);
  return saved;
}

// The store file at `path` (under the data folder) from the program's store files; a failure is
// `failure_prefix` followed by its text.
base::Result<KvStore, std::string> open_store_file(const KvStoreFilesSource& files,
                                                   std::string_view path,
                                                   std::string_view failure_prefix);

// A stored JSON value as log text: compact, cut at 16 KiB (on a character boundary, marked by a
// trailing "...") so a damaged file cannot flood the log, but enough to recover a user's choice.
std::string stored_value_for_log(const json::Value& value);
// A stored text for the log, cut the same way.
std::string text_for_log(std::string text);

}  // namespace pelmor::core
