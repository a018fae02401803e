// The double's routes past the password sign-in: the OAuth start page, exchange and
// registration, and what a signed-in user reads (session statistics and list, beta status and
// invitations) or clears (the desktop presence).
#include <ctime>

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/json/parse.hpp"
#include "core/system/client_identity.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::service_double {
namespace {

// Each path registered by add_signed_in_routes starts with this prefix.
constexpr std::string_view kSignedInApi = "/api/v1";

// A body that does not parse becomes a null JSON value, not an error of its own. The callers test
// is_object next, so malformed text and a body such as [1] both end in the 400 for a missing
// field.
json::Value signed_in_body(const RecordedRequest& request) {
  auto parsed = json::parse_value(request.body);
  return parsed ? std::move(*parsed) : json::Value();
}

// Nullopt covers a body that is no object, an absent key and a value of another type: {"code":7}
// counts as no code at all. An empty string is returned as present, so {"code":""} passes the
// presence check and fails only at the lookup that follows.
std::optional<std::string> signed_in_text(const json::Value& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The OAuth routes answer errors in this shape, without the code that Reply::error takes:
// {"error":"port is required"}. The message goes through append_quoted so that a quote or
// backslash in it cannot break the JSON.
Reply signed_in_bare_error(int status, std::string_view message) {
  std::string body = "{\"error\":";
  json::append_quoted(body, message);
  body += "}";
  return {status, std::move(body)};
}

// An absent bearer token and a token that session_for does not resolve get this same answer, so a
// client cannot tell the two apart.
Reply signed_in_expired() { return Reply::error(401, "AUTH_002", "Session expired"); }

// Whether the request carries the desktop program's client query.
bool signed_in_desktop_query(const RecordedRequest& request) {
  const auto query = request.target.find('?');
  if (query == std::string::npos) return false;
  // With an ampersand at both ends one search finds the pair in any position and only as a whole:
  // "?a=1&desktop=true" becomes "&a=1&desktop=true&" and matches, while "desktop=trueish" and
  // "xdesktop=true" do not.
  const std::string params = "&" + request.target.substr(query + 1) + "&";
  return params.find("&desktop=true&") != std::string::npos;
}

// A time that cannot be formatted falls back to the epoch text, so the reply's field holds a
// well-formed timestamp in either case.
std::string signed_in_time(std::int64_t unix_seconds) {
  return base::format_rfc3339_unix_seconds(unix_seconds).value_or("1970-01-01T00:00:00Z");
}

// The value of one hex digit in either case, or -1 for any other character. signed_in_decode
// relies on the -1 to recognise an escape that is not one.
int signed_in_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style text: "a%2Fb+c" becomes "a/b c". A percent sign without two hex digits after
// it is copied as it stands, so "%4" and "%zz" come out unchanged and decoding cannot fail.
std::string signed_in_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && signed_in_hex(text[i + 1]) >= 0 &&
               signed_in_hex(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the slash. The bounds test comes first in the
      // condition, so neither digit is read past the end of the text.
      out += static_cast<char>(signed_in_hex(text[i + 1]) * 16 + signed_in_hex(text[i + 2]));
      // Skips the two digits; the loop's own increment then steps past the percent sign.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits the query into decoded pairs. Splitting comes before decoding, so an escaped separator
// stays inside its value: "?port=8080&state=a%26b" gives port "8080" and state "a&b". A repeated
// key keeps its last value, and a target without a question mark gives an empty map.
std::map<std::string, std::string, std::less<>> signed_in_query(std::string_view target) {
  std::map<std::string, std::string, std::less<>> pairs;
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return pairs;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    // The last pair has no ampersand after it; emptying the rest is what ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto equals = pair.find('=');
    // Only the first equals sign separates, so "a=b=c" maps "a" to "b=c". Without one, substr
    // takes the whole pair as the key and the value is empty.
    pairs.insert_or_assign(signed_in_decode(pair.substr(0, equals)),
                           equals == std::string_view::npos
                               ? std::string()
                               : signed_in_decode(pair.substr(equals + 1)));
  }
  return pairs;
}

}  // namespace

// The sign-in runs through three of these routes: the start page issues a code, the exchange turns
// it into a login or a registration state, and completion turns that state into an account and a
// login. The handlers hold mutex_ only around their direct use of the shared maps and call
// account, open_session, add_account and session_for after that scope has closed. Keep such calls
// outside the lock.
void ServiceDouble::add_signed_in_routes() {
  // A std::string copy, because a string_view cannot be joined to a literal with the plus operator
  // as the routes below do.
  const std::string api(kSignedInApi);

  add_route("GET", api + "/auth/oauth/*", [](const RecordedRequest& request, ServiceDouble& self) {
    const std::string_view target = request.target;
    // The query is cut off before the last slash is looked up; otherwise a slash inside a query
    // value would be taken for the start of the provider name.
    const std::string_view path = target.substr(0, target.find('?'));
    const std::string provider(path.substr(path.rfind('/') + 1));
    // Not const, because operator[] inserts what is absent: a missing port or state then reads as
    // an empty string.
    auto query = signed_in_query(target);
    const std::string port = query["port"];
    const std::string state = query["state"];
    // The port goes into the redirect address unescaped, so it must be digits only; "80a" and an
    // absent port are both refused.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
      return signed_in_bare_error(400, "port is required");
    }
    std::optional<DoubleOAuthIdentity> identity;
    std::string location = "http://127.0.0.1:" + port + "/callback?";
    {
      std::lock_guard lock(self.mutex_);
      if (auto it = self.oauth_identities_.find(provider); it != self.oauth_identities_.end()) {
        identity = it->second;
      }
      if (!identity) return signed_in_bare_error(404, "Unknown OAuth provider");
      // An identity set up with an error sends the browser back with that error and stores no
      // code, so nothing can be exchanged afterwards.
      if (identity->error) {
        location += "error=" + core::percent_encode(*identity->error);
        if (!identity->error_description.empty()) {
          location += "&error_description=" + core::percent_encode(identity->error_description);
        }
      } else {
        const std::string code = "double-code-" + base::new_uuid();
        // The grant holds its own copy of the identity, and the code is the only key by which the
        // exchange route finds it.
        self.oauth_codes_[code] = {provider, *identity};
        location += "code=" + core::percent_encode(code);
      }
    }
    location += "&state=" + core::percent_encode(state);
    Reply reply{302, "{}"};
    reply.headers.set("Location", location);
    return reply;
  });

