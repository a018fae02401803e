/*
 * Turns URL text into a Url, works out where a redirect reference leads, and answers questions
 * about origin and loopback hosts. Parsing runs from the outside in: characters are vetted first,
 * then scheme, authority and target are cut off in turn, and the first failure comes back as an
 * error text. Because that path lower-cases the scheme and host, drops the brackets and fills in
 * the port, later code can compare and print the fields directly. Resolution reuses the parser for
 * references that name a host and otherwise edits only the target of the base. Nothing here does a
 * name lookup or keeps state.
 */
#include "core/http/url.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

namespace pelmor::http {

namespace {

using base::Unexpected;

// The error text in check_characters spells this number out, so the two must change together. A
// text of exactly this size is still accepted.
constexpr std::size_t kMaxUrlLength = 64 * 1024;

// Plain ASCII ranges, so the answer does not depend on the locale and a negative char is harmless,
// unlike with the <cctype> functions.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), to_lower);
  return out;
}

// Characters the client refuses to put on the wire: they would need an encoding the caller
// did not choose, or they let a URL mean different things to different parsers.
std::optional<std::string> check_characters(std::string_view text) {
  if (text.size() > kMaxUrlLength) return "URL is longer than 65536 bytes";
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would be taken for a control
    // character by the next test.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return "URL contains a space or a control character";
    if (byte >= 0x80) return "URL contains a byte beyond ASCII (percent-encode it)";
    if (c == '\\') return "URL contains a backslash";
  }
  return std::nullopt;
}

// The length of a scheme followed by ':' at the start of `text`, or 0.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || !is_alpha(text[0])) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool is_reg_name_char(char c) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=";
  return is_alpha(c) || is_digit(c) || kAllowed.find(c) != std::string_view::npos;
}

base::Result<std::uint16_t, std::string> parse_port(std::string_view text, std::uint16_t fallback) {
  if (text.empty()) return fallback;
  unsigned value = 0;
  // At most five digits keeps the value to 99999, which fits in unsigned, so the from_chars result
  // needs no check. Leading zeros count towards the five: "00080" is 80, "000080" is refused.
  if (text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) {
    return Unexpected("URL has an invalid port");
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value == 0 || value > 65535) return Unexpected("URL port is out of range");
  return static_cast<std::uint16_t>(value);
}

// The host is lower-case and has no brackets; the port is already resolved to a real number.
struct HostPort {
  std::string host;
  std::uint16_t port;
};

base::Result<HostPort, std::string> parse_authority(std::string_view authority,
                                                    std::uint16_t default_port) {
  // Tested before any splitting, since the first colon in "user:pw@host" would otherwise be taken
  // for the start of a port.
  if (authority.find('@') != std::string_view::npos) {
    return Unexpected("URLs with a user name or password are not supported");
  }
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Unexpected("URL has an unclosed IPv6 address");
    // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // the rest is ":8080".
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return Unexpected("URL has an invalid host");
    if (!rest.empty()) port = rest.substr(1);
    // Checks only the alphabet and that a colon is present, not the grouping. The colon matters
    // because Url::is_ipv6 recognises an address by it. A zone suffix fails on its '%'.
    bool valid = host.find(':') != std::string_view::npos &&
                 std::all_of(host.begin(), host.end(),
                             [](char c) { return is_hex(c) || c == ':' || c == '.'; });
    if (!valid) return Unexpected("URL has an invalid IPv6 address");
  } else {
    // Cutting at the first colon keeps colons out of names, so is_ipv6 stays false for them. In
    // "a:1:2" the port text becomes "1:2", which parse_port refuses.
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (!std::all_of(host.begin(), host.end(), is_reg_name_char)) {
      return Unexpected("URL has an invalid host");
    }
  }
  if (host.empty()) return Unexpected("URL has no host");
  auto port_number = parse_port(port, default_port);
  if (!port_number) return Unexpected(port_number.error());
  return HostPort{lower(host), *port_number};
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view path) {
  std::string out;
  // Each round shortens the input or moves one segment to the output. "/a/b/../c" first yields
  // "/a/b"; "/../c" then takes "/b" back off and leaves "/c", giving "/a/c".
  while (!path.empty()) {
    if (path.starts_with("../")) {
      path.remove_prefix(3);
    } else if (path.starts_with("./")) {
      path.remove_prefix(2);
    } else if (path.starts_with("/./")) {
      path.remove_prefix(2);
    } else if (path == "/.") {
      // Leaves a slash for the next round to copy, so "/a/." ends as "/a/" and not "/a".
      path = "/";
    } else if (path.starts_with("/../") || path == "/..") {
      path = path.size() == 3 ? std::string_view("/") : path.substr(3);
      auto last = out.rfind('/');
      // With nothing left to remove, the output stays empty, so surplus ".." segments cannot climb
      // above the root: "/../x" is "/x".
      out.erase(last == std::string::npos ? 0 : last);
    } else if (path == "." || path == "..") {
      path = {};
    } else {
      // Searching from index 1 skips the segment's own leading slash; from 0 the piece would be
      // empty and the loop would not advance.
      auto next = path.find('/', 1);
      out.append(path.substr(0, next));
      path = next == std::string_view::npos ? std::string_view() : path.substr(next);
    }
  }
  return out;
}

