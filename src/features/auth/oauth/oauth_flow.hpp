#pragma once

// The OAuth sign-in's own state: the one attempt whose callback is accepted (its anti-forgery
// value and when it started, for 600 seconds), the loopback listener of that attempt, and the
// readings of the callback address.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/account/records.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/http/redirect_listener.hpp"

namespace pelmor::auth {

inline constexpr std::chrono::seconds kOAuthStateLifetime{600};

struct OAuthFlowState {
  std::string state;
  base::MonoTime created_at;
};

// The process-wide slot of the attempt and its listener. Managed state; one mutex, held for one
// read or write, never across a wait.
class OAuthFlowSlot {
 public:
  // Replaces the attempt.
  void store(std::string state, base::MonoTime now);
  // Empty when the check passes; else the message, the slot emptied for an expired or different
  // state.
  std::optional<std::string> validate(std::string_view state, base::MonoTime now);
  void clear();
  // Ends an attempt whose start failed: empties the slot and closes its listener, unless another
  // start has replaced the attempt meanwhile (that one is left alone).
  void abandon(std::string_view state);
  std::optional<OAuthFlowState> peek() const;

  // The attempt's listener; a new one closes the one before.
  void replace_listener(std::shared_ptr<http::RedirectListener> listener);
  // Closes the listener, if any.
  void close_listener();
  std::shared_ptr<http::RedirectListener> listener() const;

 private:
  mutable std::mutex mutex_;
  std::optional<OAuthFlowState> flow_;
  std::shared_ptr<http::RedirectListener> listener_;
};

// ^[a-z0-9_-]{1,32}$
bool is_valid_oauth_provider(std::string_view provider);

// "host/api/v1/auth/oauth/<provider>?desktop=true&port=<port>&state=<state>".
std::string oauth_start_address(std::string_view host, std::string_view provider,
                                std::uint16_t port, std::string_view state);
// The same address with the state shown as "***", for the log.
std::string oauth_start_address_for_log(std::string_view host, std::string_view provider,
                                        std::uint16_t port);

// The query pairs of an absolute address, decoded as form data; a repeated name keeps its last
// value. "Invalid OAuth callback URL: <reason>" when the address does not parse.
base::Result<std::map<std::string, std::string, std::less<>>, std::string>
parse_oauth_callback_query(std::string_view url);

// Whether a request target the listener received ("/path?query") is the redirect of the attempt
// holding `state`: a "state" pair (the last, decoded as form data) equal to it byte for byte, on
// any path, since the account service chooses the path and the start address names none. Anything
// else must not end the wait: any local program, or a web page sweeping loopback ports, can send
// a request with a query, but none of them knows the attempt's random state.
bool is_oauth_redirect_for(std::string_view target, std::string_view state);

// Percent escapes decoded, "+" as a space; a broken escape stays as it is.
std::string form_decode(std::string_view text);

// The user shown on the registration page until the account exists.
account::User pending_user_from_registration(const account::DesktopOAuthRegistrationData& data,
                                             base::WallTime now);

// Whether the account service's refusal names a taken username (ASCII case ignored).
bool is_username_taken_error(std::string_view text);

}  // namespace pelmor::auth
