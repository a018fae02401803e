#include "core/http/exchange.hpp"

#include <algorithm>
#include <array>

namespace pelmor::http::detail {

namespace {

using base::Unexpected;

bool is_token_char(char c) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSymbols.find(c) != std::string_view::npos;
}

// Fields whose value the client decides from the body and the connection; a caller's own
// value would contradict what goes on the wire.
constexpr std::array<std::string_view, 4> kClientFields = {"Host", "Content-Length",
                                                           "Transfer-Encoding", "Connection"};

std::optional<HttpError> check_header(const HttpHeader& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), is_token_char)) {
    return make_error(HttpErrorKind::kInvalidRequest,
                      "Header name \"" + header.name + "\" is not a valid HTTP token");
  }
  for (char c : header.value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      return make_error(HttpErrorKind::kInvalidRequest,
                        "Header " + header.name + " has a control character in its value");
    }
  }
  for (auto field : kClientFields) {
    if (equals_ignoring_case(header.name, field)) {
      return make_error(HttpErrorKind::kInvalidRequest,
                        "Header " + header.name + " is set by the client itself");
    }
  }
  return std::nullopt;
}

std::optional<HttpError> check_headers(const HttpHeaders& headers) {
  for (const auto& header : headers) {
    if (auto problem = check_header(header)) return problem;
  }
  return std::nullopt;
}

// The fields of one request: the client's defaults unless the request names the field, then
// the request's own; a name given more than once is sent once, its values joined with ", "
// (which HTTP defines as the same), because WinHTTP cannot send a name twice.
HttpHeaders request_headers(const HttpRequest& request, const HttpClientOptions& options) {
  std::vector<HttpHeader> all;
  for (const auto& header : options.default_headers) {
    if (!request.headers.contains(header.name)) all.push_back(header);
  }
  if (!options.user_agent.empty() && !request.headers.contains("User-Agent") &&
      !options.default_headers.contains("User-Agent")) {
    all.push_back({"User-Agent", options.user_agent});
  }
  all.insert(all.end(), request.headers.begin(), request.headers.end());

  HttpHeaders merged;
  for (const auto& header : all) {
    if (auto existing = merged.find(header.name)) {
      merged.set(header.name, std::string(*existing) + ", " + header.value);
    } else {
      merged.add(header.name, header.value);
    }
  }
  return merged;
}

HttpResult<Url> request_url(std::string_view text, const HttpClientOptions& options) {
  auto url = parse_url(text);
  if (!url) return Unexpected(make_error(HttpErrorKind::kInvalidUrl, url.error()));
  if (options.https_only && !url->secure()) {
    return Unexpected(make_error(HttpErrorKind::kInvalidUrl,
                                 "Plain http URL refused: this client only sends https"));
  }
  return std::move(*url);
}

HttpResult<Route> route_for(const HttpRequest& request, const Url& url) {
  Proxy proxy = request.proxy.value_or(Proxy::system());
  switch (proxy.mode) {
    case Proxy::Mode::kSystem:
      if (is_loopback_host(url.host)) return Route{Route::Kind::kDirect, {}};
      return Route{Route::Kind::kSystem, {}};
    case Proxy::Mode::kDirect:
      return Route{Route::Kind::kDirect, {}};
    case Proxy::Mode::kUrl: {
      auto proxy_url = parse_url(proxy.url);
      if (!proxy_url || proxy_url->secure() || proxy_url->target != "/") {
        return Unexpected(
            make_error(HttpErrorKind::kInvalidRequest, "Proxy must be given as http://host:port"));
      }
      return Route{Route::Kind::kProxy, std::move(*proxy_url)};
    }
  }
  return Route{};
}

std::optional<HttpError> check_request(const HttpRequest& request,
                                       const HttpClientOptions& options) {
  if (auto problem = check_headers(request.headers)) return problem;
  if (auto problem = check_headers(options.default_headers)) return problem;
  if (options.user_agent.find_first_of("\r\n") != std::string::npos) {
    return make_error(HttpErrorKind::kInvalidRequest, "User agent has a line break");
  }
  if (request.connect_timeout.count() <= 0 || request.total_timeout.count() <= 0) {
    return make_error(HttpErrorKind::kInvalidRequest, "Timeouts must be positive");
  }
  if (request.max_redirects < 0) {
    return make_error(HttpErrorKind::kInvalidRequest, "Redirect limit must not be negative");
  }
  return std::nullopt;
}

