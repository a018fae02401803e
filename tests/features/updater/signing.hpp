/*
 * Makes a fresh Ed25519 key pair and writes, as text in memory, the two minisign files that belong
 * to it: the public key and a signature, each wrapped whole in a second layer of Base64. make()
 * must come first, as setting() and sign() only read the key it filled; both put the same key id
 * in their output, which ties a signature to its key. Options can alter the signature file after
 * signing, so that one check at a time has a reason to fail.
 */
#pragma once

// minisign keys and signatures made here with libsodium, for the updater's tests.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "core/base/base64.hpp"

namespace pelmor::updater::testing {

struct TestKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  static TestKey make() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure and make() can be called repeatedly.
    if (sodium_init() < 0) return {};
    TestKey key;
    randombytes_buf(key.id.data(), key.id.size());
    crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
    return key;
  }

  // The key setting: the Base64 of the public-key file.
  std::string setting() const {
    // The order is fixed: 2 bytes of algorithm tag, 8 of key id, 32 of public key, 42 in all. The
    // tag stays "Ed" here whichever kind of signature sign() makes.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    const std::string file =
        "untrusted comment: minisign public key\n" + base::base64_encode(raw) + "\n";
    return base::base64_encode(file);
  }

  struct Options {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:pelmor-setup.exe";
    // Changes after signing: a wrong key id in the file, a trusted comment other than the signed.
    bool wrong_key_id = false;
    std::string shown_comment;  // empty: the signed one
  };

  // The Base64 of a signature file over `data`.
  std::string sign(std::string_view data, const Options& options) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (options.prehashed) {
      std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
      // Prehashed mode signs the 64-byte BLAKE2b digest instead of the data itself.
      crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
      crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(),
                           secret_key.data());
    } else {
      crypto_sign_detached(signature.data(), nullptr, bytes, data.size(), secret_key.data());
    }
    // The second signature covers the 64 raw signature bytes followed by the comment text, without
    // its "trusted comment: " prefix.
    std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_input += options.trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), secret_key.data());
    // The tag's letter case tells a reader whether to hash the data before checking the signature.
    std::string raw = options.prehashed ? "ED" : "Ed";
    auto shown_id = id;
    // Flips every bit of the first byte, so 0x12 becomes 0xED. Neither signature covers the id, so
    // both still match the key.
    if (options.wrong_key_id) shown_id[0] ^= 0xFF;
    raw.append(reinterpret_cast<const char*>(shown_id.data()), shown_id.size());
    raw.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The global signature is already made, so a different shown_comment no longer matches it.
    const std::string comment =
        options.shown_comment.empty() ? options.trusted_comment : options.shown_comment;
    const std::string file = "untrusted comment: signature from minisign secret key\n" +
                             base::base64_encode(raw) + "\ntrusted comment: " + comment + "\n" +
                             base::base64_encode(std::string_view(
                                 reinterpret_cast<const char*>(global.data()), global.size())) +
                             "\n";
    return base::base64_encode(file);
  }
  std::string sign(std::string_view data) const { return sign(data, Options{}); }
};

}  // namespace pelmor::updater::testing