  add_route("POST", api + "/auth/oauth/desktop/exchange",
            [](const RecordedRequest& request, ServiceDouble& self) {
              auto code = signed_in_text(signed_in_body(request), "code");
              if (!code) return signed_in_bare_error(400, "code is required");
              std::optional<OAuthGrant> grant;
              {
                std::lock_guard lock(self.mutex_);
                if (auto it = self.oauth_codes_.find(*code); it != self.oauth_codes_.end()) {
                  // Moved out before the erase, so the grant outlives its map entry and is used
                  // after the lock is released.
                  grant = std::move(it->second);
                  self.oauth_codes_.erase(it);  // a code works once
                }
              }
              if (!grant) return signed_in_bare_error(400, "Invalid or expired OAuth code");
              account::DesktopOAuthExchangeResponse response;
              // The email decides the outcome: an address with an account is logged in at once,
              // any other gets registration data and a state to complete with.
              if (self.account(grant->identity.email)) {
                response.is_new_user = false;
                const DoubleSession session = self.open_session(grant->identity.email);
                // login_response_json gives text; it is parsed back into the typed response so
                // that it can be nested in this one instead of being embedded as a string.
                response.login_response =
                    json::from_text<account::LoginResponse>(self.login_response_json(session))
                        .value();
              } else {
                response.is_new_user = true;
                const std::string state = "double-registration-" + base::new_uuid();
                account::DesktopOAuthRegistrationData data{
                    grant->provider, grant->identity.provider_id, grant->identity.email,
                    grant->identity.suggested_username, state};
                {
                  std::lock_guard lock(self.mutex_);
                  // The grant is kept under the new state, since its code is already spent. The
                  // completion route reads provider_id and email from here, not from the client's
                  // body.
                  self.oauth_registrations_[state] = *grant;
                }
                response.registration_data = std::move(data);
              }
              return Reply::data(json::to_text(response).value_or("null"));
            });

