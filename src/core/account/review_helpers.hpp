#pragma once

// Two small helpers of the feedback and rating commands, which send to the account web service.

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace pelmor::account {

// The canonical target type of an application rating: the text trimmed of Unicode white space
// and lower-cased, when it is exactly "uwp", "startup", "software" or "extension".
std::optional<std::string> normalize_review_target_type(std::string_view text);

// The refusal of a feedback or rating command's invalid input: domain App, Operation `message`.
core::DomainError app_operation_error(std::string_view message);

}  // namespace pelmor::account
