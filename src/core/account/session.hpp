#pragma once

// The signed-in session as the other features see it, and the handle through which they reach
// it. The session service implements AccountSession; start-up creates it, restores the stored
// session and only then publishes it in the managed AuthHandle. Until then a reader waits; when
// start-up failed, every reader gets ServiceUnavailable with the recorded text.
//
//   auto handle = app.state().get<account::AuthHandle>();
//   auto session = co_await handle->read();                 // AuthResult<shared_ptr<...>>
//   auto signed_in = co_await (*session)->require_authenticated_session(true);

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/account/client.hpp"
#include "core/account/errors.hpp"
#include "core/account/records.hpp"
#include "core/base/result.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/signal.hpp"

namespace pelmor::account {

// What an authenticated request needs: the service's client and the current session token.
struct AuthenticatedSession {
  std::shared_ptr<const AuthClient> client;
  std::string token;
};

class AccountSession {
 public:
  virtual ~AccountSession() = default;

  // The signed-in user, without validating: none unless signed in with a user record.
  virtual asio::awaitable<std::optional<User>> snapshot_auth_state() = 0;
  // The everyday check: renews a token close to expiry, asks the web service when the last
  // validation is too old, and clears a session the service refuses. True: signed in.
  virtual asio::awaitable<AuthResult<bool>> validate_session() = 0;
  // The client and token for an authenticated request, validated first when `validate`; the
  // failure text is "Not authenticated" or the display text of the validation's error.
  virtual asio::awaitable<base::Result<AuthenticatedSession, std::string>>
  require_authenticated_session(bool validate) = 0;
  // The user record, validated with the service first when a validation is due; none on any
  // failure.
  virtual asio::awaitable<std::optional<User>> get_current_user() = 0;
  // Starts one token refresh as a background task and returns at once.
  virtual void spawn_background_token_refresh() = 0;
};

// Managed state from the start of the program. Copies of the shared pointer refer to one
// handle; it moves once, to ready or to failed.
class AuthHandle {
 public:
  using Service = std::shared_ptr<AccountSession>;

  // The service once it is published (waiting until then, without a limit), or
  // ServiceUnavailable with the recorded start-up failure.
  asio::awaitable<AuthResult<Service>> read();
  // Never waits: the recorded failure when its slot can be read at once; else what the service
  // slot holds when it can be read at once (null while nothing is published); null while a
  // writer holds it.
  AuthResult<Service> try_read();

  // Publishes the service and wakes every reader.
  asio::awaitable<void> install(Service service);
  // Records why there is no service and wakes every reader.
  asio::awaitable<void> mark_failed(std::string message);
  // The same without waiting, for a caller that cannot (a destructor); false, and nothing
  // changed, when a slot is held at this moment.
  bool try_mark_failed(std::string message);

 private:
  runtime::Signal ready_;
  runtime::RwLock service_lock_;
  Service service_;
  runtime::RwLock error_lock_;
  std::optional<std::string> init_error_;
};

// The registered handle of the managed state (commands::ManagedState, a template here so that
// this layer needs no command layer), registering an empty one when there is none yet.
template <class State>
std::shared_ptr<AuthHandle> auth_handle_of(State& state) {
  if (auto handle = state.template get<AuthHandle>()) return handle;
  state.manage(std::make_shared<AuthHandle>());
  return state.template get<AuthHandle>();
}

}  // namespace pelmor::account
