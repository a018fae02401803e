// The Windows build's client, over WinHTTP in asynchronous mode. The sending thread starts
// each step (send, receive the headers, read a piece of the body) and waits for WinHTTP's
// completion callback, so that a deadline or a stop request can end the wait at any moment:
// the request handle is then closed, which aborts whatever WinHTTP was doing. The state the
// callback touches lives until WinHTTP reports the handle closed, however late that is.

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/utf.hpp"
#include "core/http/exchange.hpp"

namespace pelmor::http::detail {

namespace {

using base::Unexpected;

std::wstring wide(std::string_view text) {
  std::u16string units = base::utf8_to_utf16_lossy(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  return base::utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

struct HandleCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct GlobalFreer {
  void operator()(wchar_t* text) const { GlobalFree(text); }
};
// A string WinHTTP allocated for us; empty when it gave none.
std::wstring take_global(wchar_t* text) {
  std::unique_ptr<wchar_t, GlobalFreer> owned(text);
  return owned ? std::wstring(owned.get()) : std::wstring();
}

// Socket errors that WinHTTP passes on as they are (Wine's does, from a read that timed out).
constexpr DWORD kSocketNetUnreachable = 10051;   // WSAENETUNREACH
constexpr DWORD kSocketAborted = 10053;          // WSAECONNABORTED
constexpr DWORD kSocketReset = 10054;            // WSAECONNRESET
constexpr DWORD kSocketTimedOut = 10060;         // WSAETIMEDOUT
constexpr DWORD kSocketRefused = 10061;          // WSAECONNREFUSED
constexpr DWORD kSocketHostUnreachable = 10065;  // WSAEHOSTUNREACH

// For systems without WinHTTP's message table.
std::string fallback_text(DWORD code) {
  static constexpr struct {
    DWORD code;
    const char* text;
  } kTexts[] = {
      {ERROR_WINHTTP_TIMEOUT, "The operation timed out"},
      {ERROR_WINHTTP_INVALID_URL, "The URL is invalid"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "The server name or address could not be resolved"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "The operation was cancelled"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "A connection with the server could not be established"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "The connection with the server was terminated abnormally"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE,
       "The server returned an invalid or unrecognized response"},
      {ERROR_WINHTTP_SECURE_FAILURE, "A security error occurred"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "An error occurred in the secure channel support"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, "The certificate authority is invalid or incorrect"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "The certificate's name does not match the host"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "The certificate's date is invalid"},
      {ERROR_WINHTTP_SECURE_INVALID_CERT, "The certificate is invalid"},
      {ERROR_WINHTTP_SECURE_CERT_REVOKED, "The certificate has been revoked"},
      {kSocketNetUnreachable, "The network is unreachable"},
      {kSocketAborted, "The connection was aborted"},
      {kSocketReset, "The connection was reset by the server"},
      {kSocketTimedOut, "The operation timed out"},
      {kSocketRefused, "The server refused the connection"},
      {kSocketHostUnreachable, "The host is unreachable"},
  };
  for (const auto& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return "WinHTTP error";
}

// The system's text for a WinHTTP or Win32 error code.
std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = GetModuleHandleW(L"winhttp.dll");
  }
  flags |= module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  DWORD length =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) {
    text = narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = fallback_text(code);
  return text + " (error " + std::to_string(code) + ")";
}

// Which step of an exchange an error came from.
enum class Step { kOpen, kSend, kReceive, kRead };

HttpErrorKind kind_of(DWORD code, Step step, bool secure) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case kSocketTimedOut:
      return HttpErrorKind::kTimeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return HttpErrorKind::kDns;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case kSocketRefused:
    case kSocketNetUnreachable:
    case kSocketHostUnreachable:
      return HttpErrorKind::kConnect;
    case kSocketAborted:
    case kSocketReset:
      return HttpErrorKind::kBadResponse;
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return HttpErrorKind::kInvalidUrl;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return HttpErrorKind::kCancelled;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return HttpErrorKind::kTls;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      // While sending an https request the connection only breaks off this way when the
      // handshake does: a server that does not speak TLS, or refuses ours.
      return step == Step::kSend && secure ? HttpErrorKind::kTls : HttpErrorKind::kBadResponse;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
    case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return HttpErrorKind::kBadResponse;
    default:
      return HttpErrorKind::kOther;
  }
}

HttpError winhttp_error(DWORD code, Step step, bool secure, DWORD secure_flags = 0) {
  std::string message = error_text(code);
  if (secure_flags != 0) {
    static constexpr struct {
      DWORD flag;
      const char* text;
    } kCertificateProblems[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation could not be checked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "untrusted certificate authority"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "certificate is for another host"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "certificate expired or not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error"},
    };
    for (const auto& problem : kCertificateProblems) {
      if (secure_flags & problem.flag) message += std::string("; ") + problem.text;
    }
    return make_error(HttpErrorKind::kTls, std::move(message), code);
  }
  return make_error(kind_of(code, step, secure), std::move(message), code);
}

