#pragma once

// The readers of what the update service sends: the update description and the emergency
// policy. Pure text work, so the fuzz targets link them without the feature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "features/updater/types.hpp"

namespace pelmor::updater {

// The largest description or policy read.
inline constexpr std::uint64_t kDocumentLimit = 1024 * 1024;
inline constexpr std::string_view kPlatformKey = "windows-x64";

// What the description gives for one release.
struct ReleaseDescription {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // as UpdateInfo writes it
  std::string url;                  // not yet checked
  std::string signature;
};

// Reads an update description: `version`, `notes`, `pub_date`, and `url` with `signature` at the
// top level or under platforms["windows-x64"]. The application updater's error text when it is
// unusable.
base::Result<ReleaseDescription, std::string> read_update_description(std::string_view text);

// An RFC 3339 date-time as UpdateInfo writes it: "2024-01-02 3:04:05.5 +01:00:00".
base::Result<std::string, std::string> format_update_date(std::string_view rfc3339);

// The policy document; the reader's error text.
base::Result<EmergencyUpdatePolicy, std::string> read_policy_document(std::string_view text);

}  // namespace pelmor::updater
