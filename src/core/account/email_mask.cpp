#include "core/account/email_mask.hpp"

#include <cstddef>

namespace pelmor::account {

std::string mask_email(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return "***";
  // The first character's bytes: its lead byte and the continuation bytes that follow it, as
  // many as the lead announces. A byte that leads nothing is a character of its own.
  const auto lead = static_cast<unsigned char>(address[0]);
  const std::size_t announced = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  std::size_t first = 1;
  while (first < announced && first < at &&
         (static_cast<unsigned char>(address[first]) & 0xC0) == 0x80) {
    ++first;
  }
  std::string masked;
  masked.reserve(first + 4 + (address.size() - at - 1));
  masked.append(address.substr(0, first));
  masked.append("***@");
  masked.append(address.substr(at + 1));
  return masked;
}

}  // namespace pelmor::account
