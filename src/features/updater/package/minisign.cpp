#include "features/updater/package/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "core/base/base64.hpp"

namespace pelmor::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool minisign_sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a file; a final "\r" of each is dropped.
std::vector<std::string_view> minisign_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

base::Result<std::vector<std::byte>, std::string> minisign_decode(std::string_view text,
                                                                  std::string_view what) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return base::Unexpected("Invalid encoding in " + std::string(what));
  return std::move(*bytes);
}

template <std::size_t N>
void minisign_copy(std::array<std::uint8_t, N>& to, const std::byte* from) {
  std::memcpy(to.data(), from, N);
}

}  // namespace

base::Result<PublicKey, std::string> read_public_key(std::string_view base64_file) {
  auto file = base::base64_decode_to_string(base64_file);
  if (!file) return base::Unexpected(std::string("Invalid encoding in public key"));
  const auto lines = minisign_lines(*file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return base::Unexpected(std::string("Invalid public key file"));
  }
  auto raw = minisign_decode(lines[1], "public key");
  if (!raw) return base::Unexpected(std::move(raw.error()));
  if (raw->size() != 2 + 8 + 32) return base::Unexpected(std::string("Invalid public key length"));
  if (static_cast<char>((*raw)[0]) != 'E' || static_cast<char>((*raw)[1]) != 'd') {
    return base::Unexpected(std::string("Unsupported public key algorithm"));
  }
  PublicKey key;
  minisign_copy(key.key_id, raw->data() + 2);
  minisign_copy(key.key, raw->data() + 10);
  return key;
}

base::Result<Signature, std::string> read_signature(std::string_view base64_file) {
  auto file = base::base64_decode_to_string(base64_file);
  if (!file) return base::Unexpected(std::string("Invalid encoding in signature"));
  const auto lines = minisign_lines(*file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return base::Unexpected(std::string("Invalid signature file"));
  }
  auto raw = minisign_decode(lines[1], "signature");
  if (!raw) return base::Unexpected(std::move(raw.error()));
  if (raw->size() != 2 + 8 + 64) return base::Unexpected(std::string("Invalid signature length"));
  Signature signature;
  const char first = static_cast<char>((*raw)[0]);
  const char second = static_cast<char>((*raw)[1]);
  if (first == 'E' && second == 'D') {
    signature.prehashed = true;
  } else if (first == 'E' && second == 'd') {
    signature.prehashed = false;
  } else {
    return base::Unexpected(std::string("Unsupported signature algorithm"));
  }
  minisign_copy(signature.key_id, raw->data() + 2);
  minisign_copy(signature.signature, raw->data() + 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = minisign_decode(lines[3], "trusted comment signature");
  if (!global) return base::Unexpected(std::move(global.error()));
  if (global->size() != 64) {
    return base::Unexpected(std::string("Invalid trusted comment signature length"));
  }
  minisign_copy(signature.global_signature, global->data());
  return signature;
}

base::Result<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                       std::string_view data) {
  if (!minisign_sodium_ready()) return base::Unexpected(std::string("libsodium did not start"));
  if (key.key_id != signature.key_id) {
    return base::Unexpected(
        std::string("The signature was made with a different key than the trusted one"));
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int checked = 0;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(),
                                          digest.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(),
                                          key.key.data());
  }
  if (checked != 0) return base::Unexpected(std::string("Signature verification failed"));
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return base::Unexpected(std::string("Trusted comment signature verification failed"));
  }
  return {};
}

base::Result<void, std::string> verify_package(std::string_view base64_key,
                                               std::string_view base64_signature,
                                               std::string_view data) {
  auto key = read_public_key(base64_key);
  if (!key) return base::Unexpected(std::move(key.error()));
  auto signature = read_signature(base64_signature);
  if (!signature) return base::Unexpected(std::move(signature.error()));
  return verify(*key, *signature, data);
}

}  // namespace pelmor::updater::minisign
