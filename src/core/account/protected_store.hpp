#pragma once

// Per-user secrets in key-value store files: a record's compact JSON text, sealed for the current
// Windows user by the data-protection facility, kept as {"ciphertext":"<Base64>","version":1}.
// Written once for any record: the session under "auth_state" here, the feature-flag snapshot
// with its own key and texts.
//
//   auto put = encode_protected_auth_state(store, machine.data_protection(), state);
//   if (put) store.save();
//   auto restored = decode_protected_auth_state(store, machine.data_protection());

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/account/records.hpp"
#include "core/base/result.hpp"
#include "core/json/json.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/data_protection.hpp"

namespace pelmor::account {

inline constexpr std::uint8_t kProtectedPayloadVersion = 1;
inline constexpr std::string_view kAuthSessionStorePath = "state/security/auth_session.dat";
inline constexpr std::string_view kAuthStateKey = "auth_state";
inline constexpr std::string_view kStorageTarget = "pelmor::features::auth::storage";

// The texts of one protected record; each failure text is followed by its cause.
struct ProtectedRecordTexts {
  std::string_view protect_failed;       // "Failed to protect auth state: "
  std::string_view unsupported_version;  // "Unsupported auth payload version: "
  std::string_view decode_failed;        // "Failed to decode auth payload: "
  std::string_view unprotect_failed;     // "Failed to unprotect auth payload: "
  std::string_view deserialize_failed;   // "Failed to deserialize auth state: "
};

inline constexpr ProtectedRecordTexts kAuthStateTexts = {
    "Failed to protect auth state: ", "Unsupported auth payload version: ",
    "Failed to decode auth payload: ", "Failed to unprotect auth payload: ",
    "Failed to deserialize auth state: "};

// The stored payload value for a record's JSON text.
base::Result<json::Value, std::string> seal_record_text(windows::DataProtection& protection,
                                                        std::string_view json_text,
                                                        const ProtectedRecordTexts& texts);

// What a stored value holds: the JSON text of a protected record, or the value itself when it is
// no payload (a plain record from before protection, or anything else), or why a payload cannot
// be opened.
struct OpenedPayload {
  std::string json_text;
};
struct NotAPayload {};
using OpenedValue = std::variant<OpenedPayload, NotAPayload>;
base::Result<OpenedValue, std::string> open_stored_value(windows::DataProtection& protection,
                                                         const json::Value& stored,
                                                         const ProtectedRecordTexts& texts);

// The record a stored value holds, and whether it lay there in the clear (to be written again
// protected at once).
template <class T>
struct ProtectedRead {
  T record;
  bool was_plain = false;
};

template <json::Codable T>
base::Result<ProtectedRead<T>, std::string> decode_protected_value(
    windows::DataProtection& protection, const json::Value& stored,
    const ProtectedRecordTexts& texts) {
  auto opened = open_stored_value(protection, stored, texts);
  if (!opened) return base::Unexpected(std::move(opened.error()));
  if (auto* payload = std::get_if<OpenedPayload>(&*opened)) {
    auto record = json::from_text<T>(payload->json_text);
    if (!record) {
      return base::Unexpected(std::string(texts.deserialize_failed) + record.error().message);
    }
    return ProtectedRead<T>{std::move(*record), false};
  }
  // Not a payload: the plain record, whose reader's error is the one reported.
  auto plain = json::from_value<T>(stored);
  if (!plain) return base::Unexpected(std::move(plain.error().message));
  return ProtectedRead<T>{std::move(*plain), true};
}

// Puts the protected form of the session under "auth_state", replacing what was there; the
// store is not saved. On failure the store keeps its earlier value.
base::Result<void, std::string> encode_protected_auth_state(core::KvStore& store,
                                                            windows::DataProtection& protection,
                                                            const StoredAuthState& state);

// The stored session, or nothing when none is stored or it cannot be read (logged at ERROR as
// "Failed to decode stored auth state"; the stored value stays as it is).
std::optional<ProtectedRead<StoredAuthState>> decode_protected_auth_state(
    const core::KvStore& store, windows::DataProtection& protection);

}  // namespace pelmor::account