// What the completion callback shares with the sending thread for one request handle.
struct Transfer {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;  // the step in flight has completed
  DWORD error = 0;    // its error, 0 when it succeeded
  DWORD bytes = 0;    // bytes a read produced
  DWORD secure_flags = 0;
  // WinHTTP may still read these after the sending thread stopped waiting.
  std::string body;
  std::vector<char> buffer = std::vector<char>(64 * 1024);
};

// The callback's own reference to its transfer, given to WinHTTP as the handle's context and
// released when the handle is closed.
using Context = std::shared_ptr<Transfer>;

void CALLBACK on_status(HINTERNET, DWORD_PTR context_value, DWORD status, void* info,
                        DWORD info_length) {
  auto* context = reinterpret_cast<Context*>(context_value);
  if (!context) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete context;
    return;
  }
  Transfer& transfer = **context;
  std::lock_guard lock(transfer.mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && info_length >= sizeof(DWORD)) {
        transfer.secure_flags = *static_cast<DWORD*>(info);
      }
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      transfer.error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (transfer.error == 0) transfer.error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      transfer.bytes = info_length;
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    default:
      return;
  }
  transfer.done = true;
  transfer.changed.notify_all();
}

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                 WINHTTP_CALLBACK_FLAG_HANDLES |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE;

struct SystemProxy {
  bool auto_detect = false;
  std::wstring auto_config_url;
  std::wstring proxy;
  std::wstring bypass;
};

SystemProxy read_system_proxy() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  SystemProxy proxy;
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return proxy;  // none configured
  proxy.auto_detect = config.fAutoDetect != FALSE;
  proxy.auto_config_url = take_global(config.lpszAutoConfigUrl);
  proxy.proxy = take_global(config.lpszProxy);
  proxy.bypass = take_global(config.lpszProxyBypass);
  return proxy;
}

// A session of its own for each proxy: WinHTTP keeps its pool of connections per session, and
// a proxy set on the session is honoured everywhere (Wine ignores one set on a request).
//
// WinHTTP has no setting for how long or how many idle connections it keeps; it caps the
// connections per server instead, which keeps the idle ones within `per_server` too (0: its
// own default).
HttpResult<Handle> open_session(const std::wstring& proxy, const std::wstring& bypass,
                                DWORD flags, DWORD per_server = 0) {
  DWORD access = proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  // No agent of WinHTTP's own: the User-Agent is one of the request's fields.
  Handle session(WinHttpOpen(nullptr, access, proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(),
                             bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), flags));
  if (!session) return Unexpected(winhttp_error(GetLastError(), Step::kOpen, false));
  // TLS 1.2 and 1.3; Windows versions that do not know 1.3 refuse the pair, so 1.2 alone then.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  if (per_server > 0) {
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &per_server,
                     sizeof per_server);
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &per_server,
                     sizeof per_server);
  }
  return session;
}

// Where one request goes: no proxy (both empty), or a proxy list and its bypass list in
// WinHTTP's notation.
struct ProxyChoice {
  std::wstring proxy;
  std::wstring bypass;
};

DWORD per_server(const HttpClientOptions& options) {
  return static_cast<DWORD>(std::min<std::size_t>(options.max_idle_per_host, 0x7FFFFFFF));
}

DWORD clamp_ms(std::chrono::milliseconds value) {
  return static_cast<DWORD>(std::min<long long>(value.count(), 0x7FFFFFFF));
}

class WinHttpClient final : public HttpClient {
 public:
  WinHttpClient(HttpClientOptions options, Handle direct, SystemProxy system_proxy,
                Handle auto_proxy_session)
      : options_(std::move(options)),
        direct_(std::move(direct)),
        system_proxy_(std::move(system_proxy)),
        auto_proxy_session_(std::move(auto_proxy_session)) {}

  HttpResult<HttpResponse> send(const HttpRequest& request) override {
    return send_request(request, options_,
                        [this](const Exchange& exchange) { return this->exchange(exchange); });
  }

