#pragma once

// The session service: one object per process that owns the signed-in session (in memory behind
// an asynchronous read-write lock, and protected in the store file between runs), an OAuth
// sign-up waiting for completion, the web-service client and the timing settings. Start-up
// creates it, restores the stored session (initialize) and publishes it in the AuthHandle.
//
// Locks are held only for short copies and updates, never across a request, a store write or the
// crash-reporting update. Copies are persisted in order: each change bumps a version under the
// write lock, and a copy or a clearing older than the last one written is not written, so a slow
// persist can never bring back a session that was cleared or replaced meanwhile, nor a slow
// clearing take away a sign-in that came after it.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/account/client.hpp"
#include "core/account/errors.hpp"
#include "core/account/records.hpp"
#include "core/account/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/signal.hpp"
#include "features/auth/service/session_store.hpp"
#include "features/auth/service/timing.hpp"

namespace pelmor::windows {
class DataProtection;
}

namespace pelmor::auth {

inline constexpr std::string_view kSessionTarget = "pelmor::features::auth::service::session";
inline constexpr std::string_view kPermissionsTarget =
    "pelmor::features::auth::service::permissions";
inline constexpr std::string_view kStateTarget = "pelmor::features::auth::service::state";

template <class T>
using AuthResult = account::AuthResult<T>;

// An OAuth sign-up of a new user, waiting for a user name and the terms; never stored.
struct PendingOAuthRegistration {
  account::User user;
  std::string oauth_state;
};

// What a service is made of; tests give their own client, store and protection.
struct AuthServiceParts {
  runtime::Runtime* runtime = nullptr;
  // The program's managed state, held weakly (it holds the service through its handle).
  std::weak_ptr<commands::ManagedState> state;
  std::shared_ptr<const account::AuthClient> client;
  std::shared_ptr<SessionStore> store;
  // Seals the stored session for the user; kept alive by `protection_owner`.
  windows::DataProtection* protection = nullptr;
  std::shared_ptr<void> protection_owner;
  AuthTimingConfig timing;
};

class AuthService final : public account::AccountSession,
                          public std::enable_shared_from_this<AuthService> {
 public:
  static std::shared_ptr<AuthService> create(AuthServiceParts parts);

  // The service of the program: the client for `api_host` (its identity from the managed
  // machine, its events to the managed sink) and the store file in the data folder of the managed
  // AppContext, or a store in memory when no context is managed. StorageError when the store
  // cannot be opened (logged "Failed to initialize auth storage: {}"), NetworkError when the
  // client cannot be made.
  static AuthResult<std::shared_ptr<AuthService>> create_for_app(const commands::AppHandle& app,
                                                                 runtime::Runtime& runtime,
                                                                 std::string api_host,
                                                                 AuthTimingConfig timing);

  const AuthTimingConfig& timing() const { return timing_; }
  const account::AuthClient& client() const { return *client_; }
  runtime::Runtime& runtime() const { return *runtime_; }

  // ---- The state and its store ----
  asio::awaitable<std::optional<account::User>> snapshot_auth_state() override;
  // A copy of the whole state, for readers that need more than the user.
  asio::awaitable<account::StoredAuthState> copy_state();
  // Writes `copy` (taken at `version`) protected, unless a newer copy was written already.
  asio::awaitable<AuthResult<void>> write_auth_state_store(account::StoredAuthState copy,
                                                           std::uint64_t version);
  // Signs out locally: the empty state, the stored key removed and the file saved (a failed save
  // is tried once more, then the file is removed; StorageError still), the pending registration
  // and the crash-reporting user dropped. When a newer state (a sign-in that followed) is on disk
  // by the time the file is reached, the file and the crash-reporting user are left to it.
  asio::awaitable<AuthResult<void>> clear_auth_state();
  // A sign-in's session, all or nothing: when it cannot be stored, the previous state returns.
  asio::awaitable<AuthResult<account::StoredAuthState>> store_login_session(
      account::LoginResponse response);
  asio::awaitable<AuthResult<void>> store_oauth_outcome(account::User user, std::string token,
                                                        std::string refresh_token,
                                                        std::string expires_at,
                                                        bool is_authenticated);
  asio::awaitable<void> store_pending_oauth_registration(PendingOAuthRegistration pending);
  asio::awaitable<std::optional<account::User>> pending_oauth_user();
  // A copy of the whole pending registration, its state included.
  asio::awaitable<std::optional<PendingOAuthRegistration>> pending_oauth_registration();
  asio::awaitable<void> clear_pending_oauth_registration();
  void update_crash_report_user(std::optional<std::string> user_id) const;

  // ---- Start-up ----
  // Restores the stored session into memory; true when an authenticated one with a token came
  // back. A session stored in the clear is written back protected at once.
  asio::awaitable<AuthResult<bool>> check_stored_session();
  // check_stored_session, then a forced validation of what it restored.
  asio::awaitable<AuthResult<void>> initialize();

  // ---- Validation ----
  asio::awaitable<AuthResult<bool>> validate_session() override;
  asio::awaitable<bool> should_refresh_token();
  asio::awaitable<bool> needs_api_validation();
  asio::awaitable<AuthResult<bool>> validate_session_with_api();
  asio::awaitable<AuthResult<bool>> force_validate_session();
  asio::awaitable<base::Result<account::AuthenticatedSession, std::string>>
  require_authenticated_session(bool validate) override;

  // ---- The session request ----
  asio::awaitable<AuthResult<account::LoginResponse>> request_auth_session(std::string token);
  asio::awaitable<AuthResult<account::LoginResponse>> fetch_session_with_retry(std::string token);

  // ---- Token refresh ----
  // One refresh at a time: a caller that comes while one is in flight shares its outcome.
  asio::awaitable<AuthResult<void>> refresh_access_token();
  void spawn_background_token_refresh() override;

  // ---- Sign-in and sign-out ----
  asio::awaitable<AuthResult<account::AuthLoginResult>> login(std::string email,
                                                              std::string password);
  asio::awaitable<AuthResult<void>> logout();
  // Signs `user` in for this run only, without a token, a request or a store write: the
  // stand-in user of pelmorctl's --feature-flags. Counts as validated now.
  asio::awaitable<void> sign_in_locally(account::User user);

  // ---- Permissions and the user ----
  asio::awaitable<AuthResult<std::vector<std::string>>> check_permission_cached();
  asio::awaitable<AuthResult<void>> refresh_permissions_from_api();
  asio::awaitable<AuthResult<bool>> has_permission(std::string permission);
  asio::awaitable<AuthResult<bool>> has_any_permission(std::vector<std::string> permissions);
  asio::awaitable<AuthResult<bool>> has_all_permissions(std::vector<std::string> permissions);
  asio::awaitable<std::vector<std::string>> get_cached_permissions();
  asio::awaitable<AuthResult<void>> force_refresh_permissions();
  asio::awaitable<void> invalidate_permissions_cache();
  asio::awaitable<std::optional<account::User>> get_current_user() override;

  // ---- The cached session commands ----
  asio::awaitable<bool> is_cached_authenticated();
  asio::awaitable<std::optional<std::string>> get_session_token();
  asio::awaitable<void> invalidate_session_cache();

  // ---- Health ----
  asio::awaitable<AuthResult<bool>> check_api_health();
  asio::awaitable<AuthResult<bool>> check_health_with_retries(std::uint32_t attempts);

  // The current time in whole Unix seconds, on the runtime's clock.
  std::int64_t now_secs() const;

  explicit AuthService(AuthServiceParts parts);

 private:
  struct RefreshFlight;

  // Resets the state when `still_current` holds (always when null); the rest of the clearing
  // follows only then.
  asio::awaitable<AuthResult<void>> clear_where(
      std::function<bool(const account::StoredAuthState&)> still_current);
  asio::awaitable<AuthResult<void>> clear_if_token(std::string token);
  asio::awaitable<AuthResult<void>> refresh_once();
  asio::awaitable<AuthResult<account::StoredAuthState>> store_session(
      account::LoginResponse response, bool is_authenticated);

  runtime::Runtime* runtime_;
  std::weak_ptr<commands::ManagedState> managed_;
  std::shared_ptr<const account::AuthClient> client_;
  std::shared_ptr<SessionStore> store_;
  windows::DataProtection* protection_;
  std::shared_ptr<void> protection_owner_;
  AuthTimingConfig timing_;

  runtime::RwLock state_lock_;
  account::StoredAuthState state_;  // under state_lock_
  std::uint64_t state_version_ = 0;  // under state_lock_, bumped by every change

  runtime::RwLock pending_lock_;
  std::optional<PendingOAuthRegistration> pending_;  // under pending_lock_

  std::mutex persist_mutex_;  // one persist at a time, on the pool for blocking work
  std::uint64_t written_version_ = 0;  // under persist_mutex_

  std::mutex refresh_mutex_;
  std::shared_ptr<RefreshFlight> refresh_flight_;  // under refresh_mutex_
};

// A sign-in reply: an object whose `mfa_required` is true is a challenge, anything else a
// session.
AuthResult<account::AuthLoginResult> parse_login_response(const json::Value& value);

}  // namespace pelmor::auth