  add_route("POST", api + "/auth/oauth/complete",
            [](const RecordedRequest& request, ServiceDouble& self) {
              const json::Value body = signed_in_body(request);
              auto username = signed_in_text(body, "username");
              auto state = signed_in_text(body, "state");
              const auto terms = body.is_object() ? body.find("accept_terms") : body.end();
              // For a body that is no object, username is already nullopt, so the condition stops
              // before terms is dereferenced.
              if (!username || !state || terms == body.end() || !terms->is_boolean()) {
                return signed_in_bare_error(400, "username, accept_terms and state are required");
              }
              std::optional<OAuthGrant> grant;
              std::int64_t now = 0;
              bool taken = false;
              {
                std::lock_guard lock(self.mutex_);
                if (auto it = self.oauth_registrations_.find(*state);
                    it != self.oauth_registrations_.end()) {
                  // Copied, not removed: the checks below can still refuse the request, and the
                  // client may then try again with the same state.
                  grant = it->second;
                }
                // The accounts are searched by value for the exact username. The result is kept in
                // a flag and reported only after the checks on state, length and terms.
                for (const auto& [email, account] : self.accounts_) {
                  if (account.user.username == *username) taken = true;
                }
                now = self.now_;
              }
              // The first failing check decides the reply, so an unknown state is reported even
              // when the username is also too short or taken.
              if (!grant) return signed_in_bare_error(400, "Invalid or expired registration state");
              // Both ends are allowed: "ab" is refused and "ada" passes.
              if (username->size() < 3 || username->size() > 20) {
                return signed_in_bare_error(400, "Username must be 3-20 characters");
              }
              if (!terms->get<bool>()) return signed_in_bare_error(400, "Terms must be accepted");
              if (taken) return signed_in_bare_error(409, "username already exists");
              account::User user;
              user.id = "double-" + grant->identity.provider_id;
              user.username = *username;
              user.email = grant->identity.email;
              user.created_at = signed_in_time(now);
              user.updated_at = user.created_at;
              user.status = "active";
              user.metadata = json::Value::object();
              user.preferences = json::Value::object();
              user.email_verified = true;
              // No password signs in to an account made this way.
              self.add_account({grant->identity.email, "double-oauth-" + base::new_uuid(),
                                std::move(user), std::nullopt});
              {
                std::lock_guard lock(self.mutex_);
                // The state is dropped only once the account has been added, so a completed
                // registration cannot be repeated with it.
                self.oauth_registrations_.erase(*state);
              }
              return Reply::data(
                  self.login_response_json(self.open_session(grant->identity.email)));
            });

  // Every session the double ever opened for the bearer's account.
  const auto account_sessions = [](ServiceDouble& self, const DoubleSession& current) {
    // Returns copies made under the lock, so callers can walk the list without holding it. Revoked
    // and expired sessions are included; each caller filters for itself.
    std::vector<DoubleSession> sessions;
    std::lock_guard lock(self.mutex_);
    for (const auto& [token, session] : self.sessions_) {
      if (session.email == current.email) sessions.push_back(session);
    }
    return sessions;
  };

  add_route("GET", api + "/auth/sessions/stats",
            [account_sessions](const RecordedRequest& request, ServiceDouble& self) {
              auto token = bearer_of(request);
              auto session = token ? self.session_for(*token) : std::nullopt;
              if (!session) return signed_in_expired();
              const auto found = self.account(session->email);
              account::AuthSessionStats stats;
              const std::int64_t now = self.now();
              for (const DoubleSession& each : account_sessions(self, *session)) {
                ++stats.total_sessions;
                // Each session falls into exactly one of three groups, with revocation tested
                // first: a revoked session past its expiry counts as revoked. One that expires
                // exactly now counts as expired.
                if (each.revoked) {
                  ++stats.revoked_sessions;
                } else if (each.expires_at <= now) {
                  ++stats.expired_sessions;
                } else {
                  ++stats.active_sessions;
                  // The kind comes from the account, not from the session, so all active sessions
                  // of one account land in the same counter. A missing account or any type but
                  // "web" counts as desktop.
                  if (found && found->session_type == "web") {
                    ++stats.web_sessions;
                  } else {
                    ++stats.desktop_sessions;
                  }
                }
              }
              return Reply::data(json::to_text(stats).value_or("null"));
            });

