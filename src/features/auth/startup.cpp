#include <utility>

#include "context/context.hpp"
#include "core/account/session.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/config.hpp"
#include "core/log/console_output.hpp"
#include "core/log/log.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/machine.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/commands/bootstrap.hpp"
#include "features/auth/service/auth_service.hpp"

namespace pelmor::auth {
namespace {

using account::AuthHandle;

asio::awaitable<void> startup_mark_failed(std::shared_ptr<AuthHandle> handle, std::string text) {
  co_await handle->mark_failed(std::move(text));
}

// Leaves the handle failed when start-up ends (or is cancelled) before it published anything,
// so that no reader waits for a service that will never come.
class StartupPublishGuard {
 public:
  StartupPublishGuard(std::shared_ptr<AuthHandle> handle, runtime::Runtime& runtime)
      : handle_(std::move(handle)), runtime_(runtime) {}
  StartupPublishGuard(const StartupPublishGuard&) = delete;
  StartupPublishGuard& operator=(const StartupPublishGuard&) = delete;
  ~StartupPublishGuard() {
    if (settled_) return;
    std::string text =
        "Failed to initialize auth service: start-up ended before the service was ready";
    if (handle_->try_mark_failed(text)) return;
    runtime::spawn(runtime_, startup_mark_failed(std::move(handle_), std::move(text)));
  }
  void settle() { settled_ = true; }

 private:
  std::shared_ptr<AuthHandle> handle_;
  runtime::Runtime& runtime_;
  bool settled_ = false;
};

// The timing settings come from the environment of the machine the program runs on (on Windows
// the process's own, read as UTF-16: a value that is not valid Unicode counts as unset).
core::EnvironmentLookup startup_environment(const commands::AppHandle& app) {
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) return log::process_environment;
  // The lookup holds the machine, which the managed state owns.
  return [machine](std::string_view name) {
    return core::strict_environment_lookup(machine->environment())(name);
  };
}

// The service's address as the context has it; a run without one reads the configuration the
// same way the context would.
std::string startup_api_host(const commands::AppHandle& app) {
  if (const auto context = app.state().get<context::AppContext>()) return context->api_host();
  if (const auto config = app.state().get<core::BackendConfig>()) return config->api_host;
  return core::load_backend_config(
             log::process_environment,
             core::machine_environment_lookup(app.state().get<windows::Machine>()))
      .api_host;
}

asio::awaitable<void> startup_signed_in_services(const commands::AppHandle& app) {
  if (const auto presence = app.state().get<account::PresenceControl>()) {
    // The presence starts as a task of its own: a sign-out from here on stops it too.
    const std::shared_ptr<SignInGeneration> current = sign_in_generation(app);
    const std::uint64_t seen = current->value.load();
    std::function<bool()> sign_in_current = [current, seen] {
      return current->value.load() == seen;
    };
    presence->start(std::move(sign_in_current));
  } else {
    PELMOR_LOG_DEBUG(kServicesTarget, "No desktop presence to start");
  }
  if (const auto notifications = app.state().get<account::NotificationControl>()) {
    auto started = co_await notifications->start_polling(std::nullopt);
    if (!started) {
      PELMOR_LOG_WARN(kSetupTarget, "Failed to start notification polling for restored session",
                      log::field("error", started.error()));
    }
  } else {
    PELMOR_LOG_DEBUG(kServicesTarget, "No notification polling to start");
  }
}

}  // namespace

asio::awaitable<base::Result<void, std::string>> initialize_auth_services(
    commands::AppHandle app, runtime::Runtime& runtime) {
  const std::shared_ptr<AuthHandle> handle = account::auth_handle_of(app.state());
  StartupPublishGuard guard(handle, runtime);
  const core::EnvironmentLookup environment = startup_environment(app);
  const std::string api_host = startup_api_host(app);
  const AuthTimingConfig timing = AuthTimingConfig::from_env(environment);

  auto created = AuthService::create_for_app(app, runtime, api_host, timing);
  if (!created) {
    std::string text = "Failed to create auth service: " + created.error().display();
    PELMOR_LOG_WARN(kSetupTarget, "{}", text);
    co_await handle->mark_failed(text);
    guard.settle();
    co_return base::Unexpected("Operation failed: " + text);
  }
  PELMOR_LOG_INFO(kSetupTarget, "AuthService created successfully",
                  log::field("timing", debug_text(timing)), log::field("api_url", api_host + "/api/v1"),
                  log::field("base_url", api_host));
  std::shared_ptr<AuthService> service = std::move(*created);

  auto initialized = co_await service->initialize();
  if (!initialized) {
    // Only a session of the wrong type or a failed clearing gets here. Both leave the session
    // cleared in memory; the service is published signed out rather than failed for the run.
    PELMOR_LOG_WARN(kSetupTarget, "Failed to initialize auth service: {}",
                    initialized.error().debug());
  } else {
    PELMOR_LOG_INFO(kSetupTarget, "AuthService initialized successfully - cached state loaded");
  }
  co_await handle->install(service);
  guard.settle();

  auto restored = co_await service->force_validate_session();
  if (!restored) {
    PELMOR_LOG_WARN(kSetupTarget, "Failed to validate cached desktop session during startup",
                    log::field("error", restored.error().display()));
  } else if (*restored) {
    co_await startup_signed_in_services(app);
  } else {
    PELMOR_LOG_INFO(kSetupTarget, "No authenticated desktop session restored on startup");
  }
  co_return base::Result<void, std::string>{};
}

}  // namespace pelmor::auth
