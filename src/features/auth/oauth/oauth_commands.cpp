#include "features/auth/oauth/oauth_commands.hpp"

#include "core/account/client_async.hpp"
#include "core/account/email_mask.hpp"
#include "core/base/unicode.hpp"
#include "core/base/uuid.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/system/url_opener.hpp"
#include "core/windows/machine.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/commands/bootstrap.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

template <class T>
using OAuthReply = base::Result<T, account::AuthError>;

using account::AuthError;

constexpr std::string_view kOAuthCallbackEvent = "o-auth-callback-event";

asio::awaitable<OAuthReply<std::shared_ptr<AuthService>>> oauth_service(commands::AppHandle app) {
  auto service = co_await get_auth_service(app);
  if (!service) co_return base::Unexpected(AuthError::operation(std::string(service.error().error().message())));
  co_return std::move(*service);
}

base::Unexpected<AuthError> oauth_failure(std::string message) {
  return base::Unexpected(AuthError::operation(std::move(message)));
}

template <json::Codable T>
void oauth_emit(const commands::AppHandle& app, std::string_view name, const T& payload) {
  const auto sink = app.state().get<core::EventSink>();
  if (!sink) return;
  if (auto sent = core::emit_event(*sink, name, payload); !sent) {
    PELMOR_LOG_ERROR(kOAuthTarget, "Failed to emit {} event: {}", name, sent.error());
  }
}

base::Result<void, core::AppError> oauth_open_browser(const commands::AppHandle& app,
                                                      std::string_view address) {
  if (const auto opener = app.state().get<core::UrlOpener>()) return opener->open(address);
  if (const auto machine = app.state().get<windows::Machine>()) {
    return core::open_url(*machine, address);
  }
  return base::Unexpected(core::AppError::operation("Failed to open URL: no browser available"));
}

asio::awaitable<OAuthReply<void>> oauth_start(commands::CallingWindow, commands::AppHandle app,
                                              std::string provider) {
  auto service = co_await oauth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  // The provider becomes part of the browser's address: only a plain name is taken.
  if (!is_valid_oauth_provider(provider)) co_return oauth_failure("Unsupported OAuth provider");
  const std::string host = (*service)->client().api_host();
  const std::string state = base::new_uuid();
  const auto slot = oauth_flow_slot(app);
  slot->store(state, (*service)->runtime().clock().mono_now());

  const auto sink = app.state().get<core::EventSink>();
  http::RedirectListenerOptions options;
  // Only this attempt's redirect ends the wait; whatever else reaches the port gets 400.
  options.accepts = [state](std::string_view target) {
    return is_oauth_redirect_for(target, state);
  };
  auto listener = http::RedirectListener::start(
      [sink](std::string url) {
        if (!sink) return;
        const account::OAuthCallbackEvent event{std::move(url)};
        if (auto sent = core::emit_event(*sink, kOAuthCallbackEvent, event); !sent) {
          PELMOR_LOG_ERROR(kOAuthTarget, "Failed to emit oauth_callback event: {}", sent.error());
        }
      },
      std::move(options));
  if (!listener) {
    // The stored state replaced any earlier attempt: nothing may stay open for a start that
    // failed.
    slot->abandon(state);
    co_return oauth_failure(std::move(listener.error()));
  }
  const std::uint16_t port = (*listener)->port();
  slot->replace_listener(std::move(*listener));

  const std::string address = oauth_start_address(host, provider, port, state);
  PELMOR_LOG_DEBUG(kOAuthTarget, "Starting OAuth flow with URL: {}",
                   oauth_start_address_for_log(host, provider, port));
  if (auto opened = oauth_open_browser(app, address); !opened) {
    // No browser shows the sign-in, so no redirect is awaited: the port closes and the state
    // goes with it.
    slot->abandon(state);
    co_return oauth_failure(opened.error().display());
  }
  co_return OAuthReply<void>{};
}

