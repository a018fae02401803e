/*
 * Seals and opens byte strings with libsodium under one 32-byte key, which is either set or hashed
 * from a seed. protect writes magic, key fingerprint, nonce and sealed bytes; unprotect checks
 * format and fingerprint before it decrypts, so a blob of another key gets its own error. Both get
 * the key as a copy from current_key, so the encryption runs without the lock.
 */
#include "core/windows/sim/sim_data_protection.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

constexpr std::uint32_t kBadKeyState = 0x8009000B;  // NTE_BAD_KEY_STATE
constexpr std::uint32_t kInvalidData = 13;          // ERROR_INVALID_DATA

// magic "PSDP", format 1, the key's fingerprint, the nonce, then the sealed bytes with their tag.
constexpr std::string_view kMagic = "PSDP\x01";
constexpr std::size_t kFingerprintBytes = 16;
// 5 magic bytes and 16 of fingerprint make 21. They are also the associated data, so the tag
// covers them.
constexpr std::size_t kHeaderBytes = kMagic.size() + kFingerprintBytes;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// The cipher calls take the key as a bare pointer, so a length mismatch has to stop the build.
static_assert(SimDataProtection::kKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

std::string fingerprint(const SimDataProtection::Key& key) {
  static constexpr std::string_view kContext = "pelmor-sim-data-protection-key";
  std::string out(kFingerprintBytes, '\0');
  // Hashes a fixed text with the key as the hash key, so the blob can name its key without
  // containing it.
  crypto_generichash(bytes_of(out), out.size(), bytes_of(kContext), kContext.size(), key.data(),
                     key.size());
  return out;
}

}  // namespace

SimDataProtection::SimDataProtection(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {
  // Idempotent and safe from any thread; fails only when the system has no randomness at all.
  if (sodium_init() < 0) std::abort();
}

void SimDataProtection::set_key(std::optional<Key> key) {
  std::lock_guard lock(mutex_);
  key_ = key;
}

std::optional<SimDataProtection::Key> SimDataProtection::key() const {
  std::lock_guard lock(mutex_);
  return key_;
}

void SimDataProtection::set_key_seed(std::function<std::string()> seed) {
  std::lock_guard lock(mutex_);
  seed_ = std::move(seed);
}

SimDataProtection::Key SimDataProtection::current_key() const {
  std::function<std::string()> seed;
  {
    std::lock_guard lock(mutex_);
    if (key_) return *key_;
    // Copied so that it runs after the lock is released; a seed that called back into this object
    // would otherwise lock the mutex twice.
    seed = seed_;
  }
  static constexpr std::string_view kContext = "pelmor-sim-data-protection-user\n";
  std::string material(kContext);
  // Without a seed only the context is hashed, which gives the same key in each such object.
  if (seed) material += seed();
  Key key{};
  crypto_generichash(key.data(), key.size(), bytes_of(material), material.size(), nullptr, 0);
  return key;
}

base::Result<std::string, WindowsError> SimDataProtection::protect(std::string_view data) {
  if (auto fault = faults_->take("data_protection.protect", "")) return Unexpected(*fault);
  // Read once, so fingerprint and encryption agree even if set_key runs meanwhile.
  const Key key = current_key();
  std::string blob(kMagic);
  blob += fingerprint(key);
  const std::size_t nonce_at = blob.size();
  // Full size before pointers into the buffer are taken, as growing it later could move it. Ten
  // data bytes give 21 + 24 + 10 + 16 = 71.
  blob.resize(nonce_at + kNonceBytes + data.size() + kTagBytes);
  randombytes_buf(bytes_of(blob) + nonce_at, kNonceBytes);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      bytes_of(blob) + nonce_at + kNonceBytes, &sealed, bytes_of(data), data.size(),
      bytes_of(blob), kHeaderBytes, nullptr, bytes_of(blob) + nonce_at, key.data());
  blob.resize(nonce_at + kNonceBytes + sealed);
  return blob;
}

base::Result<std::string, WindowsError> SimDataProtection::unprotect(std::string_view blob) {
  if (auto fault = faults_->take("data_protection.unprotect", "")) return Unexpected(*fault);
  // The smallest valid blob seals no data and has 21 + 24 + 16 = 61 bytes. Anything shorter would
  // break the offsets and the subtraction below.
  if (blob.size() < kHeaderBytes + kNonceBytes + kTagBytes || !blob.starts_with(kMagic)) {
    return Unexpected(sim_error(kInvalidData));
  }
  const Key key = current_key();
  if (blob.substr(kMagic.size(), kFingerprintBytes) != fingerprint(key)) {
    return Unexpected(sim_error(kBadKeyState));
  }
  const std::string_view sealed = blob.substr(kHeaderBytes + kNonceBytes);
  std::string data(sealed.size() - kTagBytes, '\0');
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          bytes_of(data), &opened, nullptr, bytes_of(sealed), sealed.size(), bytes_of(blob),
          kHeaderBytes, bytes_of(blob) + kHeaderBytes, key.data()) != 0) {
    return Unexpected(sim_error(kInvalidData));
  }
  data.resize(opened);
  return data;
}

}  // namespace pelmor::windows::sim
