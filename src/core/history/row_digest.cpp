/*
 * Turns a history row or a named state text into a hexadecimal BLAKE2b digest. Both public
 * functions start from a prefix of their own, add their fields through append_field and hash the
 * bytes with blake2b_hex. The prefixes and the order of the fields are part of the format:
 * changing either gives a different digest for the same row or state.
 */
#include "core/history/row_digest.hpp"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <span>

#include "core/base/hex.hpp"

namespace pelmor::history {
namespace {

constexpr std::string_view kRowDigestPrefix = "pelmor history row 1\n";
constexpr std::string_view kStateDigestPrefix = "pelmor bound state 1\n";

// The length in front keeps neighbouring fields apart: "ab" then "c" gives "2:ab1:c", while "a"
// then "bc" gives "1:a2:bc".
void append_field(std::string& bytes, std::string_view field) {
  bytes += std::to_string(field.size());
  bytes += ':';
  bytes += field;
}

std::string blake2b_hex(const std::string& bytes) {
  // Idempotent and safe from any thread; fails only when the system has no randomness at all.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  std::string out;
  out.reserve(digest.size() * 2);
  base::append_hex(out, std::as_bytes(std::span(digest)));
  return out;
}

}  // namespace

std::string history_row_digest(std::string_view kind, std::string_view entry_id,
                               std::string_view payload_text) {
  std::string bytes(kRowDigestPrefix);
  append_field(bytes, kind);
  append_field(bytes, entry_id);
  append_field(bytes, payload_text);
  return blake2b_hex(bytes);
}

std::string bound_state_digest(std::string_view name, std::string_view text) {
  std::string bytes(kStateDigestPrefix);
  append_field(bytes, name);
  append_field(bytes, text);
  return blake2b_hex(bytes);
}

}  // namespace pelmor::history
