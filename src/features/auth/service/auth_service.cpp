#include "features/auth/service/auth_service.hpp"

#include "context/context.hpp"
#include "core/account/client_async.hpp"
#include "core/account/protected_store.hpp"
#include "core/diagnostics/crash_reporting_control.hpp"
#include "core/events.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/client_identity.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::auth {

using account::AuthServiceError;
using account::StoredAuthState;
using account::User;

AuthService::AuthService(AuthServiceParts parts)
    : runtime_(parts.runtime),
      managed_(std::move(parts.state)),
      client_(std::move(parts.client)),
      store_(std::move(parts.store)),
      protection_(parts.protection),
      protection_owner_(std::move(parts.protection_owner)),
      timing_(parts.timing) {}

std::shared_ptr<AuthService> AuthService::create(AuthServiceParts parts) {
  return std::make_shared<AuthService>(std::move(parts));
}

AuthResult<std::shared_ptr<AuthService>> AuthService::create_for_app(
    const commands::AppHandle& app, runtime::Runtime& runtime, std::string api_host,
    AuthTimingConfig timing) {
  PELMOR_LOG_DEBUG(kSessionTarget, "Initializing AuthService with base URL: {}",
                   api_host + std::string(account::kApiBasePath));
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) {
    return base::Unexpected(AuthServiceError::network("No machine is available to the program"));
  }
  auto client = account::create_auth_client(
      {std::move(api_host), core::client_identity(*machine), app.state().get<core::EventSink>()});
  if (!client) return base::Unexpected(std::move(client.error()));

  std::shared_ptr<SessionStore> store;
  if (app.state().get<context::AppContext>()) {
    auto opened = [&]() -> base::Result<core::KvStore, std::string> {
      auto files = context::kv_store_files_of(app)();
      if (!files) return base::Unexpected(files.error().display());
      auto kv = (*files)->open(std::string(account::kAuthSessionStorePath));
      if (!kv) return base::Unexpected(std::move(kv.error().message));
      return std::move(*kv);
    }();
    if (!opened) {
      PELMOR_LOG_ERROR(kSessionTarget, "Failed to initialize auth storage: {}", opened.error());
      return base::Unexpected(AuthServiceError::storage(std::move(opened.error())));
    }
    store = kv_session_store(std::move(*opened));
  } else {
    // A run without a data folder keeps the session for the run only.
    store = memory_session_store();
  }

  AuthServiceParts parts;
  parts.runtime = &runtime;
  parts.state = app.weak_state();
  parts.client = std::make_shared<const account::AuthClient>(std::move(*client));
  parts.store = std::move(store);
  parts.protection = &machine->data_protection();
  parts.protection_owner = machine;
  parts.timing = timing;
  return create(std::move(parts));
}

std::int64_t AuthService::now_secs() const {
  return std::chrono::floor<std::chrono::seconds>(runtime_->clock().wall_now())
      .time_since_epoch()
      .count();
}

// ---- The state and its store -------------------------------------------------------------

asio::awaitable<std::optional<User>> AuthService::snapshot_auth_state() {
  auto guard = co_await state_lock_.read();
  if (state_.is_authenticated && state_.user) co_return state_.user;
  co_return std::nullopt;
}

asio::awaitable<StoredAuthState> AuthService::copy_state() {
  auto guard = co_await state_lock_.read();
  co_return state_;
}

asio::awaitable<AuthResult<void>> AuthService::write_auth_state_store(StoredAuthState copy,
                                                                      std::uint64_t version) {
  const auto job = [&]() -> AuthResult<void> {
    std::lock_guard lock(persist_mutex_);
    // A newer copy (or a clearing) is on disk already; this one is history.
    if (version < written_version_) return {};
    auto text = json::to_text(copy);
    if (!text) return base::Unexpected(AuthServiceError::storage(text.error().message));
    auto sealed = account::seal_record_text(*protection_, *text, account::kAuthStateTexts);
    if (!sealed) return base::Unexpected(AuthServiceError::storage(std::move(sealed.error())));
    store_->set(std::move(*sealed));
    auto saved = store_->save();
    if (!saved) return base::Unexpected(AuthServiceError::storage(std::move(saved.error())));
    written_version_ = version;
    return {};
  };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) co_return base::Unexpected(AuthServiceError::storage(outcome.error().message));
  co_return std::move(*outcome);
}

asio::awaitable<AuthResult<void>> AuthService::clear_auth_state() {
  co_return co_await clear_where(nullptr);
}

