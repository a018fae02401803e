#include "features/auth/oauth/oauth_flow.hpp"

#include "core/base/rfc3339.hpp"
#include "core/http/url.hpp"

namespace pelmor::auth {
namespace {

int oauth_flow_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char oauth_flow_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using OAuthQueryPairs = std::map<std::string, std::string, std::less<>>;

// The pairs of a query (the text after "?"), decoded as form data; a repeated name keeps its
// last value.
OAuthQueryPairs oauth_query_pairs(std::string_view rest) {
  OAuthQueryPairs pairs;
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    std::string name = form_decode(pair.substr(0, equals));
    std::string value =
        equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    pairs.insert_or_assign(std::move(name), std::move(value));
  }
  return pairs;
}

}  // namespace

void OAuthFlowSlot::store(std::string state, base::MonoTime now) {
  std::lock_guard lock(mutex_);
  flow_ = OAuthFlowState{std::move(state), now};
}

std::optional<std::string> OAuthFlowSlot::validate(std::string_view state, base::MonoTime now) {
  std::lock_guard lock(mutex_);
  if (!flow_) return "OAuth state not found. Please restart sign-in.";
  if (now - flow_->created_at > kOAuthStateLifetime) {
    flow_.reset();
    return "OAuth session expired. Please restart sign-in.";
  }
  if (flow_->state != state) {
    flow_.reset();
    return "OAuth state validation failed. Please restart sign-in.";
  }
  return std::nullopt;
}

void OAuthFlowSlot::clear() {
  std::lock_guard lock(mutex_);
  flow_.reset();
}

void OAuthFlowSlot::abandon(std::string_view state) {
  std::shared_ptr<http::RedirectListener> listener;
  {
    std::lock_guard lock(mutex_);
    if (!flow_ || flow_->state != state) return;
    flow_.reset();
    listener = std::move(listener_);
  }
  if (listener) listener->close();
}

std::optional<OAuthFlowState> OAuthFlowSlot::peek() const {
  std::lock_guard lock(mutex_);
  return flow_;
}

void OAuthFlowSlot::replace_listener(std::shared_ptr<http::RedirectListener> listener) {
  std::shared_ptr<http::RedirectListener> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(listener_, std::move(listener));
  }
  // Closed outside the lock: closing waits for the listener's thread.
  if (previous) previous->close();
}

void OAuthFlowSlot::close_listener() { replace_listener(nullptr); }

std::shared_ptr<http::RedirectListener> OAuthFlowSlot::listener() const {
  std::lock_guard lock(mutex_);
  return listener_;
}

bool is_valid_oauth_provider(std::string_view provider) {
  if (provider.empty() || provider.size() > 32) return false;
  for (const char c : provider) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string oauth_start_address(std::string_view host, std::string_view provider,
                                std::uint16_t port, std::string_view state) {
  std::string address(host);
  address += "/api/v1/auth/oauth/";
  address += provider;
  address += "?desktop=true&port=";
  address += std::to_string(port);
  address += "&state=";
  address += state;
  return address;
}

std::string oauth_start_address_for_log(std::string_view host, std::string_view provider,
                                        std::uint16_t port) {
  return oauth_start_address(host, provider, port, "***");
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && oauth_flow_hex(text[i + 1]) >= 0 && oauth_flow_hex(text[i + 2]) >= 0) {
      out += static_cast<char>(oauth_flow_hex(text[i + 1]) * 16 + oauth_flow_hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

base::Result<std::map<std::string, std::string, std::less<>>, std::string>
parse_oauth_callback_query(std::string_view url) {
  auto parsed = http::parse_url(url);
  if (!parsed) return base::Unexpected("Invalid OAuth callback URL: " + parsed.error());
  const std::string& target = parsed->target;
  const auto mark = target.find('?');
  if (mark == std::string::npos) return OAuthQueryPairs{};
  return oauth_query_pairs(std::string_view(target).substr(mark + 1));
}

bool is_oauth_redirect_for(std::string_view target, std::string_view state) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return false;
  const OAuthQueryPairs pairs = oauth_query_pairs(target.substr(mark + 1));
  const auto found = pairs.find("state");
  return found != pairs.end() && !state.empty() && found->second == state;
}

account::User pending_user_from_registration(const account::DesktopOAuthRegistrationData& data,
                                             base::WallTime now) {
  account::User user;
  user.id = data.provider_id;
  user.username = data.suggested_username;
  user.email = data.email;
  std::string stamp = base::format_rfc3339(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(now), base::TimePrecision::kSeconds);
  if (stamp.ends_with('Z')) {
    stamp.pop_back();
    stamp += "+00:00";
  }
  user.created_at = stamp;
  user.updated_at = stamp;
  user.status = "pending";
  user.metadata = json::Value::object();
  user.preferences = json::Value::object();
  user.email_verified = false;
  user.beta_access = false;
  user.beta_participant = false;
  user.invitations_remaining = 0;
  return user;
}

bool is_username_taken_error(std::string_view text) {
  constexpr std::string_view kTaken = "username already exists";
  std::string lowered(text);
  for (char& c : lowered) c = oauth_flow_lower(c);
  return lowered.find(kTaken) != std::string::npos;
}

}  // namespace pelmor::auth
