#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/random.hpp"
#include "core/base/result.hpp"

namespace pelmor::base {

using UuidBytes = std::array<std::uint8_t, 16>;

// A random (version 4, RFC 4122 variant) UUID as 36 lower-case characters with hyphens,
// such as "0f8fad5b-d9cb-469f-a165-70867728950e", from the OS random source.
Result<std::string, RandomError> try_new_uuid();

// As try_new_uuid, for the many callers that cannot go on without an id. A machine whose
// random source fails cannot run this program safely, so that ends the process with a
// message on standard error.
std::string new_uuid();

// 16 bytes as the canonical 36-character lower-case text.
std::string format_uuid(const UuidBytes& bytes);

// Reads the canonical 8-4-4-4-12 form in either case; nothing else (no braces, no "urn:").
std::optional<UuidBytes> parse_uuid(std::string_view text);

// True for a UUID text of version 4 with the RFC 4122 variant.
bool is_uuid_v4(std::string_view text);

}  // namespace pelmor::base
