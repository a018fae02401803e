#pragma once

#include <string>
#include <string_view>

namespace pelmor::account {

// The form of an e-mail address that log lines may hold: its first character (a whole UTF-8
// character), "***@" and everything after the first "@", further "@" signs included. "***"
// when there is no "@", when the address starts with one, or when it is empty.
std::string mask_email(std::string_view address);

}  // namespace pelmor::account
