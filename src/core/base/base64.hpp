#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace pelmor::base {

struct Base64Error {
  std::size_t offset = 0;  // position in the text where decoding stopped
  std::string message;
};

// Standard alphabet (RFC 4648 section 4) with "=" padding.
std::string base64_encode(std::span<const std::byte> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: refuses characters outside the alphabet (white space included), missing or
// misplaced padding, and unused low bits that are not zero, so each byte string has exactly
// one accepted text.
Result<std::vector<std::byte>, Base64Error> base64_decode(std::string_view text);
Result<std::string, Base64Error> base64_decode_to_string(std::string_view text);

// URL- and file-name-safe alphabet (RFC 4648 section 5: "-" and "_") without padding; the
// decoder refuses "=" and is as strict as the standard one otherwise.
std::string base64url_encode(std::span<const std::byte> bytes);
std::string base64url_encode(std::string_view bytes);
Result<std::vector<std::byte>, Base64Error> base64url_decode(std::string_view text);

}  // namespace pelmor::base
