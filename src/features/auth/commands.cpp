// The session, permission and health commands of the front end: thin bodies over the session
// service, reached through the managed AuthHandle.
#include "core/account/session.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/commands/account_commands.hpp"
#include "features/auth/oauth/oauth_commands.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

template <class T>
using Reply = base::Result<T, core::DomainError>;

using ServiceReply = Reply<std::shared_ptr<AuthService>>;

constexpr std::string_view kHandleTypeName = "pelmor::features::auth::service::handle::AuthHandle";

core::DomainError commands_auth_error(const account::AuthServiceError& error) {
  return account::to_domain_error(error);
}

template <class T>
Reply<T> commands_converted(AuthResult<T> result) {
  if (!result) return base::Unexpected(commands_auth_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

ServiceReply commands_service_of(AuthResult<account::AuthHandle::Service> found) {
  if (!found) return base::Unexpected(commands_auth_error(found.error()));
  auto service = std::dynamic_pointer_cast<AuthService>(*found);
  if (!service) {
    return base::Unexpected(core::DomainError::app(
        core::AppError::unexpected("The published account session is not the session service")));
  }
  return service;
}

}  // namespace

// The service behind the managed handle: at once when it is published or failed, else once
// start-up has settled it.
asio::awaitable<ServiceReply> get_auth_service(commands::AppHandle app) {
  const auto handle = app.state().get<account::AuthHandle>();
  if (!handle) {
    co_return base::Unexpected(core::DomainError::app(core::AppError::unexpected(
        "state() called before manage() for " + std::string(kHandleTypeName))));
  }
  auto tried = handle->try_read();
  if (!tried || *tried) co_return commands_service_of(std::move(tried));
  co_return commands_service_of(co_await handle->read());
}

namespace {

void register_session_commands(commands::Registrar& commands) {
  commands.add("is_authenticated", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 auto valid = co_await (*service)->validate_session();
                 co_return valid.value_or(false);
               });
  commands.add("is_cached_authenticated", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return co_await (*service)->is_cached_authenticated();
               });
  commands.add("get_current_user", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<std::optional<account::User>>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return co_await (*service)->get_current_user();
               });
  commands.add("get_cached_user", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<std::optional<account::User>>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return co_await (*service)->snapshot_auth_state();
               });
  commands.add("get_pending_oauth_user", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<std::optional<account::User>>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return co_await (*service)->pending_oauth_user();
               });
  commands.add("validate_session", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(co_await (*service)->validate_session());
               });
  commands.add("force_validate_session", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(co_await (*service)->force_validate_session());
               });
  commands.add("invalidate_session_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<void>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_await (*service)->invalidate_session_cache();
                 co_return Reply<void>{};
               });
  commands.add("get_session_token", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<std::optional<std::string>>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return co_await (*service)->get_session_token();
               });
}

void register_permission_commands(commands::Registrar& commands) {
  commands.add("has_permission", {"app", "permission"},
               [](commands::AppHandle app, std::string permission) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(
                     co_await (*service)->has_permission(std::move(permission)));
               });
  commands.add("has_any_permission", {"app", "permissions"},
               [](commands::AppHandle app,
                  std::vector<std::string> permissions) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(
                     co_await (*service)->has_any_permission(std::move(permissions)));
               });
  commands.add("has_all_permissions", {"app", "permissions"},
               [](commands::AppHandle app,
                  std::vector<std::string> permissions) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(
                     co_await (*service)->has_all_permissions(std::move(permissions)));
               });
  commands.add("get_cached_permissions", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<std::vector<std::string>>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return co_await (*service)->get_cached_permissions();
               });
  commands.add("force_refresh_permissions", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<void>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(co_await (*service)->force_refresh_permissions());
               });
  commands.add("invalidate_permissions_cache", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<void>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_await (*service)->invalidate_permissions_cache();
                 co_return Reply<void>{};
               });
  commands.add("check_api_health", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<bool>> {
                 auto service = co_await get_auth_service(app);
                 if (!service) co_return base::Unexpected(std::move(service.error()));
                 co_return commands_converted(co_await (*service)->check_api_health());
               });
}

}  // namespace

commands::InstallFailures install_auth(commands::CommandTable& table, commands::AppHandle& app) {
  account::auth_handle_of(app.state());
  commands::Registrar commands(table, "Auth task failed: ");
  register_session_commands(commands);
  register_permission_commands(commands);
  register_account_commands(commands);
  register_oauth_commands(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::auth
