#pragma once

#include <string>
#include <string_view>

namespace pelmor::log {

// Masks the secrets a text may carry in the clear before it reaches a log: the value after
// "Bearer " (any case), and the string values of the members password, code, token,
// refresh_token, session_token, temporary_token, mfa_temporary_token, state and api_key (the
// analytics project key), as JSON members
// ("token":"...", also escaped inside a JSON string as \"token\":\"...\") and as query pairs
// (?code=...&state=...). Each value becomes "[Filtered]". Text without any is returned as it is.
std::string redact_secrets(std::string_view text);

// A URL for a log: scheme, host, port and path as they are; a user name and password before the
// host, every query value (names kept) and a fragment become "[Filtered]", since an address set
// from outside (an environment variable) may carry credentials or a signed query under any name.
// A text without "://" goes through redact_secrets.
std::string redact_url(std::string_view url);

// Whether redact_secrets would change anything: a quick look for the places a secret can stand.
bool may_hold_secret(std::string_view text) noexcept;

}  // namespace pelmor::log