// What a loopback-only client may not reach: a destination, or a proxy, that is not the
// loopback interface by its text. Checked before every exchange, so a redirect is held to it
// as much as the request's own URL.
std::optional<HttpError> check_loopback_only(const Url& url, const Route& route, bool redirect) {
  std::string why = " refused: this client reaches loopback addresses only (";
  why += kLoopbackOnlyVariable;
  why += ')';
  if (!is_loopback_literal(url.host)) {
    return make_error(HttpErrorKind::kInvalidUrl,
                      (redirect ? "Redirect to " : "Destination ") + url.text() + why);
  }
  if (route.kind == Route::Kind::kProxy && !is_loopback_literal(route.proxy.host)) {
    return make_error(HttpErrorKind::kInvalidRequest, "Proxy " + route.proxy.authority() + why);
  }
  return std::nullopt;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials meant for one origin are not handed to another one a redirect points at.
void drop_credentials(HttpHeaders& headers) {
  headers.remove("Authorization");
  headers.remove("Cookie");
  headers.remove("Proxy-Authorization");
}

}  // namespace

HttpError make_error(HttpErrorKind kind, std::string message, std::uint32_t os_code) {
  return HttpError{kind, std::move(message), os_code, std::nullopt};
}

HttpError timeout_error(const HttpRequest& request) {
  return make_error(
      HttpErrorKind::kTimeout,
      "Request timed out after " + std::to_string(request.total_timeout.count()) + " ms");
}

HttpError cancelled_error() { return make_error(HttpErrorKind::kCancelled, "Request cancelled"); }

HttpError body_too_large_error(std::uint64_t limit) {
  return make_error(HttpErrorKind::kBodyTooLarge,
                    "Response body is larger than " + std::to_string(limit) + " bytes");
}

std::chrono::milliseconds remaining(Deadline deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

bool method_has_body(Method method) {
  return method == Method::kPost || method == Method::kPut || method == Method::kPatch;
}

void HeaderCollector::line(std::string_view line) {
  auto trim = [](std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::string_view();
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
  };
  if (line.empty()) return;
  if (line[0] == ' ' || line[0] == '\t') {
    // An obsolete folded line continues the field before it. (Appended piece by piece: g++ 12
    // at -O3 reports a false -Wrestrict overlap in an inlined " " + std::string(...).)
    if (!fields_.empty()) {
      std::string& value = fields_.back().value;
      value += ' ';
      value += trim(line);
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  fields_.push_back(
      {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
}

HttpHeaders HeaderCollector::take() {
  HttpHeaders headers;
  for (auto& field : fields_) headers.add(std::move(field.name), std::move(field.value));
  fields_.clear();
  return headers;
}

HttpResult<HttpResponse> send_request(const HttpRequest& request, const HttpClientOptions& options,
                                      const ExchangeFn& exchange) {
  const Deadline deadline = std::chrono::steady_clock::now() + request.total_timeout;
  if (auto problem = check_request(request, options)) return Unexpected(*problem);
  auto url = request_url(request.url, options);
  if (!url) return Unexpected(url.error());

  Method method = request.method;
  HttpHeaders headers = request_headers(request, options);
  std::string body = request.body;
  for (int followed = 0;; ++followed) {
    if (request.cancel.stop_requested()) return Unexpected(cancelled_error());
    if (std::chrono::steady_clock::now() >= deadline) return Unexpected(timeout_error(request));
    auto route = route_for(request, *url);
    if (!route) return Unexpected(route.error());
    if (options.loopback_only) {
      if (auto refused = check_loopback_only(*url, *route, followed > 0)) {
        return Unexpected(*refused);
      }
    }

    auto response = exchange(Exchange{method, *url, headers, body, std::move(*route),
                                      request.connect_timeout, deadline, request});
    if (!response) return response;
    response->final_url = url->text();

    auto location = response->headers.find("Location");
    if (request.max_redirects == 0 || !is_followed_redirect(response->status) || !location) {
      return response;
    }
    if (followed == request.max_redirects) {
      return Unexpected(
          make_error(HttpErrorKind::kTooManyRedirects,
                     "More than " + std::to_string(request.max_redirects) + " redirects in a row"));
    }
    auto next = resolve_url(*url, *location);
    if (!next) {
      return Unexpected(
          make_error(HttpErrorKind::kInvalidUrl, "Redirect to an invalid URL: " + next.error()));
    }
    if (options.https_only && !next->secure()) {
      return Unexpected(make_error(HttpErrorKind::kInvalidUrl,
                                   "Redirect to a plain http URL refused: " + next->text()));
    }
    const bool keeps_body = response->status == 307 || response->status == 308;
    if (!same_origin(*url, *next)) {
      if (request.body_stays_on_origin && keeps_body && !body.empty()) {
        return Unexpected(make_error(
            HttpErrorKind::kInvalidRequest,
            "Redirect of the request body to another origin refused: " + next->text()));
      }
      drop_credentials(headers);
    }
    // 303 asks for a GET; 301 and 302 turn a POST into a GET as every browser does.
    bool becomes_get =
        (response->status == 303 && method != Method::kHead) ||
        ((response->status == 301 || response->status == 302) && method == Method::kPost);
    if (becomes_get) {
      method = Method::kGet;
      body.clear();
      headers.remove("Content-Type");
    }
    url = std::move(*next);
  }
}

}  // namespace pelmor::http::detail
