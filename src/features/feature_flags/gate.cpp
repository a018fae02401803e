#include "features/feature_flags/gate.hpp"

#include <utility>

#include "features/feature_flags/service.hpp"

namespace pelmor::feature_flags {

asio::awaitable<base::Result<void, core::AppError>> require_feature_flag(
    commands::AppHandle app, std::vector<std::string> keys) {
  auto service = co_await feature_flags_handle_state(app);
  if (!service) co_return base::Unexpected(std::move(service.error()));
  auto session = co_await auth_service_from_app(app);
  if (!session) co_return base::Unexpected(std::move(session.error()));
  std::optional<account::User> user = co_await (*session)->snapshot_auth_state();
  if (!user) {
    co_return base::Unexpected(
        core::AppError::operation(std::string(context::kNotAuthenticatedMessage)));
  }
  std::optional<FeatureFlagsSnapshot> snapshot = co_await (*service)->cached_snapshot_for_user(user->id);
  if (!snapshot) {
    auto fetched = co_await (*service)->fetch_feature_flags(std::move(*user));
    if (!fetched) co_return base::Unexpected(std::move(fetched.error()));
    snapshot = std::move(*fetched);
  }
  std::vector<std::string> missing = collect_missing_feature_flags(keys, *snapshot);
  if (!missing.empty()) {
    co_return base::Unexpected(context::feature_unavailable_error(std::move(missing)));
  }
  co_return base::Result<void, core::AppError>{};
}

asio::awaitable<base::Result<void, core::AppError>> FeatureFlagsGate::require(
    std::vector<std::string> keys) const {
  auto state = state_.lock();
  if (!state) {
    co_return base::Unexpected(core::AppError::unexpected("The program is shutting down"));
  }
  co_return co_await require_feature_flag(commands::AppHandle(std::move(state)), std::move(keys));
}

}  // namespace pelmor::feature_flags
