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

void append_field(std::string& bytes, std::string_view field) {
  bytes += std::to_string(field.size());
  bytes += ':';
  bytes += field;
}

}  // namespace

std::string history_row_digest(std::string_view kind, std::string_view entry_id,
                               std::string_view payload_text) {
  // Idempotent and safe from any thread; fails only when the system has no randomness at all.
  static const bool ready = sodium_init() >= 0;
  if (!ready) std::abort();
  std::string bytes(kRowDigestPrefix);
  append_field(bytes, kind);
  append_field(bytes, entry_id);
  append_field(bytes, payload_text);
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  std::string out;
  out.reserve(digest.size() * 2);
  base::append_hex(out, std::as_bytes(std::span(digest)));
  return out;
}

}  // namespace pelmor::history
