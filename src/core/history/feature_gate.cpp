/*
 * Compares the flag keys a command asks for with a list held in memory and hands a refusal back as
 * an error value. Signed out, the check fails before a key is looked at; signed in, the error
 * carries the keys that are lacking.
 */
#include "core/history/feature_gate.hpp"

#include <algorithm>
#include <utility>

namespace pelmor::history {

std::vector<std::string> missing_flag_keys(const std::vector<std::string>& keys,
                                           const std::vector<std::string>& enabled) {
  std::vector<std::string> missing;
  for (const std::string& key : keys) {
    // The match is exact and case-sensitive, so "Cleaner" is missing when only "cleaner" is
    // enabled.
    if (std::find(enabled.begin(), enabled.end(), key) == enabled.end()) missing.push_back(key);
  }
  return missing;
}

core::AppError feature_unavailable_error(std::vector<std::string> missing) {
  return core::AppError::feature_unavailable(std::string(kFeatureUnavailableMessage),
                                             std::string(kFeatureUnavailableCode),
                                             std::move(missing));
}

asio::awaitable<base::Result<void, core::AppError>> SignedOutFeatureGate::require(
    std::vector<std::string>) const {
  co_return base::Unexpected(core::AppError::operation(std::string(kNotAuthenticatedMessage)));
}

asio::awaitable<base::Result<void, core::AppError>> FlagSnapshotGate::require(
    std::vector<std::string> keys) const {
  std::vector<std::string> missing = missing_flag_keys(keys, enabled_);
  // An empty key list also ends here and passes, whereas the signed-out gate refuses even that.
  if (missing.empty()) co_return base::Result<void, core::AppError>();
  co_return base::Unexpected(feature_unavailable_error(std::move(missing)));
}

}  // namespace pelmor::history
