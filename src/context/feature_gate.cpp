#include "context/feature_gate.hpp"

#include <utility>

namespace pelmor::context {

core::AppError feature_unavailable_error(std::vector<std::string> missing) {
  return core::AppError::feature_unavailable(std::string(kFeatureUnavailableMessage),
                                             std::string(kFeatureUnavailableCode),
                                             std::move(missing));
}

asio::awaitable<base::Result<void, core::AppError>> require_feature_flag(
    commands::AppHandle app, std::vector<std::string> keys) {
  const auto gate = app.state().get<FeatureGate>();
  if (!gate) {
    co_return base::Unexpected(core::AppError::operation(std::string(kNotAuthenticatedMessage)));
  }
  co_return co_await gate->require(std::move(keys));
}

}  // namespace pelmor::context
