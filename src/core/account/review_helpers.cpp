#include "core/account/review_helpers.hpp"

#include <array>

#include "core/account/errors.hpp"
#include "core/base/unicode.hpp"

namespace pelmor::account {

std::optional<std::string> normalize_review_target_type(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kTargets = {"uwp", "startup", "software",
                                                               "extension"};
  std::string lowered = base::to_full_lowercase(base::trim_white_space(text));
  for (const std::string_view target : kTargets) {
    if (lowered == target) return lowered;
  }
  return std::nullopt;
}

core::DomainError app_operation_error(std::string_view message) {
  return core::DomainError::app(core::AppError::operation(std::string(message)));
}

}  // namespace pelmor::account