 private:
  HttpResult<HttpResponse> exchange(const Exchange& exchange);
  HttpResult<HttpResponse> exchange_once(const Exchange& exchange, bool& before_response);
  ProxyChoice choose_proxy(const Exchange& exchange);
  std::optional<ProxyChoice> automatic_proxy(const Url& url);
  HttpResult<HINTERNET> session_for(const ProxyChoice& choice);

  HttpClientOptions options_;
  Handle direct_;
  SystemProxy system_proxy_;
  Handle auto_proxy_session_;  // synchronous, for resolving the automatic proxy; may be null
  std::atomic<std::chrono::steady_clock::rep> auto_proxy_retry_{0};

  std::mutex sessions_mutex_;
  std::map<std::wstring, Handle> proxied_;  // by proxy and bypass list
};

// Starts one asynchronous step with `start` and waits for its completion, the deadline or a
// stop request, whichever comes first.
class Stepper {
 public:
  Stepper(Transfer& transfer, const Exchange& exchange)
      : transfer_(transfer), exchange_(exchange), wake_(exchange.request.cancel, [&transfer] {
          std::lock_guard lock(transfer.mutex);
          transfer.changed.notify_all();
        }) {}

  template <class Start>
  std::optional<HttpError> run(Step step, Start start) {
    {
      std::lock_guard lock(transfer_.mutex);
      transfer_.done = false;
      transfer_.error = 0;
      transfer_.bytes = 0;
    }
    // A call that fails at once reports no completion.
    if (!start()) return fail(GetLastError(), step);
    std::unique_lock lock(transfer_.mutex);
    const auto& cancel = exchange_.request.cancel;
    bool finished = transfer_.changed.wait_until(
        lock, exchange_.deadline, [&] { return transfer_.done || cancel.stop_requested(); });
    if (cancel.stop_requested()) return cancelled_error();
    if (!finished) return timeout_error(exchange_.request);
    if (transfer_.error != 0) return fail(transfer_.error, step, transfer_.secure_flags);
    return std::nullopt;
  }

  DWORD bytes() {
    std::lock_guard lock(transfer_.mutex);
    return transfer_.bytes;
  }

 private:
  HttpError fail(DWORD code, Step step, DWORD secure_flags = 0) {
    return winhttp_error(code, step, exchange_.url.secure(), secure_flags);
  }

  Transfer& transfer_;
  const Exchange& exchange_;
  std::stop_callback<std::function<void()>> wake_;
};

std::optional<HttpError> add_headers(HINTERNET request, const HttpHeaders& headers) {
  for (const auto& header : headers) {
    std::wstring line = wide(header.name + ": " + header.value);
    // REPLACE with an empty value would remove the field instead of sending it empty.
    DWORD flags =
        WINHTTP_ADDREQ_FLAG_ADD | (header.value.empty() ? 0 : WINHTTP_ADDREQ_FLAG_REPLACE);
    if (!WinHttpAddRequestHeaders(request, line.c_str(), static_cast<DWORD>(line.size()), flags)) {
      return winhttp_error(GetLastError(), Step::kOpen, false);
    }
  }
  return std::nullopt;
}

// The status, the fields and the body length the server announced.
struct Head {
  int status = 0;
  HttpHeaders headers;
};

HttpResult<Head> read_head(HINTERNET request, bool secure) {
  Head head;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return Unexpected(winhttp_error(GetLastError(), Step::kReceive, secure));
  }
  head.status = static_cast<int>(status);

  size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return head;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return Unexpected(winhttp_error(GetLastError(), Step::kReceive, secure));
  }
  raw.resize(size / sizeof(wchar_t));
  std::string text = narrow(raw);
  HeaderCollector collector;
  std::string_view rest = text;
  bool status_line = true;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    collector.line(line);
  }
  head.headers = collector.take();
  return head;
}