  add_route("GET", api + "/auth/sessions",
            [account_sessions](const RecordedRequest& request, ServiceDouble& self) {
              auto token = bearer_of(request);
              auto session = token ? self.session_for(*token) : std::nullopt;
              if (!session) return signed_in_expired();
              const auto found = self.account(session->email);
              std::vector<account::AuthUserSession> list;
              for (const DoubleSession& each : account_sessions(self, *session)) {
                // Only revoked sessions are left out; an expired one is still listed with its past
                // expiry time.
                if (each.revoked) continue;
                // The number is the place in the filtered list, so it has no gaps but is not a
                // lasting identity: once the first session is revoked, the former session-2 is
                // listed as session-1.
                list.push_back({"session-" + std::to_string(list.size() + 1),
                                found ? found->session_type : "desktop",
                                "double-device", signed_in_time(each.expires_at)});
              }
              return Reply::data(json::to_text(list).value_or("null"));
            });

  add_route("GET", api + "/auth/beta-status", [](const RecordedRequest& request,
                                                  ServiceDouble& self) {
    auto token = bearer_of(request);
    auto session = token ? self.session_for(*token) : std::nullopt;
    if (!session) return signed_in_expired();
    const auto found = self.account(session->email);
    account::BetaStatusResponse status;
    // Without an account the response keeps its default values and is still a success, unlike the
    // invitation route below.
    if (found) {
      status.beta_access = found->user.beta_access;
      status.invitations_remaining = found->user.invitations_remaining;
      status.invite_link = "https://pelmor.app/beta/" + found->user.id;
    }
    return Reply::data(json::to_text(status).value_or("null"));
  });

  add_route("POST", api + "/auth/beta-invite", [](const RecordedRequest& request,
                                                   ServiceDouble& self) {
    auto token = bearer_of(request);
    auto session = token ? self.session_for(*token) : std::nullopt;
    if (!session) return signed_in_expired();
    const auto found = self.account(session->email);
    // The link is built from the user's id, so without an account there is nothing to answer with.
    if (!found) return signed_in_expired();
    std::string body = "{\"invite_link\":";
    // Eight characters of a fresh UUID make the link differ from call to call for the same user.
    json::append_quoted(body, "https://pelmor.app/invite/" + found->user.id + "-" +
                                  base::new_uuid().substr(0, 8));
    body += "}";
    return Reply::data(std::move(body));
  });

  add_route("DELETE", api + "/desktop/presence",
            [](const RecordedRequest& request, ServiceDouble& self) {
              // The query is checked before the bearer token, so a request lacking both gets the
              // 400, not the 401.
              if (!signed_in_desktop_query(request)) {
                return Reply::error(400, "VALIDATION_ERROR", "Missing desktop client query");
              }
              auto token = bearer_of(request);
              if (!token || !self.session_for(*token)) return signed_in_expired();
              return Reply::data("null");
            });

  // The heartbeat: {"mode": "visible"} or {"mode": "tray"} and nothing else.
  add_route("POST", api + "/desktop/presence",
            [](const RecordedRequest& request, ServiceDouble& self) {
              if (!signed_in_desktop_query(request)) {
                return Reply::error(400, "VALIDATION_ERROR", "Missing desktop client query");
              }
              auto token = bearer_of(request);
              if (!token || !self.session_for(*token)) return signed_in_expired();
              auto body = json::parse_value(request.body);
              // The size check refuses extra keys, so {"mode":"tray","x":1} fails. contains must
              // come before operator[], which would insert a null into this non-const body when
              // the key is absent.
              const bool known_mode = body && body->is_object() && body->size() == 1 &&
                                      body->contains("mode") && (*body)["mode"].is_string() &&
                                      ((*body)["mode"] == "visible" || (*body)["mode"] == "tray");
              if (!known_mode) {
                return Reply::error(400, "VALIDATION_ERROR", "mode must be visible or tray");
              }
              // Echoes the accepted mode; dump keeps the quotes, giving {"mode":"tray"}.
              return Reply::data("{\"mode\":" + body->at("mode").dump() + "}");
            });
}

}  // namespace pelmor::service_double