// Both views point into the text that was split, which must outlive them. An absent query differs
// from an empty one: "p" has none, "p?" has an empty one.
struct Reference {
  std::string_view path;
  std::optional<std::string_view> query;
};

Reference split_reference(std::string_view text) {
  // The fragment goes first, so a '?' inside it, as in "a#b?c", does not start a query.
  text = text.substr(0, text.find('#'));
  Reference ref;
  auto question = text.find('?');
  ref.path = text.substr(0, question);
  if (question != std::string_view::npos) ref.query = text.substr(question + 1);
  return ref;
}

// "?" and the query. Texts in this file are built by appending rather than as
// "literal" + std::string(...): g++ 12 at -O3 reports a false -Wrestrict overlap inside that
// operator+ once it is inlined.
std::string with_question_mark(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 1);
  out += '?';
  out += query;
  return out;
}

// A dotted IPv4 address in 127.0.0.0/8: four decimal parts of 0..255 without leading zeros.
bool is_loopback_ipv4(std::string_view name) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    auto dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), is_digit) ||
        (part.size() > 1 && part[0] == '0')) {
      return false;
    }
    unsigned value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Short forms such as "127.1" have valid parts but too few of them.
  return parts == 4;
}

// ::1 written in any of the IPv6 text forms (groups of one to four hex digits, at most one
// "::"); the dotted IPv4 tail form is not taken.
bool is_loopback_ipv6(std::string_view name) {
  auto gap = name.find("::");
  // Searching from gap + 1 lets the matches overlap, so ":::" is refused as well.
  if (gap != std::string_view::npos && name.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  // The groups on each side of the "::" (or all of them when there is none).
  auto groups = [](std::string_view text, std::vector<unsigned>& out) {
    // A side of the "::" may be empty, as both are in "::" itself. A wholly empty name also passes
    // here but then fails the count of 8.
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
      auto colon = text.find(':', start);
      std::string_view group =
          text.substr(start, colon == std::string_view::npos ? colon : colon - start);
      if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), is_hex)) {
        return false;
      }
      unsigned value = 0;
      std::from_chars(group.data(), group.data() + group.size(), value, 16);
      out.push_back(value);
      if (colon == std::string_view::npos) return true;
      start = colon + 1;
    }
  };
  std::vector<unsigned> head;
  std::vector<unsigned> tail;
  if (gap == std::string_view::npos) {
    if (!groups(name, head) || head.size() != 8) return false;
  } else {
    if (!groups(name.substr(0, gap), head) || !groups(name.substr(gap + 2), tail)) return false;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 7) return false;
    // Puts the zeros that "::" stands for between the two sides: "::1" has an empty head and tail
    // {1}, so the head grows to 7 zeros and the 1 makes it 8 groups.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  // The vector holds exactly 8 groups by now, so end() - 1 and back() are valid.
  return std::all_of(head.begin(), head.end() - 1, [](unsigned g) { return g == 0; }) &&
         head.back() == 1;
}

}  // namespace

