#include "features/auth/commands/account_commands.hpp"

#include <optional>

#include "context/context.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/log.hpp"
#include "core/storage/kv_store.hpp"
#include "features/auth/commands/account_command_groups.hpp"
#include "features/auth/commands/bootstrap.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace account_detail {

core::DomainError account_operation_error(std::string text) {
  return core::DomainError::auth(core::AppError::operation(std::move(text)));
}

base::Result<core::KvStore, std::string> account_open_beta_store(const commands::AppHandle& app) {
  auto files = context::kv_store_files_of(app)();
  if (!files) return base::Unexpected(std::string(files.error().message()));
  auto store = (*files)->open(std::string(kBetaInviteStorePath));
  if (!store) return base::Unexpected(std::move(store.error().message));
  return std::move(*store);
}

asio::awaitable<AuthResult<void>> account_sign_out(commands::AppHandle app,
                                                   std::shared_ptr<AuthService> service) {
  // A bootstrap still on its way must not start anything after this point.
  sign_in_generation(app)->value.fetch_add(1);
  std::optional<std::string> user_id;
  if (auto user = co_await service->snapshot_auth_state()) user_id = user->id;
  clear_beta_invite_store(app, std::move(user_id));
  // The presence is cleared at the service while the token still exists.
  if (const auto presence = app.state().get<account::PresenceControl>()) {
    co_await presence->clear();
  }
  if (const auto notifications = app.state().get<account::NotificationControl>()) {
    co_await notifications->stop_polling();
    co_await notifications->invalidate_caches();
  }
  auto ended = co_await service->logout();
  if (const auto flags = app.state().get<account::FeatureFlagControl>()) {
    auto cleared = co_await flags->clear();
    if (!cleared) {
      PELMOR_LOG_WARN(kCommandsTarget, "Failed to clear backend feature flags",
                      log::field("error", cleared.error()), log::field("reason", "logout"));
    }
  } else {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to clear backend feature flags",
                    log::field("error", "Feature flag service is not available"),
                    log::field("reason", "logout"));
  }
  co_return ended;
}

}  // namespace account_detail

std::string beta_invite_key(std::string_view user_id) {
  std::string key = "invite_link:";
  key += user_id;
  return key;
}

void clear_beta_invite_store(const commands::AppHandle& app, std::optional<std::string> user_id) {
  auto store = account_detail::account_open_beta_store(app);
  if (!store) {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to open beta invite store: {}", store.error());
    return;
  }
  if (user_id) store->remove(beta_invite_key(*user_id));
  if (auto saved = store->save(); !saved) {
    PELMOR_LOG_WARN(kCommandsTarget, "Failed to persist beta invite store cleanup: {}",
                    saved.error().message);
  }
}

void register_account_commands(commands::Registrar& commands) {
  account_detail::add_sign_in_commands(commands);
  account_detail::add_session_commands(commands);
}

}  // namespace pelmor::auth
