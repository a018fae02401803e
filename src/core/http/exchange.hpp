#pragma once

// What the two platform clients share. A client implements one exchange: one request on the
// wire and its one response, never following a redirect. Everything a request means beyond
// that (checking it, default headers, redirects, the deadline across them) is done here, once,
// so the WinHTTP and libcurl clients behave the same.

#include <chrono>
#include <functional>
#include <memory>

#include "core/http/http_client.hpp"
#include "core/http/url.hpp"

namespace pelmor::http::detail {

using Deadline = std::chrono::steady_clock::time_point;

// How one exchange reaches its server.
struct Route {
  enum class Kind { kSystem, kDirect, kProxy };
  Kind kind = Kind::kSystem;
  Url proxy;  // kProxy only
};

struct Exchange {
  Method method;
  const Url& url;
  // The fields to send, names unique (repeated ones joined with ", "), the User-Agent included.
  const HttpHeaders& headers;
  const std::string& body;
  Route route;
  std::chrono::milliseconds connect_timeout;
  Deadline deadline;
  const HttpRequest& request;  // max_body_bytes, on_body_chunk, cancel
};

using ExchangeFn = std::function<HttpResult<HttpResponse>(const Exchange&)>;

// Sends `request` through `exchange`, following redirects as it asks.
HttpResult<HttpResponse> send_request(const HttpRequest& request, const HttpClientOptions& options,
                                      const ExchangeFn& exchange);

// The time left until `deadline`, at least 1 ms (libraries take 0 as "no limit").
std::chrono::milliseconds remaining(Deadline deadline);

HttpError make_error(HttpErrorKind kind, std::string message, std::uint32_t os_code = 0);
HttpError timeout_error(const HttpRequest& request);
HttpError cancelled_error();
HttpError body_too_large_error(std::uint64_t limit);

// Methods whose requests carry a Content-Length even with an empty body.
bool method_has_body(Method method);

// Collects the fields of a response header block, one line (without its line break) at a
// time; a line that starts with a space or tab continues the field before it.
class HeaderCollector {
 public:
  void line(std::string_view line);
  void clear() { fields_.clear(); }
  HttpHeaders take();

 private:
  std::vector<HttpHeader> fields_;
};

// The client of this platform (WinHTTP or libcurl).
HttpResult<std::unique_ptr<HttpClient>> make_platform_client(HttpClientOptions options);

}  // namespace pelmor::http::detail
