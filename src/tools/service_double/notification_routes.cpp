// The double's notification, feedback and rating routes: each user's notification list with its
// read state, and a record of clicks, feedback and ratings.
#include <algorithm>

#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/json/json.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::service_double {

// What the notification routes and the accessors share. The one mutex guards all four containers
// and is separate from the ServiceDouble's own mutex_.
struct ServiceDouble::NotificationBook {
  mutable std::mutex mutex;
  // std::less<> lets find take a string_view without building a string for the lookup.
  std::map<std::string, std::vector<DoubleNotification>, std::less<>> lists;  // by e-mail
  std::vector<DoubleSubmission> clicks;
  std::vector<DoubleSubmission> feedback;
  std::vector<DoubleSubmission> ratings;
};

namespace {

constexpr std::string_view kNotificationsPath = "/api/v1/users/notifications";

// An absent optional is written as null rather than left out, so the object has the same keys
// whatever the notification holds.
json::Value notification_routes_json(const DoubleNotification& n) {
  json::Value out = json::Value::object();
  out["id"] = n.id;
  out["title"] = n.title;
  out["message"] = n.message;
  out["type"] = n.type;
  out["action_url"] = n.action_url ? json::Value(*n.action_url) : json::Value();
  out["action_label"] = n.action_label ? json::Value(*n.action_label) : json::Value();
  out["is_read"] = n.is_read;
  out["delivered_at"] = n.delivered_at;
  out["read_at"] = n.read_at ? json::Value(*n.read_at) : json::Value();
  return out;
}

// The value of one hex digit in either case, 'b' and 'B' both giving 11, or -1 for any other
// character, which the decoder takes as a broken escape.
int notification_routes_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path segment percent-decoded ("+" stays); nothing when an escape is broken.
std::optional<std::string> notification_routes_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: for "%4", i + 2 is 2 and equals the size, so it is
    // refused before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = notification_routes_hex(text[i + 1]);
    const int low = notification_routes_hex(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, the character '/'. The i += 2 below skips the two digits and
    // the loop's own step skips the '%'.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Without a '?', find gives npos and substr returns the whole target.
std::string notification_routes_path(const RecordedRequest& request) {
  return request.target.substr(0, request.target.find('?'));
}

// The first pair with the name wins, and its value is returned without percent-decoding. From
// "?a=1&include_read=true" the loop drops "a=1" and returns "true". A name without '=' gives empty
// text, which differs from nothing, the answer for a name that is not there.
std::optional<std::string> notification_routes_query(const RecordedRequest& request,
                                                     std::string_view key) {
  const auto mark = request.target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(request.target).substr(mark + 1);
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view pair = rest.substr(0, end);
    // rest shrinks by one pair each turn and becomes empty after the last, which ends the loop.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      return equals == std::string_view::npos ? std::string() : std::string(pair.substr(equals + 1));
    }
  }
  return std::nullopt;
}

// The one answer for every request whose token leads to no session, whatever the reason.
Reply notification_routes_expired() { return Reply::error(401, "AUTH_002", "Session expired"); }

}  // namespace

// The book is made by add_notification_routes, which must have run before this or any of the
// accessors below. Notifications keep the order in which they were added, and ids are not checked
// for duplicates.
void ServiceDouble::add_notification(std::string_view email, DoubleNotification notification) {
  std::lock_guard lock(notification_book_->mutex);
  notification_book_->lists[std::string(email)].push_back(std::move(notification));
}

// Returns a copy taken under the lock, so later requests do not change what the caller holds. An
// unknown e-mail gives an empty list and, unlike the handlers' operator[], adds no entry to the
// map.
std::vector<DoubleNotification> ServiceDouble::notifications_of(std::string_view email) const {
  std::lock_guard lock(notification_book_->mutex);
  auto it = notification_book_->lists.find(email);
  return it == notification_book_->lists.end() ? std::vector<DoubleNotification>{} : it->second;
}

std::vector<DoubleSubmission> ServiceDouble::clicks() const {
  std::lock_guard lock(notification_book_->mutex);
  return notification_book_->clicks;
}

std::vector<DoubleSubmission> ServiceDouble::feedback() const {
  std::lock_guard lock(notification_book_->mutex);
  return notification_book_->feedback;
}

std::vector<DoubleSubmission> ServiceDouble::ratings() const {
  std::lock_guard lock(notification_book_->mutex);
  return notification_book_->ratings;
}

