/*
 * Checks a feedback report locally, then posts it for the signed-in user and answers with a fixed
 * thank-you text. The kind and the description are settled before the session is asked for, so bad
 * input is refused whether or not anyone is signed in. The posted body carries the cleaned forms,
 * not the text as typed.
 */
#include "features/feedback/feedback.hpp"

#include <array>

#include "core/account/client_async.hpp"
#include "core/account/signed_in_requests.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "features/feedback/types.hpp"

namespace pelmor::feedback {
namespace {

struct FeedbackBody {
  std::string type;
  std::string description;
  static auto json_record() {
    using R = FeedbackBody;
    return json::record("FeedbackRequest", json::required("type", &R::type),
                        json::required("description", &R::description));
  }
};

core::DomainError feedback_refusal(std::string message) {
  return core::DomainError::app(core::AppError::operation(std::move(message)));
}

// Returns the cleaned spelling, which is what gets posted: " Bug " becomes "bug". Anything outside
// the list, empty text included, gives no value.
std::optional<std::string> feedback_kind(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kKinds = {"improvement", "feature", "bug",
                                                             "other"};
  std::string lowered = base::to_full_lowercase(base::trim_white_space(text));
  for (const std::string_view kind : kKinds) {
    if (lowered == kind) return lowered;
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<core::DomainResult<std::string>> submit_feedback(commands::AppHandle app,
                                                                 std::string feedback_type,
                                                                 std::string description) {
  {
    // The block ends the span before the first co_await, so it is not held across a suspension.
    // The kind is logged as received, before cleaning.
    const auto span = PELMOR_SPAN_INFO(kFeedbackTarget, "submit_feedback",
                                       log::field("feedback_type", feedback_type));
  }
  auto kind = feedback_kind(feedback_type);
  if (!kind) {
    co_return base::Unexpected(
        feedback_refusal("Feedback type must be one of: improvement, feature, bug, other"));
  }
  // A view into `description`, which the coroutine frame keeps alive until the body copies it.
  const std::string_view trimmed = base::trim_white_space(description);
  const std::size_t characters = feedback_character_count(trimmed);
  // Both limits are inclusive: 50 and 1000 pass, 49 and 1001 do not. Surrounding white space does
  // not count towards either.
  if (characters < kMinDescriptionChars) {
    co_return base::Unexpected(feedback_refusal("Description must be at least 50 characters"));
  }
  if (characters > kMaxDescriptionChars) {
    co_return base::Unexpected(feedback_refusal("Description must be at most 1000 characters"));
  }
  auto session = co_await account::signed_in_session_of(app.state().get<account::AuthHandle>());
  if (!session) co_return base::Unexpected(feedback_refusal(std::move(session.error())));
  FeedbackBody body{std::move(*kind), std::string(trimmed)};
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  // The lambda captures by reference; `body` and `session`, which owns what `client` and `token`
  // refer to, must stay alive until this await finishes.
  auto created = co_await account::run_api_request([&] {
    return account::post_signed_in<CreatedFeedbackResponse>(client, "/feedback", token, body);
  });
  if (!created) {
    co_return base::Unexpected(
        map_desktop_session_error("submit_feedback", created.error().display()));
  }
  // The post has already succeeded here, so this error does not mean that nothing was sent.
  if (base::trim_white_space(created->feedback_id).empty()) {
    co_return base::Unexpected(
        feedback_refusal("Feedback was submitted but the server did not return an ID"));
  }
  PELMOR_LOG_DEBUG(kFeedbackTarget, "Feedback submitted",
                   log::field("feedback_id", created->feedback_id));
  co_return std::string(kFeedbackThanks);
}

}  // namespace pelmor::feedback
