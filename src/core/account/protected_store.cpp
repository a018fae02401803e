#include "core/account/protected_store.hpp"

#include "core/base/base64.hpp"
#include "core/log/log.hpp"

namespace pelmor::account {
namespace {

using base::Unexpected;

}  // namespace

base::Result<json::Value, std::string> seal_record_text(windows::DataProtection& protection,
                                                        std::string_view json_text,
                                                        const ProtectedRecordTexts& texts) {
  auto sealed = windows::protect_data(protection, json_text);
  if (!sealed) return Unexpected(std::string(texts.protect_failed) + sealed.error().display());
  const ProtectedPayload payload{kProtectedPayloadVersion, base::base64_encode(*sealed)};
  auto value = json::to_value(payload);
  if (!value) return Unexpected(std::move(value.error().message));
  return std::move(*value);
}

base::Result<OpenedValue, std::string> open_stored_value(windows::DataProtection& protection,
                                                         const json::Value& stored,
                                                         const ProtectedRecordTexts& texts) {
  auto payload = json::from_value<ProtectedPayload>(stored);
  if (!payload) return OpenedValue(NotAPayload{});
  if (payload->version != kProtectedPayloadVersion) {
    return Unexpected(std::string(texts.unsupported_version) + std::to_string(payload->version));
  }
  auto sealed = base::base64_decode_to_string(payload->ciphertext);
  if (!sealed) return Unexpected(std::string(texts.decode_failed) + sealed.error().message);
  auto opened = windows::unprotect_data(protection, *sealed);
  if (!opened) return Unexpected(std::string(texts.unprotect_failed) + opened.error().display());
  return OpenedValue(OpenedPayload{std::move(*opened)});
}

base::Result<void, std::string> encode_protected_auth_state(core::KvStore& store,
                                                            windows::DataProtection& protection,
                                                            const StoredAuthState& state) {
  auto text = json::to_text(state);
  if (!text) return Unexpected(std::move(text.error().message));
  auto payload = seal_record_text(protection, *text, kAuthStateTexts);
  if (!payload) return Unexpected(std::move(payload.error()));
  store.set(kAuthStateKey, std::move(*payload));
  return {};
}

std::optional<ProtectedRead<StoredAuthState>> decode_protected_auth_state(
    const core::KvStore& store, windows::DataProtection& protection) {
  const std::optional<json::Value> stored = store.get(kAuthStateKey);
  if (!stored) return std::nullopt;
  auto read = decode_protected_value<StoredAuthState>(protection, *stored, kAuthStateTexts);
  if (!read) {
    PELMOR_LOG_ERROR(kStorageTarget, "Failed to decode stored auth state",
                     log::field("error", read.error()));
    return std::nullopt;
  }
  return std::move(*read);
}

}  // namespace pelmor::account
