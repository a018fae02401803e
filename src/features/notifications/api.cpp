/*
 * Sends the notification requests to the web service for the signed-in user. A request first
 * obtains a session, then runs a GET or POST with that session's client and token, and hands back
 * either the value or a DomainError. The two GETs are written out in full, while the four POSTs
 * only build a path and a body and share one coroutine for the rest. Session errors pass through
 * with their own text; request errors are logged and prefixed with what was being attempted.
 */
#include "features/notifications/api.hpp"

#include "core/account/client_async.hpp"
#include "core/account/signed_in_requests.hpp"
#include "core/log/log.hpp"

namespace pelmor::notifications {
namespace {

// The body of every POST but the one with the ids.
struct NotificationEmptyBody {
  static auto json_record() { return json::record<NotificationEmptyBody>("EmptyBody"); }
};

struct NotificationIdsBody {
  std::vector<std::string> notification_ids;
  static auto json_record() {
    using R = NotificationIdsBody;
    // The string is the key the service receives, so it can't be changed as freely as the member's
    // name.
    return json::record("MarkNotificationsReadBody",
                        json::required("notification_ids", &R::notification_ids));
  }
};

// Shared tail of the POSTs: session, request, error mapping. Path and body are taken by value so
// that they live in this coroutine's frame while it is suspended. The context is only a view and
// is read after the request, so it must outlive the whole call; the callers here pass string
// literals.
template <class Body>
asio::awaitable<core::DomainResult<void>> notification_post(commands::AppHandle app,
                                                            std::string path, Body body,
                                                            std::string_view context) {
  auto session = co_await get_authenticated_client(std::move(app));
  if (!session) co_return base::Unexpected(std::move(session.error()));
  // Client and token are borrowed from the session, which stays in this frame until the coroutine
  // returns.
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  // Capturing by reference works because the lambda is used only while this frame waits for the
  // call to finish.
  auto sent = co_await account::run_api_request([&] {
    return account::post_signed_in<json::Value>(client, path, token, body);
  });
  if (!sent) co_return base::Unexpected(map_notification_api_error(context, std::move(sent.error())));
  // The reply's content is dropped; callers learn only that the request succeeded.
  co_return core::DomainResult<void>{};
}

}  // namespace

// Wraps the plain error of the account lookup in a DomainError, without a prefix or a log line,
// and otherwise unwraps the session for the caller to own.
asio::awaitable<core::DomainResult<account::AuthenticatedSession>> get_authenticated_client(
    commands::AppHandle app) {
  auto session = co_await account::signed_in_session_of(app.state().get<account::AuthHandle>());
  if (!session) {
    co_return base::Unexpected(
        core::DomainError::app(core::AppError::operation(std::move(session.error()))));
  }
  co_return std::move(*session);
}

core::DomainError map_notification_api_error(std::string_view context,
                                             account::AuthServiceError error) {
  std::string message = std::string(context) + ": " + error.display();
  // Logged before the return, which moves the message away.
  PELMOR_LOG_ERROR(kApiTarget, "{}", message);
  return core::DomainError::app(core::AppError::operation(std::move(message)));
}

asio::awaitable<core::DomainResult<std::vector<UserNotification>>> fetch_user_notifications(
    commands::AppHandle app, bool include_read) {
  auto session = co_await get_authenticated_client(std::move(app));
  if (!session) co_return base::Unexpected(std::move(session.error()));
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  // The flag becomes one of two fixed words, so the query needs no encoding.
  const std::string path =
      std::string("/users/notifications?include_read=") + (include_read ? "true" : "false");
  auto list = co_await account::run_api_request([&] {
    return account::get_signed_in<std::vector<UserNotification>>(client, path, token);
  });
  // A failure here comes from the request, not from the session, and so gets the prefix.
  if (!list) {
    co_return base::Unexpected(
        map_notification_api_error("Failed to fetch notifications", std::move(list.error())));
  }
  PELMOR_LOG_DEBUG(kApiTarget, "Fetched notifications from API",
                   log::field("include_read", include_read), log::field("count", list->size()));
  co_return std::move(*list);
}

asio::awaitable<core::DomainResult<std::int32_t>> fetch_unread_notification_count(
    commands::AppHandle app) {
  auto session = co_await get_authenticated_client(std::move(app));
  if (!session) co_return base::Unexpected(std::move(session.error()));
  const account::AuthClient& client = *session->client;
  const std::string& token = session->token;
  auto reply = co_await account::run_api_request([&] {
    return account::get_signed_in<UnreadCountResponse>(client, "/users/notifications/unread-count",
                                                       token);
  });
  if (!reply) {
    co_return base::Unexpected(
        map_notification_api_error("Failed to fetch unread count", std::move(reply.error())));
  }
  PELMOR_LOG_DEBUG(kApiTarget, "Fetched unread count from API", log::field("count", reply->count));
  co_return reply->count;
}

asio::awaitable<core::DomainResult<void>> mark_user_notification_read(commands::AppHandle app,
                                                                      std::string id) {
  // The id is encoded before it joins the path, since a raw slash or question mark in it would
  // address a different resource.
  std::string path = "/users/notifications/" + account::encode_path_segment(id) + "/read";
  NotificationEmptyBody body;
  co_return co_await notification_post(std::move(app), std::move(path), body,
                                       "Failed to mark notification as read");
}

asio::awaitable<core::DomainResult<void>> mark_user_notifications_read(
    commands::AppHandle app, std::vector<std::string> ids) {
  // An empty vector would still be posted; it is the command that returns early for one.
  NotificationIdsBody body{std::move(ids)};
  std::string path = "/users/notifications/read";
  co_return co_await notification_post(std::move(app), std::move(path), std::move(body),
                                       "Failed to mark notifications as read");
}

asio::awaitable<core::DomainResult<void>> mark_all_user_notifications_read(
    commands::AppHandle app) {
  std::string path = "/users/notifications/read-all";
  NotificationEmptyBody body;
  co_return co_await notification_post(std::move(app), std::move(path), body,
                                       "Failed to mark all notifications as read");
}

asio::awaitable<core::DomainResult<void>> track_user_notification_click(commands::AppHandle app,
                                                                        std::string id) {
  std::string path = "/users/notifications/" + account::encode_path_segment(id) + "/click";
  NotificationEmptyBody body;
  co_return co_await notification_post(std::move(app), std::move(path), body,
                                       "Failed to track notification click");
}

}  // namespace pelmor::notifications