asio::awaitable<AuthResult<void>> AuthService::clear_if_token(std::string token) {
  std::function<bool(const StoredAuthState&)> still = [token](const StoredAuthState& state) {
    return state.session_token == token;
  };
  co_return co_await clear_where(std::move(still));
}

asio::awaitable<AuthResult<void>> AuthService::clear_where(
    std::function<bool(const StoredAuthState&)> still_current) {
  std::uint64_t version = 0;
  {
    auto guard = co_await state_lock_.write();
    if (still_current && !still_current(state_)) co_return AuthResult<void>{};
    state_ = StoredAuthState{};
    version = ++state_version_;
  }
  struct Cleared {
    AuthResult<void> result;
    // A newer state (a sign-in after this sign-out) was on disk already and stays there.
    bool superseded = false;
  };
  const auto job = [&]() -> Cleared {
    std::lock_guard lock(persist_mutex_);
    if (version < written_version_) return {AuthResult<void>{}, true};
    written_version_ = version;
    store_->remove();
    auto saved = store_->save();
    if (saved) return {};
    auto again = store_->save();
    if (again) return {};
    // The key would come back at the next start: take the whole file away instead.
    auto removed = store_->discard_file();
    if (!removed) {
      PELMOR_LOG_ERROR(kStateTarget, "Failed to remove the session store file: {}",
                       removed.error());
    }
    return {base::Unexpected(AuthServiceError::storage(std::move(again.error())))};
  };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  const bool superseded = outcome && outcome->superseded;
  AuthResult<void> result =
      outcome
          ? std::move(outcome->result)
          : AuthResult<void>(base::Unexpected(AuthServiceError::storage(outcome.error().message)));
  {
    std::optional<PendingOAuthRegistration> dropped;
    auto guard = co_await pending_lock_.write();
    dropped = std::exchange(pending_, std::nullopt);
  }
  // The newer state's own change set the crash-reporting user; it is not taken away here.
  if (!superseded) update_crash_report_user(std::nullopt);
  co_return result;
}

asio::awaitable<AuthResult<StoredAuthState>> AuthService::store_login_session(
    account::LoginResponse response) {
  co_return co_await store_session(std::move(response), true);
}

asio::awaitable<AuthResult<StoredAuthState>> AuthService::store_session(
    account::LoginResponse response, bool is_authenticated) {
  StoredAuthState previous;
  StoredAuthState copy;
  std::uint64_t version = 0;
  {
    auto guard = co_await state_lock_.write();
    previous = state_;
    const std::int64_t now = now_secs();
    state_.is_authenticated = is_authenticated;
    state_.user = std::move(response.user);
    state_.session_token = std::move(response.token);
    state_.refresh_token = std::move(response.refresh_token);
    state_.expires_at = std::move(response.expires_at);
    state_.last_validated = now;
    state_.permissions_last_validated = now;
    copy = state_;
    version = ++state_version_;
  }
  auto written = co_await write_auth_state_store(copy, version);
  if (!written) {
    // All or nothing: the sign-in did not happen, unless something changed the state since.
    auto guard = co_await state_lock_.write();
    if (state_version_ == version) {
      state_ = std::move(previous);
      ++state_version_;
    }
    co_return base::Unexpected(std::move(written.error()));
  }
  update_crash_report_user(copy.user ? std::optional<std::string>(copy.user->id) : std::nullopt);
  co_return copy;
}

asio::awaitable<AuthResult<void>> AuthService::store_oauth_outcome(User user, std::string token,
                                                                   std::string refresh_token,
                                                                   std::string expires_at,
                                                                   bool is_authenticated) {
  account::LoginResponse response;
  response.user = std::move(user);
  response.token = std::move(token);
  response.refresh_token = std::move(refresh_token);
  response.expires_at = std::move(expires_at);
  auto stored = co_await store_session(std::move(response), is_authenticated);
  if (!stored) co_return base::Unexpected(std::move(stored.error()));
  co_return AuthResult<void>{};
}

asio::awaitable<void> AuthService::store_pending_oauth_registration(
    PendingOAuthRegistration pending) {
  auto guard = co_await pending_lock_.write();
  PELMOR_LOG_DEBUG(kStateTarget, "Stored pending OAuth registration with state");
  pending_ = std::move(pending);
}

asio::awaitable<std::optional<User>> AuthService::pending_oauth_user() {
  auto guard = co_await pending_lock_.read();
  if (!pending_) co_return std::nullopt;
  co_return pending_->user;
}

