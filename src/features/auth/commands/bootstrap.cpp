#include "features/auth/commands/bootstrap.hpp"

#include "context/context.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/log.hpp"

namespace pelmor::auth {
namespace {

struct BootstrapTexts {
  std::string_view target;
  std::string_view flags_failed;
  std::string_view polling_failed;
};

constexpr BootstrapTexts kBootstrapPasswordTexts = {
    kCommandsTarget, "Failed to refresh backend feature flags",
    "Failed to start post-auth background services"};
constexpr BootstrapTexts kBootstrapOAuthTexts = {
    kOAuthTarget, "Failed to refresh backend feature flags after OAuth auth flow",
    "Failed to start post-auth background services after OAuth auth flow"};

bool bootstrap_current(const SignInGeneration& generation, std::uint64_t expected) {
  return generation.value.load() == expected;
}

}  // namespace

std::shared_ptr<SignInGeneration> sign_in_generation(const commands::AppHandle& app) {
  if (auto found = app.state().get<SignInGeneration>()) return found;
  app.state().manage(std::make_shared<SignInGeneration>());
  return app.state().get<SignInGeneration>();
}

asio::awaitable<void> run_post_sign_in_tasks(commands::AppHandle app, BootstrapKind kind,
                                             std::string source, std::uint64_t generation) {
  const BootstrapTexts& texts =
      kind == BootstrapKind::kOAuth ? kBootstrapOAuthTexts : kBootstrapPasswordTexts;
  const auto current = sign_in_generation(app);

  if (!bootstrap_current(*current, generation)) co_return;
  if (const auto presence = app.state().get<account::PresenceControl>()) {
    // The presence starts as a task of its own: a sign-out before it gets going stops it too.
    std::function<bool()> sign_in_current = [current, generation] {
      return bootstrap_current(*current, generation);
    };
    presence->start(std::move(sign_in_current));
  } else {
    PELMOR_LOG_WARN(texts.target, "Desktop presence state is unavailable",
                    log::field("reason", source));
  }

  if (!bootstrap_current(*current, generation)) co_return;
  if (const auto flags = app.state().get<account::FeatureFlagControl>()) {
    auto refreshed = co_await flags->refresh();
    if (!refreshed) {
      PELMOR_LOG_WARN(texts.target, "{}", texts.flags_failed,
                      log::field("error", refreshed.error()), log::field("reason", source));
    }
  } else {
    PELMOR_LOG_WARN(texts.target, "{}", texts.flags_failed,
                    log::field("error", "Feature flag service is not available"),
                    log::field("reason", source));
  }

  if (!bootstrap_current(*current, generation)) co_return;
  if (const auto notifications = app.state().get<account::NotificationControl>()) {
    auto started = co_await notifications->start_polling(std::nullopt);
    if (!started) {
      PELMOR_LOG_WARN(texts.target, "{}", texts.polling_failed,
                      log::field("error", started.error()), log::field("reason", source));
    }
  } else {
    PELMOR_LOG_WARN(texts.target, "{}", texts.polling_failed,
                    log::field("error", "Notification polling is not available"),
                    log::field("reason", source));
  }
}

void spawn_post_auth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                               std::string source) {
  const std::uint64_t generation = sign_in_generation(app)->value.load();
  auto body = run_post_sign_in_tasks(app, BootstrapKind::kPassword, source, generation);
  context::spawn_post_auth_bootstrap(app, runtime, source, std::move(body));
}

void spawn_post_oauth_bootstrap(const commands::AppHandle& app, runtime::Runtime& runtime,
                                std::string source) {
  const std::uint64_t generation = sign_in_generation(app)->value.load();
  auto body = run_post_sign_in_tasks(app, BootstrapKind::kOAuth, source, generation);
  context::spawn_oauth_post_auth_bootstrap(app, runtime, source, std::move(body));
}

}  // namespace pelmor::auth
