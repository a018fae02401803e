#pragma once

// The signed-in user's last snapshot between runs: the key "feature_flags_snapshot" of the store
// file "state/security/feature_flags.dat", sealed for the current Windows user as the account
// client seals its session ({"ciphertext": Base64, "version": 1}). Reading also takes a plain
// snapshot object under the key; that form is never written.

#include <string>
#include <string_view>

#include "core/account/protected_store.hpp"
#include "core/base/result.hpp"
#include "core/json/value.hpp"
#include "features/feature_flags/types.hpp"

namespace pelmor::windows {
class DataProtection;
}

namespace pelmor::feature_flags {

inline constexpr std::string_view kFeatureFlagsStorePath = "state/security/feature_flags.dat";
inline constexpr std::string_view kFeatureFlagsSnapshotKey = "feature_flags_snapshot";

inline constexpr account::ProtectedRecordTexts kFeatureFlagsTexts = {
    "Failed to protect feature flags snapshot: ", "Unsupported feature flags payload version: ",
    "Failed to decode feature flags payload: ", "Failed to unprotect feature flags payload: ",
    "Failed to deserialize feature flags snapshot: "};

using ProtectedFeatureFlagsPayload = account::ProtectedPayload;

// The payload value to store for `snapshot`, or the error text.
base::Result<json::Value, std::string> encode_protected_flags_snapshot(
    windows::DataProtection& protection, const FeatureFlagsSnapshot& snapshot);

// The snapshot a stored value holds, protected or plain, or the error text.
base::Result<FeatureFlagsSnapshot, std::string> decode_protected_flags_snapshot(
    windows::DataProtection& protection, const json::Value& stored);

}  // namespace pelmor::feature_flags
