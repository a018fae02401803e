#include "shell/web_view_rules.hpp"

#include <cctype>

#include "core/json/parse.hpp"

namespace pelmor::webview {
namespace {

// RFC 9110's token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_field_value(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n' || c == '\0' || (u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

bool ends_with_folder(std::string_view path, std::string_view folder) {
  if (path.size() <= folder.size()) return false;
  const std::string_view tail = path.substr(path.size() - folder.size());
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) !=
        std::tolower(static_cast<unsigned char>(folder[i]))) {
      return false;
    }
  }
  const char before = path[path.size() - folder.size() - 1];
  return before == '\\' || before == '/';
}

}  // namespace

bool navigation_allowed(std::string_view url) {
  // The whole origin must match: "http://pelmor.localhost.example/", or one with a port or user
  // information, is somewhere else.
  return bridge::origin_of(url) == bridge::kPageOrigin;
}

bridge::Request bridge_request(std::string method, std::string url,
                               std::vector<std::pair<std::string, std::string>> headers,
                               std::string body) {
  bridge::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  for (auto& [name, value] : headers) {
    if (!is_token(name) || !is_field_value(value)) continue;
    request.headers.push_back({std::move(name), std::move(value)});
  }
  return request;
}

std::string response_header_block(const std::vector<bridge::Header>& headers) {
  std::string block;
  for (const bridge::Header& header : headers) {
    if (!is_token(header.name) || !is_field_value(header.value)) continue;
    if (!block.empty()) block += "\r\n";
    block += header.name;
    block += ": ";
    block += header.value;
  }
  return block;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 422:
      return "Unprocessable Content";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

base::Result<std::string, std::string> event_message(std::string_view name,
                                                     std::string_view payload) {
  if (!json::parse_value(payload)) {
    return base::Unexpected("The payload of event " + std::string(name) + " is not JSON");
  }
  // The payload's own text, as the back end wrote it.
  std::string message = "{\"event\":";
  message += json::Value(std::string(name)).dump();
  message += ",\"payload\":";
  message += payload;
  message += '}';
  return message;
}

std::string environment_user_data_folder(std::string_view data_folder) {
  constexpr std::string_view kRuntimeFolder = "EBWebView";
  if (!ends_with_folder(data_folder, kRuntimeFolder)) return std::string(data_folder);
  return std::string(data_folder.substr(0, data_folder.size() - kRuntimeFolder.size() - 1));
}

}  // namespace pelmor::webview
