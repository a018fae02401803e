// Ratings and reviews: one shared operation under the rated thing's name-based id, and the two
// commands of the front end.
#include "core/account/client_async.hpp"
#include "core/account/review_helpers.hpp"
#include "core/account/signed_in_requests.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "features/feedback/feedback.hpp"
#include "features/feedback/types.hpp"

namespace pelmor::feedback {
namespace {

core::DomainError ratings_refusal(std::string message) {
  return core::DomainError::app(core::AppError::operation(std::move(message)));
}

// {"target_id","rating","metadata"} in this order; `metadata`, a value tree, is written with its
// members in byte-wise order of their names.
struct RatingBody {
  std::string target_id;
  std::int32_t rating = 0;
  json::Value metadata;
  static auto json_record() {
    using R = RatingBody;
    return json::record("RatingRequest", json::required("target_id", &R::target_id),
                        json::required("rating", &R::rating),
                        json::required("metadata", &R::metadata));
  }
};

// `type`, `key` and `name` are the cleaned forms made by submit_rating. Take them from the
// parameters and not from `request`, which still holds the raw text; otherwise the metadata could
// disagree with the id and the path.
RatingBody ratings_body(const std::string& target_id, const RatingRequest& request,
                         const std::string& type, const std::string& key,
                         const std::string& name) {
  json::Value review = json::Value::object();
  // A missing opinion is written as null, so `review_v1` has the same two members for every
  // rating.
  review["opinion_key"] = request.opinion_key ? json::Value(*request.opinion_key) : json::Value();
  review["share_with_developer"] = request.share_with_developer;
  json::Value metadata = json::Value::object();
  metadata["review_v1"] = std::move(review);
  metadata["source"] = "desktop_app";
  // Copied, because `request` is const here and submit_rating still needs its label afterwards. A
  // missing context becomes null.
  metadata["target_context"] = request.target_context ? *request.target_context : json::Value();
  metadata["target_key"] = key;
  metadata["target_name"] = name;
  metadata["target_type"] = type;
  return RatingBody{target_id, request.rating, std::move(metadata)};
}

// Expresses a startup entry's rating as a RatingRequest of type "startup" and leaves the checks to
// submit_rating. The entry serves as the key and the app's name as the target name; the registry
// name and the enabled state travel only in the context.
asio::awaitable<core::DomainResult<std::string>> submit_startup_app_rating(
    commands::AppHandle app, std::string startup_entry, std::string startup_app_name,
    std::string startup_registry_name, std::int32_t user_rating, bool current_enabled,
    std::optional<std::string> user_opinion, std::optional<bool> share_anonymously) {
  {
    // Closed before the co_await below, so the span covers none of the network work. An absent
    // sharing choice is logged as false, the same value the request gets.
    const auto span = PELMOR_SPAN_INFO(kFeedbackTarget, "submit_startup_app_rating",
                                       log::field("current_enabled", current_enabled),
                                       log::field("share_anonymously", share_anonymously.value_or(false)),
                                       log::field("user_rating", user_rating));
  }
  // Has to be filled before the moves below, which empty `startup_entry` and `startup_app_name`.
  // It keeps both texts as received, while submit_rating trims its own copies of the key and name.
  json::Value context = json::Value::object();
  context["current_enabled"] = current_enabled;
  context["startup_app_name"] = startup_app_name;
  context["startup_entry"] = startup_entry;
  context["startup_registry_name"] = startup_registry_name;
  RatingRequest request;
  request.target_type = "startup";
  request.target_key = std::move(startup_entry);
  request.target_name = std::move(startup_app_name);
  request.opinion_key = std::move(user_opinion);
  request.target_context = std::move(context);
  request.label = "submit_startup_app_rating";
  request.rating = user_rating;
  request.share_with_developer = share_anonymously.value_or(false);
  co_return co_await submit_rating(std::move(app), std::move(request));
}

// Takes the target type from the caller, so an unknown one is refused only in submit_rating, by
// the same check that the startup command passes through.
asio::awaitable<core::DomainResult<std::string>> submit_app_review(
    commands::AppHandle app, std::string target_type, std::string target_key,
    std::string target_name, std::int32_t user_rating, std::optional<std::string> user_opinion_key,
    std::optional<bool> share_with_developer, std::optional<json::Value> target_context) {
  {
    const auto span = PELMOR_SPAN_INFO(kFeedbackTarget, "submit_app_review",
                                       log::field("share_with_developer",
                                                  share_with_developer.value_or(false)),
                                       log::field("target_type", target_type),
                                       log::field("user_rating", user_rating));
  }
  RatingRequest request;
  request.target_type = std::move(target_type);
  request.target_key = std::move(target_key);
  request.target_name = std::move(target_name);
  request.opinion_key = std::move(user_opinion_key);
  // An explicit null counts as no context. Both cases end as a null `target_context` in the body.
  if (target_context && !target_context->is_null()) request.target_context = std::move(target_context);
  request.label = "submit_app_review";
  request.rating = user_rating;
  request.share_with_developer = share_with_developer.value_or(false);
  co_return co_await submit_rating(std::move(app), std::move(request));
}

}  // namespace

// Runs the local checks from cheapest to last, then asks for the session, so the first failing
// check decides the message and invalid input never reaches the service. A rating of 9 with an
// empty key reports the rating.
asio::awaitable<core::DomainResult<std::string>> submit_rating(commands::AppHandle app,
                                                               RatingRequest request) {
  // Both ends are allowed: 1 and 5 pass, 0 and 6 are refused.
  if (request.rating < 1 || request.rating > 5) {
    co_return base::Unexpected(ratings_refusal("Rating must be between 1 and 5"));
  }
  auto type = account::normalize_review_target_type(request.target_type);
  if (!type) {
    co_return base::Unexpected(
        ratings_refusal("Target type must be one of: startup, software, extension, uwp"));
  }
  // Trimmed before the emptiness test and before hashing: a key of blanks is refused, and " abc "
  // gets the same id as "abc".
  const std::string key(base::trim_white_space(request.target_key));
  if (key.empty()) co_return base::Unexpected(ratings_refusal("Target key is required"));
  const std::string name(base::trim_white_space(request.target_name));
  if (name.empty()) co_return base::Unexpected(ratings_refusal("Target name is required"));
  // A version 5 UUID is a hash of the namespace and the key's bytes, so equal keys give the same
  // id on every machine, while a change of case gives another. Type and name are not part of it:
  // one key rated under two types shares its id and differs in path and metadata. Changing the
  // namespace or the trimming would detach new ratings from earlier ones.
  const std::string target_id =
      base::format_uuid(base::name_based_uuid_v5(base::kUrlNamespaceUuid, key));
  auto session = co_await account::signed_in_session_of(app.state().get<account::AuthHandle>());
  if (!session) co_return base::Unexpected(ratings_refusal(std::move(session.error())));
  const RatingBody body = ratings_body(target_id, request, *type, key, name);
  // The canonical type is one of four fixed words: no free text reaches the path.
  const std::string path = "/ratings/" + *type + "/rate";
  // References into `session`, which therefore has to outlive the request. The lambda below
  // captures them, `path` and `body` by reference, and all of these live in this coroutine's frame
  // until the await completes.
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto created = co_await account::run_api_request([&] {
    return account::post_signed_in<CreatedRatingResponse>(client, path, token, body);
  });
  if (!created) {
    // The label tells which command failed, since both rating commands share this code.
    co_return base::Unexpected(map_desktop_session_error(request.label, created.error().display()));
  }
  co_return base::format_uuid(created->id);
}

// Binds the front end's command names to their handlers. Each list of argument names follows the
// order of its handler's parameters, `app` first, so a parameter that is added or moved needs the
// same change in the list.
commands::InstallFailures install_feedback(commands::CommandTable& table,
                                           commands::AppHandle& app) {
  (void)app;
  commands::Registrar commands(table);
  commands.add("submit_feedback", {"app", "feedback_type", "description"}, submit_feedback);
  commands.add("submit_startup_app_rating",
               {"app", "startup_entry", "startup_app_name", "startup_registry_name", "user_rating",
                "current_enabled", "user_opinion", "share_anonymously"},
               submit_startup_app_rating);
  commands.add("submit_app_review",
               {"app", "target_type", "target_key", "target_name", "user_rating",
                "user_opinion_key", "share_with_developer", "target_context"},
               submit_app_review);
  // Taken after the last add, so failures from each registration above are included.
  return std::move(commands).failures();
}

}  // namespace pelmor::feedback