// The brackets dropped in parsing are put back here; without them the colons of an IPv6 address
// would run into the port.
std::string Url::authority() const {
  std::string out;
  if (is_ipv6()) {
    out += '[';
    out += host;
    out += ']';
  } else {
    out = host;
  }
  std::uint16_t default_port = secure() ? 443 : 80;
  if (port != default_port) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

std::string Url::text() const { return scheme + "://" + authority() + target; }

// Keeps "." and ".." segments as written; only resolve_url removes them.
base::Result<Url, std::string> parse_url(std::string_view text) {
  if (auto problem = check_characters(text)) return Unexpected(*problem);
  std::size_t scheme_end = scheme_length(text);
  if (scheme_end == 0) return Unexpected("URL is not absolute (no scheme)");
  Url url;
  url.scheme = lower(text.substr(0, scheme_end));
  if (url.scheme != "http" && url.scheme != "https") {
    return Unexpected("URL scheme \"" + url.scheme + "\" is not http or https");
  }
  std::string_view rest = text.substr(scheme_end + 1);
  if (!rest.starts_with("//")) return Unexpected("URL has no host");
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find('#'));

  auto authority_end = rest.find_first_of("/?");
  auto authority = parse_authority(rest.substr(0, authority_end), url.secure() ? 443 : 80);
  if (!authority) return Unexpected(authority.error());
  url.host = std::move(authority->host);
  url.port = authority->port;

  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  url.target.clear();
  if (!target.starts_with('/')) url.target += '/';
  url.target += target;
  return url;
}

base::Result<Url, std::string> resolve_url(const Url& base, std::string_view reference) {
  if (auto problem = check_characters(reference)) return Unexpected(*problem);
  if (scheme_length(reference) > 0) {
    auto absolute = parse_url(reference);
    if (!absolute) return absolute;
    auto question = absolute->target.find('?');
    // Only the path is cleaned; dots and slashes in a query are data and must survive.
    std::string path = remove_dot_segments(std::string_view(absolute->target).substr(0, question));
    std::string query = question == std::string::npos ? "" : absolute->target.substr(question);
    absolute->target = (path.empty() ? "/" : path) + query;
    return absolute;
  }
  if (reference.starts_with("//")) {
    // Goes one level deep at most: with the scheme in front, the call takes the absolute branch
    // above.
    return resolve_url(base, base.scheme + ":" + std::string(reference));
  }

  Reference ref = split_reference(reference);
  std::string_view base_target = base.target;
  auto base_question = base_target.find('?');
  std::string_view base_path = base_target.substr(0, base_question);

  std::string path;
  std::string query;
  // An empty path means the same document: "?x" replaces the query of the base, while "" or
  // "#part" keeps it.
  if (ref.path.empty()) {
    path = std::string(base_path);
    if (ref.query) {
      query = with_question_mark(*ref.query);
    } else if (base_question != std::string_view::npos) {
      query = std::string(base_target.substr(base_question));
    }
  } else {
    if (ref.path.starts_with('/')) {
      path = remove_dot_segments(ref.path);
    } else {
      // Keeps the base path through its last slash: "/a/b" with "c" merges to "/a/c". With no
      // slash, npos + 1 wraps to 0 and the prefix is empty.
      std::string merged(base_path.substr(0, base_path.rfind('/') + 1));
      merged += ref.path;
      path = remove_dot_segments(merged);
    }
    if (ref.query) query = with_question_mark(*ref.query);
  }
  // Scheme, host and port carry over from the base, since a reference that reaches this point
  // names no host.
  Url url = base;
  url.target = (path.empty() || path[0] != '/' ? "/" + path : path) + query;
  return url;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// Expects the host as Url stores it; "[::1]" with its brackets does not match.
bool is_loopback_literal(std::string_view host) {
  std::string name = lower(host);
  return name == "localhost" || is_loopback_ipv4(name) || is_loopback_ipv6(name);
}

bool is_loopback_host(std::string_view host) {
  std::string name = lower(host);
  if (name.ends_with('.')) name.pop_back();
  // The dot in the suffix keeps a name such as "notlocalhost" from matching.
  return name.ends_with(".localhost") || is_loopback_literal(name);
}

}  // namespace pelmor::http
