#pragma once

// The program's one way to speak HTTP: a request record in, a response record or an error
// value out. The Windows build sends through WinHTTP, the host build through libcurl; both
// behave the same for everything described here, so callers and their tests never care which
// one they have.
//
// `send` blocks its thread until the response has arrived whole (or failed). Asynchronous
// callers run it on the blocking pool:
//
//   auto reply = co_await runtime::run_blocking([&] { return client.send(request); });
//
// and cancel through the request's stop token.

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace pelmor::http {

enum class Method { kGet, kHead, kPost, kPut, kPatch, kDelete, kOptions };

// "GET", "POST", ...
std::string_view method_name(Method method);

struct HttpHeader {
  std::string name;
  std::string value;
};

// Header fields in the order they were added or received; names compare without regard to
// ASCII case, as HTTP defines them.
class HttpHeaders {
 public:
  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<HttpHeader> headers) : entries_(headers) {}

  // Appends a field, keeping any earlier field of the same name.
  void add(std::string name, std::string value);
  // Replaces every field of that name with one field, at the place of the first one (or at
  // the end when there was none).
  void set(std::string_view name, std::string value);
  // Removes every field of that name; gives how many there were.
  std::size_t remove(std::string_view name);

  // The value of the first field of that name.
  std::optional<std::string_view> find(std::string_view name) const;
  std::vector<std::string_view> find_all(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name).has_value(); }

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<HttpHeader> entries_;
};

// ASCII case-insensitive equality of two header names (or scheme and host names).
bool equals_ignoring_case(std::string_view a, std::string_view b);

// Where a request goes out. The default is the machine's proxy configuration: on Windows the
// user's Internet settings (a fixed proxy, or automatic discovery and configuration scripts),
// on the host the usual http_proxy / https_proxy / no_proxy environment variables. Requests to
// the loopback interface never go through the machine's proxy.
struct Proxy {
  enum class Mode { kSystem, kDirect, kUrl };
  Mode mode = Mode::kSystem;
  std::string url;  // kUrl only: "http://host:port"

  static Proxy system() { return {}; }
  static Proxy direct() { return {Mode::kDirect, {}}; }
  static Proxy via(std::string url) { return {Mode::kUrl, std::move(url)}; }
};

struct HttpRequest {
  Method method = Method::kGet;
  // An absolute http or https URL, already percent-encoded; it is sent exactly as given, apart
  // from a fragment, which never leaves the program.
  std::string url;
  HttpHeaders headers;
  // The bytes of the body. POST, PUT and PATCH always carry a Content-Length (0 when empty);
  // the other methods carry one only when the body is not empty.
  std::string body;

  // Making each connection the request needs: name resolution and the TCP connect (libcurl
  // counts the TLS handshake in as well).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // Everything, from the call until the last byte of the response, across redirects.
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};

  // How many redirects (301, 302, 303, 307, 308 with a Location) are followed in a row.
  // 0 means none: a redirect is returned as the response. More redirects than this end the
  // request with kTooManyRedirects.
  int max_redirects = 0;
  // A 307 or 308 keeps the method and the body; when set, one that would carry a non-empty body
  // to another origin is not followed and ends the request with kInvalidRequest, so secrets in a
  // body (passwords, codes, tokens) reach only the origin they were meant for.
  bool body_stays_on_origin = false;

  // Unset: the client's choice (the machine's proxy, see Proxy).
  std::optional<Proxy> proxy;

  // A response body longer than this ends the request with kBodyTooLarge. Unset: no limit.
  std::optional<std::uint64_t> max_body_bytes;

  // Called with each piece of the response body as it arrives (the body is still collected
  // whole in the response). Runs on the sending thread.
  std::function<void(std::string_view chunk)> on_body_chunk;

  // A stop request ends the request soon with kCancelled, whatever it was waiting for.
  std::stop_token cancel;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // The URL that answered: the request's URL, or where the last followed redirect led.
  std::string final_url;
};

enum class HttpErrorKind {
  kInvalidUrl,        // not an absolute http(s) URL, http where only https is allowed, or
                      // a destination other than loopback for a loopback-only client
  kInvalidRequest,    // a header, method, timeout or proxy setting that cannot be sent
  kDns,               // the host name (or the proxy's) did not resolve
  kConnect,           // no connection could be made (refused, unreachable)
  kTls,               // the TLS handshake failed, including any certificate problem
  kTimeout,           // the connect or the total timeout ran out
  kBadResponse,       // the connection broke before the whole response, or it was not HTTP
  kTooManyRedirects,  // more redirects than the request allows
  kBodyTooLarge,      // the response body is longer than the request allows
  kCancelled,         // the request's stop token asked it to stop
  kOther,
};

// "invalid URL", "timeout", ...
std::string_view error_kind_name(HttpErrorKind kind);

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::kOther;
  // A sentence for logs and users, such as "Connection refused: Failed to connect to ...".
  std::string message;
  // The library's or the system's code (a CURLcode, a WinHTTP or Win32 error), 0 when none.
  std::uint32_t os_code = 0;
  // The response's status when its status line and header fields had arrived and reading its
  // body then failed (the connection broke off, the time ran out): the body could not be read.
  // Unset for every other error, a body over the request's limit and a cancelled one included.
  std::optional<int> status;
};

template <class T>
using HttpResult = base::Result<T, HttpError>;

// Settings of a client that hold for every request it sends.
struct HttpClientOptions {
  // Sent as User-Agent unless a request names its own.
  std::string user_agent = "pelmor";
  // Sent with every request; a request's own field of the same name replaces the default.
  HttpHeaders default_headers;
  // Refuse plain-http URLs (kInvalidUrl), also as a redirect target.
  bool https_only = false;
  // Refuse, before any name lookup or connection, every destination that is not a loopback
  // address by its text (see is_loopback_literal), also as a redirect target (kInvalidUrl),
  // and every proxy that is not one either (kInvalidRequest). make_http_client turns this on
  // while PELMOR_LOOPBACK_ONLY is set in the process environment, whatever is given here.
  bool loopback_only = false;
  // The connection pool: an idle connection is kept this long for later requests to its
  // origin, and at most this many idle connections are kept per origin. WinHTTP has no setting
  // for either: there the number caps the connections per server, and WinHTTP keeps idle ones
  // for as long as it sees fit.
  std::chrono::seconds pool_idle_timeout{90};
  std::size_t max_idle_per_host = 10;
  // Every connection sends TCP keep-alive probes after this much silence, and this often then.
  std::chrono::seconds tcp_keepalive{60};
};

// The variable under which every client of the process is loopback-only; the tests run with
// it set to 1.
inline constexpr std::string_view kLoopbackOnlyVariable = "PELMOR_LOOPBACK_ONLY";

// Whether a value of PELMOR_LOOPBACK_ONLY asks for loopback only. Unset, empty (after white
// space is trimmed), 0, false, off and no (in any case) do not; every other value does, so a
// value that is misspelt keeps the restriction rather than lifting it.
bool loopback_only_requested(std::optional<std::string_view> value);

// A client keeps a pool of connections that later requests to the same origin reuse. It is
// safe to use from any number of threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual HttpResult<HttpResponse> send(const HttpRequest& request) = 0;
};

// The platform's client: WinHTTP on Windows, libcurl elsewhere. No network traffic. Reads
// PELMOR_LOOPBACK_ONLY from the process environment (see HttpClientOptions::loopback_only).
HttpResult<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options = {});

// The standard reason phrase of a status code ("Not Found"), empty when it has none.
std::string_view reason_phrase(int status);

}  // namespace pelmor::http
