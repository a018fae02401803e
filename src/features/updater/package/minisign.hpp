#pragma once

// minisign public keys and signatures, checked with libsodium's Ed25519.
//
// The key setting is the Base64 of a public-key file: an "untrusted comment:" line, then the
// Base64 of "Ed", the 8-byte key id and the 32-byte key. A package signature is the Base64 of a
// signature file: an "untrusted comment:" line, the Base64 of the algorithm ("ED": over the
// BLAKE2b-512 of the package; "Ed": over its bytes), the key id and the 64-byte signature, a
// "trusted comment:" line, and the Base64 of the signature over the first signature followed by
// the trusted comment's text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// From the Base64 of the key file; the text of what is wrong, never the key itself.
base::Result<PublicKey, std::string> read_public_key(std::string_view base64_file);
// From the Base64 of the signature file.
base::Result<Signature, std::string> read_signature(std::string_view base64_file);

// Checks `data` against the signature: the key id, the signature over the data and the one over
// the trusted comment. The text of the first check that fails.
base::Result<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                       std::string_view data);

// The key setting and the description's signature text, read and checked in one go.
base::Result<void, std::string> verify_package(std::string_view base64_key,
                                               std::string_view base64_signature,
                                               std::string_view data);

}  // namespace pelmor::updater::minisign
