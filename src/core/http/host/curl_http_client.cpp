// The host build's client, over libcurl. Each transfer runs on a multi handle of its own so a
// stop request can wake its wait at once (curl_multi_wakeup); finished multi handles go back
// to a small pool, and with them the connections they keep alive.

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/http/exchange.hpp"

namespace pelmor::http::detail {

namespace {

using base::Unexpected;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// One transfer at a time: a multi handle, which owns a connection cache, with its easy handle,
// and the origin its last transfer went to (the connection it keeps open).
struct Slot {
  std::unique_ptr<CURLM, MultiDeleter> multi;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::string origin;
  std::chrono::steady_clock::time_point idle_since;
};

// Idle slots kept for reuse, whatever their origins; more concurrent transfers than this still
// run, their slots are just not kept afterwards.
constexpr std::size_t kMaxIdleSlots = 16;

const std::string& slot_origin(const std::unique_ptr<Slot>& slot) { return slot->origin; }

std::string origin_of(const Url& url) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port);
}

struct Transfer {
  explicit Transfer(const Exchange& exchange) : exchange(exchange) {}

  const Exchange& exchange;
  HeaderCollector headers;
  std::string body;
  bool body_too_large = false;
  bool chunk_callback_failed = false;
  // The last response's header block ended (its blank line arrived).
  bool head_complete = false;
  char error_text[CURL_ERROR_SIZE] = {};
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  // Every response's block starts with its status line: an interim 100 Continue is followed by
  // the real one, and only the last block counts.
  if (line.starts_with("HTTP/")) {
    transfer.headers.clear();
    transfer.head_complete = false;
  } else if (line.empty()) {
    transfer.head_complete = true;
  } else {
    transfer.headers.line(line);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  const auto& limit = transfer.exchange.request.max_body_bytes;
  if (limit && transfer.body.size() + length > *limit) {
    transfer.body_too_large = true;
    return 0;  // any other count than `length` ends the transfer
  }
  transfer.body.append(data, length);
  if (const auto& sink = transfer.exchange.request.on_body_chunk) {
    try {
      sink(std::string_view(data, length));
    } catch (...) {
      transfer.chunk_callback_failed = true;
      return 0;
    }
  }
  return length;
}

HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return HttpErrorKind::kInvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpErrorKind::kDns;
    case CURLE_COULDNT_CONNECT:
      return HttpErrorKind::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return HttpErrorKind::kTls;
    // The scheme was checked before; libcurl reports a reply without a status line (what it
    // calls HTTP/0.9) as an unsupported protocol.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return HttpErrorKind::kBadResponse;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpErrorKind::kBodyTooLarge;
    default:
      return HttpErrorKind::kOther;
  }
}

HttpError transfer_error(CURLcode code, const Transfer& transfer) {
  const auto& request = transfer.exchange.request;
  if (transfer.body_too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return body_too_large_error(request.max_body_bytes.value_or(0));
  }
  if (transfer.chunk_callback_failed) {
    return make_error(HttpErrorKind::kOther, "The response body handler failed");
  }
  std::string text =
      transfer.error_text[0] != '\0' ? transfer.error_text : curl_easy_strerror(code);
  return make_error(kind_of(code), std::move(text), static_cast<std::uint32_t>(code));
}

// Header lines for CURLOPT_HTTPHEADER. libcurl adds fields of its own unless told not to;
// "Name:" removes one, and "Name;" sends a field with an empty value.
HeaderList header_list(const Exchange& exchange) {
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& header : exchange.headers) {
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!exchange.headers.contains("Accept")) append("Accept:");
  if (!exchange.headers.contains("Content-Type")) append("Content-Type:");
  // A body goes out at once; waiting for 100 Continue only adds a round trip (or a second).
  append("Expect:");
  return HeaderList(list);
}

void set_method(CURL* easy, const Exchange& exchange) {
  bool send_body = method_has_body(exchange.method) || !exchange.body.empty();
  if (exchange.method == Method::kHead) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(exchange.body.size()));
  }
  if (exchange.method != Method::kGet && exchange.method != Method::kHead &&
      exchange.method != Method::kPost) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                     std::string(method_name(exchange.method)).c_str());
  } else if (exchange.method == Method::kGet && send_body) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "GET");
  }
}

void set_route(CURL* easy, const Route& route) {
  switch (route.kind) {
    case Route::Kind::kSystem:
      break;  // libcurl reads http_proxy, https_proxy, all_proxy and no_proxy itself
    case Route::Kind::kDirect:
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      break;
    case Route::Kind::kProxy: {
      // Always with its port: libcurl's default proxy port is 1080, not 80.
      const Url& url = route.proxy;
      std::string proxy = "http://" + (url.is_ipv6() ? "[" + url.host + "]" : url.host) + ":" +
                          std::to_string(url.port);
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
      break;
    }
  }
}

