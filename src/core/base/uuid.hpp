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

using Sha1Digest = std::array<std::uint8_t, 20>;

// The SHA-1 digest of `bytes` (FIPS 180-4). For name-based ids only: SHA-1 protects nothing.
Sha1Digest sha1(std::string_view bytes);

// The URL namespace of RFC 4122 (6ba7b811-9dad-11d1-80b4-00c04fd430c8).
inline constexpr UuidBytes kUrlNamespaceUuid = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

// The name-based UUID of version 5: SHA-1 over the namespace's 16 bytes followed by `name`, the
// first 16 bytes of the digest with the version and the RFC 4122 variant set. The same name
// gives the same id everywhere.
UuidBytes name_based_uuid_v5(const UuidBytes& name_space, std::string_view name);

}  // namespace pelmor::base
