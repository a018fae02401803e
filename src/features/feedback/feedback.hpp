#pragma once

// Feedback reports and ratings the signed-in user sends to the web service, with their local
// checks, and the three commands of the front end.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/error.hpp"
#include "core/json/value.hpp"

namespace pelmor::feedback {

inline constexpr std::string_view kFeedbackThanks =
    "Thank you for your feedback! We've received your submission.";
inline constexpr std::size_t kMinDescriptionChars = 50;
inline constexpr std::size_t kMaxDescriptionChars = 1000;

// Checks the kind and the description, then posts {"type","description"} to "/feedback".
asio::awaitable<core::DomainResult<std::string>> submit_feedback(commands::AppHandle app,
                                                                 std::string feedback_type,
                                                                 std::string description);

struct RatingRequest {
  std::string target_type;
  std::string target_key;
  std::string target_name;
  std::optional<std::string> opinion_key;
  std::optional<json::Value> target_context;
  // The command's name, for the WARN lines.
  std::string label;
  std::int32_t rating = 0;
  bool share_with_developer = false;
};

// Checks the rating, the type, the key and the name, then posts to "/ratings/{type}/rate" under
// the key's name-based id; the created rating's id in hyphenated lower case.
asio::awaitable<core::DomainResult<std::string>> submit_rating(commands::AppHandle app,
                                                               RatingRequest request);

commands::InstallFailures install_feedback(commands::CommandTable& table,
                                           commands::AppHandle& app);

}  // namespace pelmor::feedback
