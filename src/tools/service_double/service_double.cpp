#include "tools/service_double/service_double.hpp"

#include <ctime>

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/json/json.hpp"
#include "core/json/text.hpp"

namespace pelmor::service_double {
namespace {

using base::Unexpected;

constexpr std::string_view kApi = "/api/v1";
constexpr std::string_view kControl = "/__double/";
constexpr std::int64_t kChallengeLifetime = 300;

std::string route_key(std::string_view method, std::string_view path) {
  std::string key(method);
  key += ' ';
  key += path;
  return key;
}

std::string path_of(const RecordedRequest& request) {
  return request.target.substr(0, request.target.find('?'));
}

std::string time_text(std::int64_t unix_seconds) {
  return base::format_rfc3339_unix_seconds(unix_seconds).value_or("1970-01-01T00:00:00Z");
}

ScriptedResponse json_response(int status, std::string body) {
  ScriptedResponse response = ScriptedResponse::text(status, std::move(body));
  response.headers.set("Content-Type", "application/json");
  return response;
}

ScriptedResponse scripted(const ScriptedReply& reply) {
  ScriptedResponse response =
      json_response(reply.status, reply.bare ? reply.body : "{\"data\":" + reply.body + "}");
  response.delay_before_headers = reply.delay;
  response.hold = reply.hold;
  if (reply.drop) response.drop = ScriptedResponse::Drop::kBeforeHeaders;
  return response;
}

// A control request the double cannot follow.
ScriptedResponse refused(const std::string& message) {
  return json_response(400, "{\"error\":" + json::Value(message).dump() + "}");
}

// A member of a request's JSON object body as text, when it is one.
std::optional<std::string> text_member(const json::Value& body, std::string_view key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json::Value body_of(const RecordedRequest& request) {
  auto parsed = json::parse_value(request.body);
  return parsed ? std::move(*parsed) : json::Value();
}

base::Result<DoubleAccount, std::string> account_from(const json::Value& entry) {
  if (!entry.is_object()) return Unexpected(std::string("an account must be an object"));
  auto email = text_member(entry, "email");
  auto password = text_member(entry, "password");
  if (!email || !password) return Unexpected(std::string("an account needs `email` and `password`"));
  auto user_value = entry.find("user");
  if (user_value == entry.end()) return Unexpected("account " + *email + " has no `user`");
  auto user = json::from_value<account::User>(*user_value);
  if (!user) return Unexpected("account " + *email + ": " + user.error().message);
  DoubleAccount account{*email, *password, std::move(*user), text_member(entry, "mfa_code")};
  return account;
}

// ---- The account routes -------------------------------------------------------------------

Reply expired() { return Reply::error(401, "AUTH_002", "Session expired"); }

}  // namespace

Reply Reply::data(std::string record_json) { return {200, "{\"data\":" + record_json + "}"}; }

Reply Reply::error(int status, std::string_view code, std::string_view message) {
  std::string body = "{\"error\":{\"code\":";
  json::append_quoted(body, code);
  body += ",\"message\":";
  json::append_quoted(body, message);
  body += "}}";
  return {status, std::move(body)};
}

base::Result<Scenario, std::string> parse_scenario(std::string_view json_text) {
  auto value = json::parse_value(json_text);
  if (!value) return Unexpected("scenario: " + value.error().message);
  if (!value->is_object()) return Unexpected(std::string("scenario: must be an object"));
  Scenario scenario;
  if (auto accounts = value->find("accounts"); accounts != value->end()) {
    if (!accounts->is_array()) {
      return Unexpected(std::string("scenario: `accounts` must be a list"));
    }
    for (const json::Value& entry : *accounts) {
      auto account = account_from(entry);
      if (!account) return Unexpected("scenario: " + account.error());
      scenario.accounts.push_back(std::move(*account));
    }
  }
  if (auto key = value->find("flags_project_key"); key != value->end()) {
    if (!key->is_string()) {
      return Unexpected(std::string("scenario: `flags_project_key` must be a text"));
    }
    scenario.flags_project_key = key->get<std::string>();
  }
  if (auto answers = value->find("flags_answers"); answers != value->end()) {
    if (!answers->is_object()) {
      return Unexpected(
          std::string("scenario: `flags_answers` must be an object of answers by distinct id"));
    }
    for (const auto& [distinct_id, answer] : answers->items()) {
      scenario.flags_answers.insert_or_assign(distinct_id, answer.dump());
    }
  }
  return scenario;
}

ServiceDouble::ServiceDouble(std::unique_ptr<http::testing::LoopbackServer> server)
    : server_(std::move(server)), now_(static_cast<std::int64_t>(std::time(nullptr))) {}

ServiceDouble::~ServiceDouble() { stop(); }

void ServiceDouble::set_oauth_identity(std::string provider, DoubleOAuthIdentity identity) {
  std::lock_guard lock(mutex_);
  oauth_identities_.insert_or_assign(std::move(provider), std::move(identity));
}

void ServiceDouble::stop() {
  if (server_) server_->stop();
}

base::Result<std::unique_ptr<ServiceDouble>, std::string> ServiceDouble::start(Scenario scenario) {
  auto server = http::testing::LoopbackServer::start();
  if (!server) return Unexpected(std::move(server.error()));
  std::unique_ptr<ServiceDouble> service(new ServiceDouble(std::move(*server)));
  for (DoubleAccount& account : scenario.accounts) service->add_account(std::move(account));
  service->set_flags_project_key(std::move(scenario.flags_project_key));
  for (auto& [distinct_id, answer] : scenario.flags_answers) {
    service->set_flags_answer(distinct_id, std::move(answer));
  }

  const std::string api(kApi);
  service->add_route("POST", api + "/auth/login", [](const RecordedRequest& request,
                                                      ServiceDouble& self) {
    const json::Value body = body_of(request);
    auto email_given = text_member(body, "email");
    auto password = text_member(body, "password");
    if (!email_given || !password) {
      return Reply::error(400, "VALIDATION_001", "email and password are required");
    }
    const std::string email = *email_given;
    auto found = self.account(email);
    if (!found || found->password != *password) {
      return Reply::error(401, "AUTH_001", "Invalid credentials");
    }
    if (found->mfa_code) {
      account::MfaChallengeResponse challenge{true, "pelmor-double-mfa-" + base::new_uuid(), {}};
      {
        std::lock_guard lock(self.mutex_);
        const std::int64_t until = self.now_ + kChallengeLifetime;
        challenge.expires_at = time_text(until);
        self.challenges_[challenge.mfa_temporary_token] = {email, until};
      }
      return Reply::data(json::to_text(challenge).value_or("null"));
    }
    return Reply::data(self.login_response_json(self.open_session(email)));
  });
  service->add_route("POST", api + "/auth/mfa/complete", [](const RecordedRequest& request,
                                                             ServiceDouble& self) {
    const json::Value body = body_of(request);
    auto code = text_member(body, "code");
    auto temporary = text_member(body, "temporary_token");
    std::optional<std::string> email;
    {
      std::lock_guard lock(self.mutex_);
      if (temporary) {
        auto it = self.challenges_.find(*temporary);
        if (it != self.challenges_.end() && it->second.second > self.now_) email = it->second.first;
      }
    }
    if (!email) return Reply::error(401, "AUTH_003", "Invalid or expired MFA challenge");
    auto found = self.account(*email);
    if (!found || !found->mfa_code || !code || *code != *found->mfa_code) {
      return Reply::error(401, "AUTH_004", "Invalid MFA code");
    }
    {
      std::lock_guard lock(self.mutex_);
      self.challenges_.erase(*temporary);
    }
    return Reply::data(self.login_response_json(self.open_session(*email)));
  });
  service->add_route("POST", api + "/auth/logout",
                     [](const RecordedRequest& request, ServiceDouble& self) {
                       auto token = bearer_of(request);
                       if (!token || !self.session_for(*token)) return expired();
                       self.revoke(*token);
                       return Reply::data("null");
                     });
  service->add_route("GET", api + "/auth/session",
                     [](const RecordedRequest& request, ServiceDouble& self) {
                       auto token = bearer_of(request);
                       if (!token) return expired();
                       auto session = self.session_for(*token);
                       if (!session) return expired();
                       return Reply::data(self.login_response_json(*session));
                     });
  service->add_route("POST", api + "/auth/refresh",
                     [](const RecordedRequest& request, ServiceDouble& self) {
                       auto refresh = text_member(body_of(request), "refresh_token");
                       if (!refresh) {
                         return Reply::error(400, "VALIDATION_001", "refresh_token is required");
                       }
                       auto session = self.rotate(*refresh);
                       if (!session) return Reply::error(401, "AUTH_002", "Refresh token revoked");
                       return Reply::data(self.token_response_json(*session));
                     });
  service->add_route("GET", "/health", [](const RecordedRequest&, ServiceDouble&) {
    return Reply{200, "{\"status\":\"ok\"}"};
  });

  service->add_signed_in_routes();
  service->add_notification_routes();
  service->add_flags_routes();

  ServiceDouble* self = service.get();
  service->server_->handle([self](const RecordedRequest& request) { return self->answer(request); });
  return service;
}

std::string ServiceDouble::origin() const { return server_->url(""); }

std::uint16_t ServiceDouble::port() const { return server_->port(); }

void ServiceDouble::add_account(DoubleAccount account) {
  std::lock_guard lock(mutex_);
  std::string email = account.email;
  accounts_.insert_or_assign(std::move(email), std::move(account));
}

void ServiceDouble::add_route(std::string method, std::string path, RouteHandler handler) {
  std::lock_guard lock(mutex_);
  routes_.insert_or_assign(route_key(method, path), std::move(handler));
}

void ServiceDouble::script(std::string method, std::string path, ScriptedReply reply,
                           std::size_t times) {
  if (times == 0) return;
  std::lock_guard lock(mutex_);
  scripts_[route_key(method, path)].push_back(Pending{scripted(reply), times});
}

void ServiceDouble::serve_file(std::string path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  files_[std::move(path)] = std::move(response);
}

void ServiceDouble::set_emergency_policy(std::string text) {
  ScriptedResponse response = ScriptedResponse::text(200, std::move(text));
  response.headers.set("Content-Type", "application/json");
  serve_file("/windows/emergency.json", std::move(response));
}

void ServiceDouble::set_update_description(std::string json_text) {
  ScriptedResponse response = ScriptedResponse::text(200, std::move(json_text));
  response.headers.set("Content-Type", "application/json");
  serve_file("/windows/latest/exe.json", std::move(response));
}

void ServiceDouble::script_not_modified(std::string method, std::string path, std::string body) {
  ScriptedResponse response;
  // A 304 has no body on the wire; this one carries one anyway, which a client must not read.
  response.raw = "HTTP/1.1 304 Not Modified\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  std::lock_guard lock(mutex_);
  scripts_[route_key(method, path)].push_back(Pending{std::move(response), 1});
}

std::vector<RecordedRequest> ServiceDouble::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ServiceDouble::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

std::int64_t ServiceDouble::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ServiceDouble::set_now(std::int64_t unix_seconds) {
  std::lock_guard lock(mutex_);
  now_ = unix_seconds;
}

void ServiceDouble::advance(std::chrono::seconds by) {
  std::lock_guard lock(mutex_);
  now_ += by.count();
}

void ServiceDouble::set_session_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  session_lifetime_ = lifetime;
}

DoubleSession ServiceDouble::open_session(std::string_view email) {
  std::lock_guard lock(mutex_);
  ++issued_;
  DoubleSession session{std::string(email), "pelmor-double-session-" + base::new_uuid(),
                        "pelmor-double-refresh-" + base::new_uuid(),
                        now_ + session_lifetime_.count(), false};
  sessions_.insert_or_assign(session.token, session);
  return session;
}

std::optional<DoubleSession> ServiceDouble::session_for(std::string_view token) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(token);
  if (it == sessions_.end() || it->second.revoked || it->second.expires_at <= now_) {
    return std::nullopt;
  }
  return it->second;
}

