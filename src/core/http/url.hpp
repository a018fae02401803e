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

// "localhost", names under ".localhost", 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

}  // namespace pelmor::http
