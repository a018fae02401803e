// The two flag commands, ungated, domain App, and what the account commands reach through the
// FeatureFlagControl seam.
#include <utility>

#include "core/account/signed_in_services.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/feature_flags/gate.hpp"
#include "features/feature_flags/service.hpp"

namespace pelmor::feature_flags {
namespace {

template <class T>
using CommandReply = base::Result<T, core::DomainError>;

// The sign-in follow-ups refresh, sign-out clears; each failure as its display text.
class FeatureFlagsControl final : public account::FeatureFlagControl {
 public:
  explicit FeatureFlagsControl(std::weak_ptr<commands::ManagedState> state)
      : state_(std::move(state)) {}

  asio::awaitable<base::Result<void, std::string>> refresh() override {
    auto state = state_.lock();
    if (!state) co_return base::Unexpected(std::string("The program is shutting down"));
    auto refreshed = co_await refresh_backend_feature_flags(commands::AppHandle(std::move(state)));
    if (!refreshed) co_return base::Unexpected(refreshed.error().display());
    co_return base::Result<void, std::string>{};
  }
  asio::awaitable<base::Result<void, std::string>> clear() override {
    auto state = state_.lock();
    if (!state) co_return base::Unexpected(std::string("The program is shutting down"));
    auto cleared = co_await clear_feature_flags(commands::AppHandle(std::move(state)));
    if (!cleared) co_return base::Unexpected(cleared.error().display());
    co_return base::Result<void, std::string>{};
  }

 private:
  std::weak_ptr<commands::ManagedState> state_;
};

asio::awaitable<CommandReply<FeatureFlagsSnapshot>> commands_refresh(commands::AppHandle app) {
  auto service = co_await feature_flags_handle_state(app);
  if (!service) co_return base::Unexpected(core::DomainError::app(std::move(service.error())));
  auto refreshed = co_await refresh_for_current_user(std::move(*service), app);
  if (!refreshed) co_return base::Unexpected(core::DomainError::app(std::move(refreshed.error())));
  co_return std::move(*refreshed);
}

asio::awaitable<CommandReply<FeatureFlagsSnapshot>> commands_snapshot(commands::AppHandle app) {
  auto service = co_await feature_flags_handle_state(app);
  if (!service) co_return base::Unexpected(core::DomainError::app(std::move(service.error())));
  co_return co_await (*service)->current_snapshot();
}

}  // namespace

commands::InstallFailures install_feature_flags(commands::CommandTable& table,
                                                commands::AppHandle& app) {
  feature_flags_handle_of(app.state());
  // A gate registered first (a test's) stays.
  if (!app.state().get<context::FeatureGate>()) {
    app.state().manage<context::FeatureGate>(std::make_shared<FeatureFlagsGate>(app.weak_state()));
  }
  if (!app.state().get<account::FeatureFlagControl>()) {
    app.state().manage<account::FeatureFlagControl>(
        std::make_shared<FeatureFlagsControl>(app.weak_state()));
  }
  commands::Registrar commands(table, "Feature flags task failed: ");
  commands.add("refresh_feature_flags", {"app"},
               [](commands::AppHandle app) { return commands_refresh(std::move(app)); });
  commands.add("get_feature_flags_snapshot", {"app"},
               [](commands::AppHandle app) { return commands_snapshot(std::move(app)); });
  return std::move(commands).failures();
}

}  // namespace pelmor::feature_flags
