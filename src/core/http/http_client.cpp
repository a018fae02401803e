#include "core/http/http_client.hpp"

#include <algorithm>

#include "core/http/exchange.hpp"

namespace pelmor::http {

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return fold(x) == fold(y); });
}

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
  return "GET";
}

void HttpHeaders::add(std::string name, std::string value) {
  entries_.push_back({std::move(name), std::move(value)});
}

void HttpHeaders::set(std::string_view name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(), [&](const HttpHeader& h) {
    return equals_ignoring_case(h.name, name);
  });
  if (first == entries_.end()) {
    entries_.push_back({std::string(name), std::move(value)});
    return;
  }
  first->value = std::move(value);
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
  auto count = static_cast<std::size_t>(std::distance(removed, entries_.end()));
  entries_.erase(removed, entries_.end());
  return count;
}

std::optional<std::string_view> HttpHeaders::find(std::string_view name) const {
  for (const auto& header : entries_) {
    if (equals_ignoring_case(header.name, name)) return std::string_view(header.value);
  }
  return std::nullopt;
}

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

HttpResult<std::unique_ptr<HttpClient>> make_http_client(HttpClientOptions options) {
  return detail::make_platform_client(std::move(options));
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

}  // namespace pelmor::http