void ServiceDouble::revoke(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(token); it != sessions_.end()) it->second.revoked = true;
}

std::optional<DoubleSession> ServiceDouble::rotate(std::string_view refresh_token) {
  std::string email;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.begin();
    for (; it != sessions_.end(); ++it) {
      if (it->second.refresh_token == refresh_token) break;
    }
    if (it == sessions_.end()) return std::nullopt;
    DoubleSession& old = it->second;
    if (old.refresh_used) {
      // A reused refresh token: someone holds a copy. The session it led to ends too.
      for (auto& [token, session] : sessions_) {
        if (session.email == old.email && session.issued_from == old.refresh_token) {
          session.revoked = true;
        }
      }
      old.revoked = true;
      return std::nullopt;
    }
    old.refresh_used = true;
    old.revoked = true;
    email = old.email;
  }
  DoubleSession next = open_session(email);
  std::lock_guard lock(mutex_);
  sessions_[next.token].issued_from = std::string(refresh_token);
  next.issued_from = std::string(refresh_token);
  return next;
}

std::string ServiceDouble::token_response_json(const DoubleSession& session) const {
  const account::TokenResponse response{session.token, session.refresh_token,
                                        time_text(session.expires_at)};
  return json::to_text(response).value_or("null");
}

std::optional<DoubleAccount> ServiceDouble::account(std::string_view email) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(email);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ServiceDouble::bearer_of(const RecordedRequest& request) {
  auto header = request.headers.find("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (!header || !header->starts_with(kScheme)) return std::nullopt;
  return std::string(header->substr(kScheme.size()));
}

std::string ServiceDouble::login_response_json(const DoubleSession& session) const {
  account::LoginResponse response;
  if (auto found = account(session.email)) response.user = found->user;
  response.token = session.token;
  response.refresh_token = session.refresh_token;
  response.expires_at = time_text(session.expires_at);
  response.session_type = "desktop";
  if (auto found = account(session.email)) response.session_type = found->session_type;
  return json::to_text(response).value_or("null");
}

std::optional<ScriptedResponse> ServiceDouble::answer(const RecordedRequest& request) {
  const std::string path = path_of(request);
  if (path.starts_with(kControl)) return control(request);
  const std::string key = route_key(request.method, path);
  RouteHandler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    arrived_.notify_all();
    if (auto it = scripts_.find(key); it != scripts_.end() && !it->second.empty()) {
      Pending& next = it->second.front();
      ScriptedResponse response = next.response;
      if (--next.times == 0) it->second.erase(it->second.begin());
      return response;
    }
    auto route = routes_.find(key);
    if (route == routes_.end()) {
      // A prefix route: the longest "METHOD /prefix*" that the request's key starts with.
      std::size_t best = 0;
      for (auto it = routes_.begin(); it != routes_.end(); ++it) {
        const std::string_view prefix = std::string_view(it->first);
        if (!prefix.ends_with('*')) continue;
        const std::string_view stem = prefix.substr(0, prefix.size() - 1);
        if (key.starts_with(stem) && stem.size() > best) {
          best = stem.size();
          route = it;
        }
      }
    }
    if (route == routes_.end()) {
      if (auto file = files_.find(path); file != files_.end() && request.method == "GET") {
        return file->second;
      }
      return std::nullopt;
    }
    handler = route->second;
  }
  // Outside the lock: the handlers read and change the double through its own calls.
  Reply reply = handler(request, *this);
  ScriptedResponse response = json_response(reply.status, std::move(reply.body));
  for (const auto& header : reply.headers) response.headers.set(header.name, header.value);
  return response;
}

