#include "features/feature_flags/storage.hpp"

#include <utility>

namespace pelmor::feature_flags {

base::Result<json::Value, std::string> encode_protected_flags_snapshot(
    windows::DataProtection& protection, const FeatureFlagsSnapshot& snapshot) {
  auto text = json::to_text(snapshot);
  if (!text) return base::Unexpected(std::move(text.error().message));
  return account::seal_record_text(protection, *text, kFeatureFlagsTexts);
}

base::Result<FeatureFlagsSnapshot, std::string> decode_protected_flags_snapshot(
    windows::DataProtection& protection, const json::Value& stored) {
  auto read =
      account::decode_protected_value<FeatureFlagsSnapshot>(protection, stored, kFeatureFlagsTexts);
  if (!read) return base::Unexpected(std::move(read.error()));
  // A plain snapshot is used as it is: unlike the session, nothing rewrites it protected (the
  // next save does).
  return std::move(read->record);
}

}  // namespace pelmor::feature_flags