asio::awaitable<std::optional<PendingOAuthRegistration>> AuthService::pending_oauth_registration() {
  auto guard = co_await pending_lock_.read();
  co_return pending_;
}

asio::awaitable<void> AuthService::clear_pending_oauth_registration() {
  std::optional<PendingOAuthRegistration> dropped;
  auto guard = co_await pending_lock_.write();
  if (pending_) PELMOR_LOG_DEBUG(kStateTarget, "Cleared pending OAuth registration state");
  dropped = std::exchange(pending_, std::nullopt);
}

void AuthService::update_crash_report_user(std::optional<std::string> user_id) const {
  const auto state = managed_.lock();
  if (!state) return;
  if (const auto crash = state->get<core::CrashReportingControl>()) crash->set_user(std::move(user_id));
}

// ---- Start-up ------------------------------------------------------------------------------

asio::awaitable<AuthResult<bool>> AuthService::check_stored_session() {
  struct Loaded {
    std::optional<account::ProtectedRead<StoredAuthState>> read;
  };
  const auto job = [&]() -> Loaded {
    const std::optional<json::Value> stored = store_->get();
    if (!stored) return {};
    auto read = account::decode_protected_value<StoredAuthState>(*protection_, *stored,
                                                                 account::kAuthStateTexts);
    if (!read) {
      PELMOR_LOG_ERROR(account::kStorageTarget, "Failed to decode stored auth state",
                       log::field("error", read.error()));
      return {};
    }
    return {std::move(*read)};
  };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  StoredAuthState loaded;
  bool was_plain = false;
  if (outcome && outcome->read) {
    loaded = std::move(outcome->read->record);
    was_plain = outcome->read->was_plain;
  }
  if (!(loaded.is_authenticated && loaded.session_token)) {
    PELMOR_LOG_DEBUG(kSessionTarget, "No stored session found");
    update_crash_report_user(std::nullopt);
    co_return false;
  }
  update_crash_report_user(loaded.user ? std::optional<std::string>(loaded.user->id)
                                       : std::nullopt);
  StoredAuthState copy;
  std::uint64_t version = 0;
  {
    auto guard = co_await state_lock_.write();
    state_ = std::move(loaded);
    copy = state_;
    version = ++state_version_;
  }
  if (was_plain) {
    // A session from before protection: sealed now, so the token does not stay in the clear.
    auto sealed = co_await write_auth_state_store(std::move(copy), version);
    if (!sealed) {
      PELMOR_LOG_WARN(kSessionTarget, "Failed to protect the stored session: {}",
                      sealed.error().display());
    }
  }
  co_return true;
}

asio::awaitable<AuthResult<void>> AuthService::initialize() {
  PELMOR_LOG_DEBUG(kSessionTarget, "Loading stored authentication session");
  auto restored = co_await check_stored_session();
  if (!restored) co_return base::Unexpected(std::move(restored.error()));
  if (!*restored) co_return AuthResult<void>{};

  using Kind = AuthServiceError::Kind;
  auto validated = co_await force_validate_session();
  if (validated && *validated) {
    PELMOR_LOG_INFO(kSessionTarget, "Session validated successfully on startup");
    co_return AuthResult<void>{};
  }
  if (validated) {
    PELMOR_LOG_WARN(kSessionTarget, "Stored session is invalid, clearing");
  } else if (validated.error().kind() == Kind::kNetworkError) {
    PELMOR_LOG_WARN(kSessionTarget, "Network error during startup validation, will retry later: {}",
                    validated.error().debug());
    co_return AuthResult<void>{};
  } else if (validated.error().kind() == Kind::kInvalidSessionType) {
    PELMOR_LOG_ERROR(kSessionTarget, "Session type mismatch on startup, clearing: {}",
                     validated.error().display());
  } else {
    PELMOR_LOG_WARN(kSessionTarget, "Session validation failed on startup: {}",
                    validated.error().debug());
  }
  // Clearing a session that is already empty still saves the store, so what start-up leaves
  // behind is the empty state in memory and in the file.
  auto cleared = co_await clear_auth_state();
  if (!cleared) co_return base::Unexpected(std::move(cleared.error()));
  if (!validated && validated.error().kind() == Kind::kInvalidSessionType) {
    co_return base::Unexpected(std::move(validated.error()));
  }
  co_return AuthResult<void>{};
}

}  // namespace pelmor::auth