std::optional<ScriptedResponse> ServiceDouble::control(const RecordedRequest& request) {
  try {
    return control_of(request);
  } catch (const json::Value::exception& error) {
    return refused(std::string("a member has the wrong type: ") + error.what());
  }
}

std::optional<ScriptedResponse> ServiceDouble::control_of(const RecordedRequest& request) {
  const std::string path = path_of(request);
  json::Value body = body_of(request);
  if (request.method == "POST" && !body.is_object()) body = json::Value::object();
  if (request.method == "GET" && path == "/__double/requests") {
    json::Value list = json::Value::array();
    for (const RecordedRequest& seen : requests()) {
      json::Value headers = json::Value::object();
      for (const auto& header : seen.headers) headers[header.name] = header.value;
      list.push_back(json::Value{{"method", seen.method},
                                 {"target", seen.target},
                                 {"headers", std::move(headers)},
                                 {"body", seen.body}});
    }
    return json_response(200, list.dump(-1, ' ', false, json::Value::error_handler_t::replace));
  }
  if (request.method == "POST" && path == "/__double/script") {
    auto method = text_member(body, "method");
    auto route = text_member(body, "path");
    if (!method || !route) return refused("a script needs `method` and `path`");
    if (body.value("not_modified", false)) {
      script_not_modified(*method, *route);
      return json_response(200, "{}");
    }
    ScriptedReply reply;
    reply.status = body.value("status", 200);
    reply.bare = body.value("bare", false);
    if (auto it = body.find("body"); it != body.end()) {
      reply.body = reply.bare && it->is_string() ? it->get<std::string>() : it->dump();
    }
    reply.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
    reply.drop = body.value("drop", false);
    script(*method, *route, std::move(reply), body.value("times", std::size_t{1}));
    return json_response(200, "{}");
  }
  if (request.method == "POST" && path == "/__double/files") {
    auto file = text_member(body, "path");
    if (!file) return refused("a file needs `path`");
    ScriptedResponse response;
    response.status = body.value("status", 200);
    if (auto it = body.find("body"); it != body.end()) {
      response.body = it->is_string() ? it->get<std::string>() : it->dump();
    }
    const std::string framing = body.value("framing", std::string("length"));
    if (framing == "chunked") {
      response.framing = ScriptedResponse::Framing::kChunked;
    } else if (framing == "close") {
      response.framing = ScriptedResponse::Framing::kClose;
    } else if (framing != "length") {
      return refused("`framing` is length, chunked or close");
    }
    response.chunk_size = body.value("chunk_size", std::size_t{0});
    response.delay_before_headers = std::chrono::milliseconds(body.value("delay_ms", 0));
    serve_file(*file, std::move(response));
    return json_response(200, "{}");
  }
  if (request.method == "POST" && path == "/__double/clock") {
    if (auto it = body.find("now"); it != body.end() && it->is_number_integer()) {
      set_now(it->get<std::int64_t>());
    } else if (auto by = body.find("advance_secs"); by != body.end() && by->is_number_integer()) {
      advance(std::chrono::seconds(by->get<std::int64_t>()));
    } else {
      return refused("give `now` or `advance_secs` as whole seconds");
    }
    return json_response(200, "{\"now\":" + std::to_string(now()) + "}");
  }
  if (request.method == "POST" && path == "/__double/accounts") {
    auto account = account_from(body);
    if (!account) return refused(account.error());
    add_account(std::move(*account));
    return json_response(200, "{}");
  }
  return std::nullopt;
}

}  // namespace pelmor::service_double
