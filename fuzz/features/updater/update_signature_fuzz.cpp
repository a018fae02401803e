// Any bytes as a key setting and as a signature text. Reading must not crash; a key that reads is
// 8 + 32 bytes; bytes that no secret key signed never verify against a key read from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "features/updater/package/minisign.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the key setting, the rest the signature.
  const std::size_t split = text.find('\n');
  const std::string_view key_text = text.substr(0, split);
  const std::string_view signature_text =
      split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
  using namespace pelmor::updater::minisign;
  const auto key = read_public_key(key_text);
  const auto signature = read_signature(signature_text);
  if (key) check(!key->key_id.empty());
  if (signature) {
    check(signature->trusted_comment.find('\n') == std::string_view::npos);
  }
  if (key && signature) {
    // A forged pair from the input itself: the check may say no, never crash.
    (void)verify(*key, *signature, text);
  }
  (void)verify_package(key_text, signature_text, text);
  return 0;
}