void ServiceDouble::add_notification_routes() {
  notification_book_ = std::make_shared<NotificationBook>();
  // Each handler captures this shared pointer, so the book lives as long as any handler that uses
  // it.
  const std::shared_ptr<NotificationBook> book = notification_book_;
  const std::string list_path(kNotificationsPath);
  // The signed-in user's e-mail, or nothing for a missing, unknown, revoked or expired token.
  const auto user_of = [](const RecordedRequest& request, ServiceDouble& self) {
    auto token = bearer_of(request);
    auto session = token ? self.session_for(*token) : std::nullopt;
    return session ? std::optional<std::string>(session->email) : std::nullopt;
  };
  // True only when an unread notification becomes read. One that is read already keeps its first
  // read_at and is not counted again, so the "updated" numbers below count changes, not matches.
  // The caller must hold the book's mutex.
  const auto mark = [](DoubleNotification& n, const std::string& now) {
    if (n.is_read) return false;
    n.is_read = true;
    n.read_at = now;
    return true;
  };

  add_route("GET", list_path, [book, user_of](const RecordedRequest& request, ServiceDouble& self) {
    const auto email = user_of(request, self);
    if (!email) return notification_routes_expired();
    const auto include = notification_routes_query(request, "include_read");
    // The parameter is required and compared exactly: a missing one, "1" or "True" gets 400.
    if (!include || (*include != "true" && *include != "false")) {
      return Reply::error(400, "VALIDATION_001", "include_read must be true or false");
    }
    json::Value list = json::Value::array();
    // Taken after user_of has returned, so the book's mutex is not held while the session is
    // looked up; the other handlers keep the same order.
    std::lock_guard lock(book->mutex);
    // operator[] makes an empty list for a user without one, so the reply is an empty array rather
    // than an error.
    for (const DoubleNotification& n : book->lists[*email]) {
      if (*include == "true" || !n.is_read) list.push_back(notification_routes_json(n));
    }
    return Reply::data(list.dump());
  });

  add_route("GET", list_path + "/unread-count",
            [book, user_of](const RecordedRequest& request, ServiceDouble& self) {
              const auto email = user_of(request, self);
              if (!email) return notification_routes_expired();
              std::lock_guard lock(book->mutex);
              const auto& list = book->lists[*email];
              const auto count = std::count_if(list.begin(), list.end(),
                                               [](const DoubleNotification& n) { return !n.is_read; });
              return Reply::data("{\"count\":" + std::to_string(count) + "}");
            });

  add_route("POST", list_path + "/read",
            [book, user_of, mark](const RecordedRequest& request, ServiceDouble& self) {
              const auto email = user_of(request, self);
              if (!email) return notification_routes_expired();
              auto body = json::parse_value(request.body);
              // The order matters: the parse result is tested before it is dereferenced, and the
              // body is known to be an object holding the member before that member is indexed.
              if (!body || !body->is_object() || !body->contains("notification_ids") ||
                  !(*body)["notification_ids"].is_array()) {
                return Reply::error(400, "VALIDATION_001", "notification_ids is required");
              }
              // Read once, so all notifications marked by this request share one read_at. A time
              // that cannot be formatted becomes empty text.
              const std::string now = base::format_rfc3339_unix_seconds(self.now()).value_or("");
              std::lock_guard lock(book->mutex);
              int updated = 0;
              for (const json::Value& id : (*body)["notification_ids"]) {
                if (!id.is_string()) {
                  return Reply::error(400, "VALIDATION_001", "notification_ids holds texts");
                }
                for (DoubleNotification& n : book->lists[*email]) {
                  // Ids that match nothing are passed over, and a repeated id counts once because
                  // mark returns false the second time. With "a" unread and "b" read,
                  // ["a","a","b"] gives updated 1.
                  if (n.id == id.get<std::string>() && mark(n, now)) ++updated;
                }
              }
              return Reply::data("{\"updated\":" + std::to_string(updated) + "}");
            });

  add_route("POST", list_path + "/read-all",
            [book, user_of, mark](const RecordedRequest& request, ServiceDouble& self) {
              const auto email = user_of(request, self);
              if (!email) return notification_routes_expired();
              const std::string now = base::format_rfc3339_unix_seconds(self.now()).value_or("");
              std::lock_guard lock(book->mutex);
              int updated = 0;
              // The request body is not looked at; the token alone decides whose list is marked.
              for (DoubleNotification& n : book->lists[*email]) {
                if (mark(n, now)) ++updated;
              }
              return Reply::data("{\"updated\":" + std::to_string(updated) + "}");
            });

  // "/users/notifications/{id}/read" and "/users/notifications/{id}/click".
  add_route("POST", list_path + "/*",
            [book, user_of, mark, list_path](const RecordedRequest& request, ServiceDouble& self) {
              const auto email = user_of(request, self);
              if (!email) return notification_routes_expired();
              const std::string path = notification_routes_path(request);
              // The route's pattern puts list_path and a '/' before the wildcard, so the + 1 skips
              // that slash: "/api/v1/users/notifications/n1/read" leaves "n1/read".
              const std::string_view rest = std::string_view(path).substr(list_path.size() + 1);
              const auto slash = rest.find('/');
              // Exactly one slash may remain, between id and action: "n1" and "n1/read/x" both get
              // 404.
              if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
                return Reply::error(404, "NOT_FOUND", "No such route");
              }
              const std::string_view action = rest.substr(slash + 1);
              // The id is decoded only after the split, so an escaped slash stays part of it:
              // "a%2Fb/read" names the notification "a/b".
              const auto id = notification_routes_decode(rest.substr(0, slash));
              if (!id || (action != "read" && action != "click")) {
                return Reply::error(404, "NOT_FOUND", "No such route");
              }
              const std::string now = base::format_rfc3339_unix_seconds(self.now()).value_or("");
              std::lock_guard lock(book->mutex);
              for (DoubleNotification& n : book->lists[*email]) {
                if (n.id != *id) continue;
                if (action == "read") {
                  // The result is dropped, so marking a notification that is read already succeeds
                  // as well.
                  mark(n, now);
                } else {
                  // A click is recorded with the raw request body and leaves the notification's
                  // read state as it was.
                  book->clicks.push_back({*email, *id, request.body});
                }
                // Returning here stops at the first notification with the id, whereas the "/read"
                // route goes on to mark every one that shares it.
                return Reply::data("{\"success\":true}");
              }
              return Reply::error(404, "NOT_FOUND", "Notification not found");
            });

  add_route("POST", "/api/v1/feedback",
            [book, user_of](const RecordedRequest& request, ServiceDouble& self) {
              const auto email = user_of(request, self);
              if (!email) return notification_routes_expired();
              auto body = json::parse_value(request.body);
              // is_object comes first because the lookups by key need an object. A missing member
              // reads as null, so it fails is_string and gets the same 400 as one of the wrong
              // type.
              if (!body || !body->is_object() || !(*body)["type"].is_string() ||
                  !(*body)["description"].is_string()) {
                return Reply::error(400, "VALIDATION_001", "type and description are required");
              }
              std::lock_guard lock(book->mutex);
              book->feedback.push_back({*email, notification_routes_path(request), request.body});
              // The size is read after the push and under the same lock, so ids count up from
              // "feedback-1" and no two submissions share one.
              return Reply::data("{\"feedback_id\":\"feedback-" +
                                 std::to_string(book->feedback.size()) + "\"}");
            });

  add_route("POST", "/api/v1/ratings/*",
            [book, user_of](const RecordedRequest& request, ServiceDouble& self) {
              const auto email = user_of(request, self);
              if (!email) return notification_routes_expired();
              const std::string path = notification_routes_path(request);
              // The wildcard accepts any ending, so the "/rate" suffix is checked here, on the
              // path without its query.
              if (!path.ends_with("/rate")) return Reply::error(404, "NOT_FOUND", "No such route");
              auto body = json::parse_value(request.body);
              // The rating must be a JSON integer: 4 passes, while 4.5 and "4" get 400.
              if (!body || !body->is_object() || !(*body)["target_id"].is_string() ||
                  !(*body)["rating"].is_number_integer()) {
                return Reply::error(400, "VALIDATION_001", "target_id and rating are required");
              }
              std::lock_guard lock(book->mutex);
              // Keeps the path as it was sent, still percent-encoded, and the body as raw text.
              // The id in the reply is new for each request and is not stored with the rating.
              book->ratings.push_back({*email, path, request.body});
              return Reply::data("{\"id\":\"" + base::new_uuid() + "\"}");
            });
}

}  // namespace pelmor::service_double
