/*
 * Implements the parts of the HTTP interface that need no network: the header list, the fixed
 * names of methods, error kinds and status codes, and the creation of a client. Header lookups and
 * edits scan one vector in order and match names through a single ASCII case-insensitive
 * comparison, which the loopback switch uses for its words too. Creating a client first lets the
 * process environment tighten the options, then hands them to the platform's factory. Apart from
 * the header lists, which have no lock of their own, nothing here keeps state between calls.
 */
#include "core/http/http_client.hpp"

#include <algorithm>

#include "core/http/exchange.hpp"
#include "core/log/console_output.hpp"

namespace pelmor::http {

namespace {

// Folds A to Z only, whatever the locale; other bytes, UTF-8 ones included, pass unchanged and so
// must match exactly.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first: this form of std::equal reads as many characters from b as a
  // has, and would run past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

// The libcurl client sends this text as the method of PUT, PATCH, DELETE and OPTIONS requests, so
// its spelling and upper case matter on the wire.
std::string_view method_name(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kHead:
      return "HEAD";
    case Method::kPost:
      return "POST";
    case Method::kPut:
      return "PUT";
    case Method::kPatch:
      return "PATCH";
    case Method::kDelete:
      return "DELETE";
    case Method::kOptions:
      return "OPTIONS";
  }
  // Reached only by a value outside the enumerators.
  return "GET";
}

void HttpHeaders::add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

// Only the value of the first match changes; its name keeps the spelling it had. With A:1, B:2,
// a:3, setting "a" to 9 leaves A:9, B:2.
void HttpHeaders::set(std::string_view name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const HttpHeader& h) {
    return equals_ignoring_case(h.name, name);
  });
  if (first == entries_.end()) {
    entries_.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
  // The search for duplicates starts after the first match, which has the same name and would
  // otherwise be removed with them.
  auto keep = std::next(first);
  entries_.erase(
      std::remove_if(keep, entries_.end(),
                     [&](const HttpHeader& h) { return equals_ignoring_case(h.name, name); }),
      entries_.end());
}

std::size_t HttpHeaders::remove(std::string_view name) {
  auto removed = std::remove_if(entries_.begin(), entries_.end(), [&](const HttpHeader& h) {
    return equals_ignoring_case(h.name, name);
  });
  // Counted before the erase, which invalidates both iterators.
  auto count = static_cast<std::size_t>(std::distance(removed, entries_.end()));
  entries_.erase(removed, entries_.end());
  return count;
}

// The view points into the stored value, so it holds only until that field is changed or the list
// is modified or destroyed.
std::optional<std::string_view> HttpHeaders::find(std::string_view name) const {
  for (const auto& header : entries_) {
    if (equals_ignoring_case(header.name, name)) return std::string_view(header.value);
  }
  // A missing field gives nullopt, while a field with an empty value gives an empty view, so
  // callers can tell them apart.
  return std::nullopt;
}

// Values come in list order, and are empty when no field matches; the views live no longer than
// those of find.
std::vector<std::string_view> HttpHeaders::find_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& header : entries_) {
    if (equals_ignoring_case(header.name, name)) values.emplace_back(header.value);
  }
  return values;
}

std::string_view error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::kInvalidUrl:
      return "invalid URL";
    case HttpErrorKind::kInvalidRequest:
      return "invalid request";
    case HttpErrorKind::kDns:
      return "name resolution";
    case HttpErrorKind::kConnect:
      return "connect";
    case HttpErrorKind::kTls:
      return "TLS";
    case HttpErrorKind::kTimeout:
      return "timeout";
    case HttpErrorKind::kBadResponse:
      return "bad response";
    case HttpErrorKind::kTooManyRedirects:
      return "too many redirects";
    case HttpErrorKind::kBodyTooLarge:
      return "body too large";
    case HttpErrorKind::kCancelled:
      return "cancelled";
    case HttpErrorKind::kOther:
      return "other";
  }
  return "other";
}

// Trims spaces and tabs at both ends, then looks for an exact word: " OFF " becomes "OFF" and
// gives false, while "offf" matches nothing and gives true.
bool loopback_only_requested(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string_view word = *value;
  while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
  for (std::string_view off : {"", "0", "false", "off", "no"}) {
    if (equals_ignoring_case(word, off)) return false;
  }
  return true;
}

HttpResult<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
  // The environment can only switch the restriction on; a caller's own true stays when the
  // variable is unset or says off. It is looked up on each call, so a later change does not reach
  // clients already made.
  if (loopback_only_requested(log::process_environment(kLoopbackOnlyVariable))) {
    options.loopback_only = true;
  }
  return detail::make_platform_client(std::move(options));
}

std::string_view reason_phrase(int status) {
  struct Reason {
    int status;
    std::string_view text;
  };
  // The texts are string literals, so the returned view stays valid for the whole program.
  static constexpr Reason kReasons[] = {
      // clang-format off
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
      // clang-format on
  };
  // A linear search, so a new entry may stand anywhere, but of two with the same status only the
  // first would be found.
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return reason.text;
  }
  // A code missing from the table, such as 306 or 599, gives an empty view.
  return {};
}

}  // namespace pelmor::http