asio::awaitable<OAuthReply<account::DesktopOAuthExchangeResponse>> oauth_callback(
    commands::AppHandle app, commands::CallingWindow, std::string callback_url) {
  auto service = co_await oauth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto pairs = parse_oauth_callback_query(callback_url);
  if (!pairs) co_return oauth_failure(std::move(pairs.error()));
  const auto state = pairs->find("state");
  if (state == pairs->end() || state->second.empty()) {
    co_return oauth_failure("Missing OAuth state. Please restart sign-in.");
  }
  PELMOR_LOG_DEBUG(kOAuthTarget, "OAuth callback received with code, validating state");
  const auto slot = oauth_flow_slot(app);
  if (auto refused = slot->validate(state->second, (*service)->runtime().clock().mono_now())) {
    co_return oauth_failure(std::move(*refused));
  }
  if (pairs->contains("error")) {
    std::string message = "OAuth sign-in failed. Please restart sign-in and try again.";
    if (auto description = pairs->find("error_description");
        description != pairs->end() && !base::trim_white_space(description->second).empty()) {
      message = description->second;
    }
    slot->clear();
    slot->close_listener();
    co_return oauth_failure(std::move(message));
  }
  const auto code = pairs->find("code");
  if (code == pairs->end()) co_return oauth_failure("Missing OAuth code in callback");

  PELMOR_LOG_INFO(kOAuthTarget, "Exchanging desktop OAuth code with API");
  const account::DesktopOAuthExchangeRequest request{code->second};
  const account::AuthClient& client = (*service)->client();
  auto exchanged = co_await account::run_api_request([&] {
    return account::post_json<account::DesktopOAuthExchangeResponse>(
        client, "/auth/oauth/desktop/exchange", request, false);
  });
  // The attempt is used up whatever the exchange answered: its code went to the account service
  // once, and a state kept after a refusal would let a replayed or forged redirect try again. A
  // start made meanwhile holds an attempt of its own, which stays.
  slot->abandon(state->second);
  if (!exchanged) co_return oauth_failure(exchanged.error().display());

  if (!exchanged->is_new_user) {
    if (!exchanged->login_response) co_return oauth_failure("Missing login response for existing user");
    const account::LoginResponse& login = *exchanged->login_response;
    auto stored = co_await (*service)->store_oauth_outcome(login.user, login.token,
                                                           login.refresh_token, login.expires_at,
                                                           true);
    if (!stored) co_return oauth_failure(stored.error().display());
    co_await (*service)->clear_pending_oauth_registration();
    spawn_post_oauth_bootstrap(app, (*service)->runtime(), "oauth_login");
    PELMOR_LOG_INFO(kOAuthTarget, "OAuth login complete for existing user: {}", login.user.username);
    oauth_emit(app, "oauth_login_complete", login);
    co_return std::move(*exchanged);
  }
  if (!exchanged->registration_data) co_return oauth_failure("Missing registration data for new user");
  const account::DesktopOAuthRegistrationData& data = *exchanged->registration_data;
  account::User user =
      pending_user_from_registration(data, (*service)->runtime().clock().wall_now());
  // A named value: g++ 12 mishandles a braced temporary inside a co_await expression.
  PendingOAuthRegistration pending{user, data.state};
  co_await (*service)->store_pending_oauth_registration(std::move(pending));
  PELMOR_LOG_DEBUG(kOAuthTarget, "OAuth new user registration pending: email={}, provider={}",
                   account::mask_email(data.email), data.provider);
  oauth_emit(app, "oauth_registration_needed", user);
  co_return std::move(*exchanged);
}

asio::awaitable<OAuthReply<void>> oauth_cancel(commands::AppHandle app) {
  auto service = co_await oauth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  const auto slot = oauth_flow_slot(app);
  slot->clear();
  slot->close_listener();
  co_await (*service)->clear_pending_oauth_registration();
  co_return OAuthReply<void>{};
}

asio::awaitable<OAuthReply<account::LoginResponse>> oauth_complete_registration(
    commands::AppHandle app, commands::CallingWindow, std::string username, bool accepted_terms) {
  auto service = co_await oauth_service(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto pending = co_await (*service)->pending_oauth_registration();
  if (!pending) co_return oauth_failure("No OAuth data found. Please restart sign-in.");
  if (pending->oauth_state.empty()) {
    co_return oauth_failure("Missing OAuth state. Please restart sign-in.");
  }
  const account::CompleteOAuthRegistrationRequest request{username, accepted_terms,
                                                          pending->oauth_state};
  PELMOR_LOG_DEBUG(kOAuthTarget, "Sending OAuth registration request for username: {}", username);
  const account::AuthClient& client = (*service)->client();
  auto completed = co_await account::run_api_request([&] {
    return account::post_json<account::LoginResponse>(client, "/auth/oauth/complete", request,
                                                      false);
  });
  if (!completed) {
    const std::string text = completed.error().display();
    PELMOR_LOG_ERROR(kOAuthTarget, "OAuth registration failed: {}", text);
    if (is_username_taken_error(text)) {
      co_return oauth_failure("Username already exists. Please choose a different username.");
    }
    co_return oauth_failure("Registration failed: " + text);
  }
  const account::LoginResponse& login = *completed;
  auto stored = co_await (*service)->store_oauth_outcome(login.user, login.token,
                                                         login.refresh_token, login.expires_at,
                                                         true);
  if (!stored) co_return oauth_failure(stored.error().display());
  co_await (*service)->clear_pending_oauth_registration();
  spawn_post_oauth_bootstrap(app, (*service)->runtime(), "oauth_registration");
  PELMOR_LOG_INFO(kOAuthTarget, "OAuth registration complete for user: {}", login.user.username);
  oauth_emit(app, "registration_complete", login);
  co_return std::move(*completed);
}

}  // namespace

std::shared_ptr<OAuthFlowSlot> oauth_flow_slot(const commands::AppHandle& app) {
  if (auto found = app.state().get<OAuthFlowSlot>()) return found;
  app.state().manage(std::make_shared<OAuthFlowSlot>());
  return app.state().get<OAuthFlowSlot>();
}

void register_oauth_commands(commands::Registrar& commands) {
  commands.add("start_oauth_flow", {"window", "app", "provider"}, oauth_start);
  commands.add("cancel_oauth_flow", {"app"}, oauth_cancel);
  commands.add("handle_oauth_callback", {"app", "window", "callback_url"}, oauth_callback);
  commands.add("complete_oauth_registration", {"app", "window", "username", "accepted_terms"},
               oauth_complete_registration);
}

}  // namespace pelmor::auth