void configure(CURL* easy, const Exchange& exchange, const HttpClientOptions& options,
               Transfer& transfer, curl_slist* headers) {
  curl_easy_reset(easy);
  std::string url = exchange.url.text();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  auto total = remaining(exchange.deadline);
  auto connect = std::min(exchange.connect_timeout, total);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));

  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  const long keepalive = static_cast<long>(std::max<std::int64_t>(options.tcp_keepalive.count(), 1));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, keepalive);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, keepalive);
  // A kept connection idle for longer is closed rather than reused.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::max<std::int64_t>(options.pool_idle_timeout.count(), 0)));
  if (const auto& limit = exchange.request.max_body_bytes) {
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*limit));
  }
  set_route(easy, exchange.route);
  set_method(easy, exchange);
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options) : options_(std::move(options)) {}

  HttpResult<HttpResponse> send(const HttpRequest& request) override {
    return send_request(request, options_,
                        [this](const Exchange& exchange) { return this->exchange(exchange); });
  }

 private:
  HttpResult<HttpResponse> exchange(const Exchange& exchange) {
    std::string origin = origin_of(exchange.url);
    auto slot = acquire(origin);
    if (!slot) return Unexpected(make_error(HttpErrorKind::kOther, "libcurl could not start"));
    slot->origin = std::move(origin);
    Transfer transfer{exchange};
    HeaderList headers = header_list(exchange);
    CURL* easy = slot->easy.get();
    configure(easy, exchange, options_, transfer, headers.get());
    auto outcome = perform(*slot, exchange.request.cancel);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    release(std::move(slot));
    if (!outcome) return Unexpected(outcome.error());
    if (*outcome != CURLE_OK) {
      HttpError error = transfer_error(*outcome, transfer);
      // A final status (not an interim 1xx) whose header block had ended: the body failed.
      if (transfer.head_complete && status >= 200 && error.kind != HttpErrorKind::kBodyTooLarge) {
        error.status = static_cast<int>(status);
      }
      return Unexpected(std::move(error));
    }

    HttpResponse response;
    response.status = static_cast<int>(status);
    response.headers = transfer.headers.take();
    response.body = std::move(transfer.body);
    return response;
  }

  // The transfer's result code, or the error of a cancelled or broken run. A stop request
  // wakes the wait at once; removing an unfinished transfer closes its connection.
  static HttpResult<CURLcode> perform(Slot& slot, const std::stop_token& cancel) {
    CURLM* multi = slot.multi.get();
    if (CURLMcode added = curl_multi_add_handle(multi, slot.easy.get()); added != CURLM_OK) {
      return Unexpected(multi_error(added));
    }
    HttpResult<CURLcode> outcome = Unexpected(cancelled_error());
    {
      std::stop_callback wake(cancel, [multi] { curl_multi_wakeup(multi); });
      while (!cancel.stop_requested()) {
        int running = 0;
        CURLMcode status = curl_multi_perform(multi, &running);
        if (status != CURLM_OK) {
          outcome = Unexpected(multi_error(status));
          break;
        }
        if (auto done = finished(multi)) {
          outcome = *done;
          break;
        }
        // curl's own timers (the timeouts among them) end the poll in time.
        status = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (status != CURLM_OK) {
          outcome = Unexpected(multi_error(status));
          break;
        }
      }
    }
    curl_multi_remove_handle(multi, slot.easy.get());
    return outcome;
  }

  static std::optional<CURLcode> finished(CURLM* multi) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return std::nullopt;
  }

  static HttpError multi_error(CURLMcode code) {
    return make_error(HttpErrorKind::kOther, curl_multi_strerror(code),
                      static_cast<std::uint32_t>(code));
  }

  // An idle slot whose connection goes to `origin` when there is one, else another idle slot,
  // else a new one. Slots idle for longer than the pool's time-out are closed on the way.
  std::unique_ptr<Slot> acquire(const std::string& origin) {
    std::vector<std::unique_ptr<Slot>> expired;  // closed outside the lock
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      for (auto& slot : idle_) {
        if (now - slot->idle_since >= options_.pool_idle_timeout) expired.push_back(std::move(slot));
      }
      std::erase(idle_, nullptr);
      auto found = std::ranges::find(idle_, origin, slot_origin);
      if (found == idle_.end() && !idle_.empty()) found = idle_.begin();
      if (found != idle_.end()) {
        auto slot = std::move(*found);
        idle_.erase(found);
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi.reset(curl_multi_init());
    slot->easy.reset(curl_easy_init());
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  // Kept for reuse unless the pool already holds its origin's share or its whole size.
  void release(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mutex_);
    const auto same_origin = static_cast<std::size_t>(std::ranges::count(idle_, slot->origin, slot_origin));
    if (idle_.size() >= kMaxIdleSlots || same_origin >= options_.max_idle_per_host) return;
    slot->idle_since = std::chrono::steady_clock::now();
    idle_.push_back(std::move(slot));
  }

  HttpClientOptions options_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> idle_;
};

}  // namespace

HttpResult<std::unique_ptr<HttpClient>> make_platform_client(HttpClientOptions options) {
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (initialised != CURLE_OK) {
    return Unexpected(make_error(
        HttpErrorKind::kOther,
        std::string("libcurl could not start: ") + curl_easy_strerror(initialised), initialised));
  }
  return std::make_unique<CurlHttpClient>(std::move(options));
}

}  // namespace pelmor::http::detail