std::optional<std::uint64_t> announced_length(const HttpHeaders& headers) {
  auto value = headers.find("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9' || length > (UINT64_MAX - 9) / 10) return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

std::optional<ProxyChoice> WinHttpClient::automatic_proxy(const Url& url) {
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  if (!auto_proxy_session_ || now < auto_proxy_retry_.load()) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (system_proxy_.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!system_proxy_.auto_config_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = system_proxy_.auto_config_url.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  std::wstring target = wide(url.text());
  if (!WinHttpGetProxyForUrl(auto_proxy_session_.get(), target.c_str(), &options, &info)) {
    // Discovery is slow when there is nothing to discover; do not repeat it for every request.
    auto later = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    auto_proxy_retry_.store(later.time_since_epoch().count());
    return std::nullopt;
  }
  ProxyChoice choice{take_global(info.lpszProxy), take_global(info.lpszProxyBypass)};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return ProxyChoice{};
  return choice;
}

ProxyChoice WinHttpClient::choose_proxy(const Exchange& exchange) {
  switch (exchange.route.kind) {
    case Route::Kind::kDirect:
      return {};
    case Route::Kind::kProxy: {
      const Url& url = exchange.route.proxy;
      std::string host = url.is_ipv6() ? "[" + url.host + "]" : url.host;
      return {wide(host + ":" + std::to_string(url.port)), {}};
    }
    case Route::Kind::kSystem:
      if (system_proxy_.auto_detect || !system_proxy_.auto_config_url.empty()) {
        if (auto automatic = automatic_proxy(exchange.url)) return *automatic;
      }
      return {system_proxy_.proxy, system_proxy_.bypass};
  }
  return {};
}

HttpResult<HINTERNET> WinHttpClient::session_for(const ProxyChoice& choice) {
  if (choice.proxy.empty()) return direct_.get();
  std::wstring key = choice.proxy + L"\n" + choice.bypass;
  std::lock_guard lock(sessions_mutex_);
  if (auto found = proxied_.find(key); found != proxied_.end()) return found->second.get();
  auto session =
      open_session(choice.proxy, choice.bypass, WINHTTP_FLAG_ASYNC, per_server(options_));
  if (!session) return Unexpected(session.error());
  HINTERNET handle = session->get();
  proxied_.emplace(std::move(key), std::move(*session));
  return handle;
}

// A pooled connection that the server closed while it sat idle fails the next request on it
// before any response arrives; such a request is sent once more on a new connection when
// repeating it is harmless (every method but POST and PATCH).
HttpResult<HttpResponse> WinHttpClient::exchange(const Exchange& exchange) {
  bool idempotent = exchange.method != Method::kPost && exchange.method != Method::kPatch;
  for (int attempt = 1;; ++attempt) {
    bool before_response = false;
    auto response = exchange_once(exchange, before_response);
    if (response || attempt == 2 || !idempotent || !before_response) return response;
    DWORD code = response.error().os_code;
    bool broken =
        code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE || code == ERROR_WINHTTP_CONNECTION_ERROR;
    bool time_left = std::chrono::steady_clock::now() < exchange.deadline &&
                     !exchange.request.cancel.stop_requested();
    if (!broken || !time_left) return response;
  }
}

HttpResult<HttpResponse> WinHttpClient::exchange_once(const Exchange& exchange,
                                                      bool& before_response) {
  const Url& url = exchange.url;
  const HttpRequest& request = exchange.request;
  if (exchange.body.size() > 0xFFFFFFFFull) {
    return Unexpected(make_error(HttpErrorKind::kInvalidRequest, "Request body is over 4 GiB"));
  }
  auto session = session_for(choose_proxy(exchange));
  if (!session) return Unexpected(session.error());
  std::wstring host = wide(url.host);
  Handle connection(WinHttpConnect(*session, host.c_str(), url.port, 0));
  if (!connection) return Unexpected(winhttp_error(GetLastError(), Step::kOpen, url.secure()));

  std::wstring verb = wide(method_name(exchange.method));
  std::wstring target = wide(url.target);
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (url.secure() ? WINHTTP_FLAG_SECURE : 0);
  Handle handle(WinHttpOpenRequest(connection.get(), verb.c_str(), target.c_str(), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!handle) return Unexpected(winhttp_error(GetLastError(), Step::kOpen, url.secure()));
  HINTERNET h = handle.get();

  auto transfer = std::make_shared<Transfer>();
  transfer->body = exchange.body;
  if (WinHttpSetStatusCallback(h, &on_status, kNotifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return Unexpected(winhttp_error(GetLastError(), Step::kOpen, url.secure()));
  }
  auto* context = new Context(transfer);
  DWORD_PTR context_value = reinterpret_cast<DWORD_PTR>(context);
  if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context_value, sizeof context_value)) {
    DWORD error = GetLastError();
    delete context;
    return Unexpected(winhttp_error(error, Step::kOpen, url.secure()));
  }
  // From here on the handle's closing releases `context`.

  // Redirects are followed by the shared code, cookies are not kept by this client.
  DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  // TCP keep-alive of the request's connection. Only Windows 10 2004 and later know the
  // option; older systems and Wine refuse it and keep WinHTTP's own keep-alive, as they keep
  // its own policy for idle pooled connections (WinHTTP has no setting for that).
  constexpr DWORD kOptionTcpKeepAlive = 152;  // WINHTTP_OPTION_TCP_KEEPALIVE
  struct {
    ULONG onoff;
    ULONG keepalivetime;      // ms of silence before the first probe
    ULONG keepaliveinterval;  // ms between probes
  } keepalive{1, clamp_ms(options_.tcp_keepalive), clamp_ms(options_.tcp_keepalive)};
  WinHttpSetOption(h, kOptionTcpKeepAlive, &keepalive, sizeof keepalive);
  DWORD total = clamp_ms(remaining(exchange.deadline));
  DWORD connect = std::min(total, clamp_ms(exchange.connect_timeout));
  if (!WinHttpSetTimeouts(h, static_cast<int>(connect), static_cast<int>(connect),
                          static_cast<int>(total), static_cast<int>(total))) {
    return Unexpected(winhttp_error(GetLastError(), Step::kOpen, url.secure()));
  }
  if (auto problem = add_headers(h, exchange.headers)) return Unexpected(*problem);

  Stepper stepper(*transfer, exchange);
  before_response = true;
  void* data = transfer->body.empty() ? WINHTTP_NO_REQUEST_DATA : transfer->body.data();
  auto length = static_cast<DWORD>(transfer->body.size());
  if (auto problem = stepper.run(Step::kSend, [&] {
        return WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length,
                                  context_value);
      })) {
    return Unexpected(*problem);
  }
  if (auto problem =
          stepper.run(Step::kReceive, [&] { return WinHttpReceiveResponse(h, nullptr); })) {
    return Unexpected(*problem);
  }
  before_response = false;
  auto head = read_head(h, url.secure());
  if (!head) return Unexpected(head.error());

  HttpResponse response;
  response.status = head->status;
  response.headers = std::move(head->headers);
  const auto& limit = request.max_body_bytes;
  bool has_body = exchange.method != Method::kHead && response.status != 204 &&
                  response.status != 304 && response.status >= 200;
  // UINT64_MAX: no length announced.
  std::uint64_t announced =
      has_body ? announced_length(response.headers).value_or(UINT64_MAX) : UINT64_MAX;
  if (limit && announced != UINT64_MAX && announced > *limit) {
    return Unexpected(body_too_large_error(*limit));
  }
  for (;;) {
    auto problem = stepper.run(Step::kRead, [&] {
      return WinHttpReadData(h, transfer->buffer.data(),
                             static_cast<DWORD>(transfer->buffer.size()), nullptr);
    });
    if (problem) {
      // The head had arrived: the body could not be read (a stop request is no such failure).
      if (problem->kind != HttpErrorKind::kCancelled) problem->status = response.status;
      return Unexpected(*problem);
    }
    DWORD got = stepper.bytes();
    if (got == 0) break;
    if (limit && response.body.size() + got > *limit) {
      return Unexpected(body_too_large_error(*limit));
    }
    std::string_view piece(transfer->buffer.data(), got);
    response.body.append(piece);
    if (request.on_body_chunk) request.on_body_chunk(piece);
  }
  // WinHTTP ends the body quietly when the server closes the connection early.
  if (announced != UINT64_MAX && response.body.size() != announced) {
    HttpError error = make_error(HttpErrorKind::kBadResponse,
                                 "Connection closed after " + std::to_string(response.body.size()) +
                                     " of " + std::to_string(announced) + " body bytes");
    error.status = response.status;
    return Unexpected(std::move(error));
  }
  return response;
}

}  // namespace

HttpResult<std::unique_ptr<HttpClient>> make_platform_client(HttpClientOptions options) {
  auto direct = open_session({}, {}, WINHTTP_FLAG_ASYNC, per_server(options));
  if (!direct) return Unexpected(direct.error());
  SystemProxy system_proxy = read_system_proxy();
  Handle auto_proxy_session;
  if (system_proxy.auto_detect || !system_proxy.auto_config_url.empty()) {
    // Resolving the automatic proxy is a blocking call, made on a session of its own.
    if (auto session = open_session({}, {}, 0)) auto_proxy_session = std::move(*session);
  }
  return std::make_unique<WinHttpClient>(std::move(options), std::move(*direct),
                                         std::move(system_proxy), std::move(auto_proxy_session));
}

}  // namespace pelmor::http::detail
