#pragma once

// The absolute http and https URLs the client sends to, and the resolution of a redirect's
// Location against the URL that answered.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::http {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case; an IPv6 address without its brackets
  std::uint16_t port = 0;
  std::string target;  // the path (at least "/") and, when there is one, "?" and the query

  bool secure() const { return scheme == "https"; }
  bool is_ipv6() const { return host.find(':') != std::string::npos; }
  // "host" or "[v6]", with ":port" when the port is not the scheme's default.
  std::string authority() const;
  // scheme://authority target
  std::string text() const;
};

// Parses an absolute http or https URL. Refused: other schemes, a missing host, a port out of
// range, user names or passwords, a space, a control character, a backslash or a byte beyond
// ASCII anywhere (callers percent-encode). The fragment is dropped.
base::Result<Url, std::string> parse_url(std::string_view text);

// The URL a reference (absolute, "//host/...", "/path", "path", "?query") names when it is
// found in a response from `base`, with "." and ".." segments removed.
base::Result<Url, std::string> resolve_url(const Url& base, std::string_view reference);

bool same_origin(const Url& a, const Url& b);

// A host that is the loopback interface by its text alone, with no name lookup: "localhost"
// (in any case), a dotted 127.0.0.0/8 address in plain decimal, or ::1 in any of its IPv6
// spellings. A part with a leading zero ("0127.0.0.1") is refused: some resolvers read it as
// octal, which would be another address.
bool is_loopback_literal(std::string_view host);

// is_loopback_literal, and also names under ".localhost" and one trailing dot ("localhost.").
bool is_loopback_host(std::string_view host);

}  // namespace pelmor::http
