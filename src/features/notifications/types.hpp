#pragma once

// The records of the notification feature: what the web service sends, what the front end
// receives, and the payload of "notifications-updated-event".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace pelmor::notifications {

inline constexpr std::string_view kNotificationsUpdatedEvent = "notifications-updated-event";

// One notification, as the service sends it and the front end receives it. Also read from an
// array of the nine values in this order; always written as an object with all nine members.
struct UserNotification {
  std::string id;
  std::string title;
  std::string message;
  std::string type;
  std::optional<std::string> action_url;
  std::optional<std::string> action_label;
  bool is_read = false;
  // Kept as the service wrote it.
  std::string delivered_at;
  std::optional<std::string> read_at;

  friend bool operator==(const UserNotification&, const UserNotification&) = default;

  static auto json_record() {
    using R = UserNotification;
    return json::record("UserNotification", json::required("id", &R::id),
                        json::required("title", &R::title),
                        json::required("message", &R::message), json::required("type", &R::type),
                        json::nullable("action_url", &R::action_url),
                        json::nullable("action_label", &R::action_label),
                        json::required("is_read", &R::is_read),
                        json::required("delivered_at", &R::delivered_at),
                        json::nullable("read_at", &R::read_at));
  }
};

// The reply of the unread-count request; never sent to the front end.
struct UnreadCountResponse {
  std::int32_t count = 0;

  static auto json_record() {
    using R = UnreadCountResponse;
    return json::record("UnreadCountResponse", json::required("count", &R::count));
  }
};

struct NotificationsUpdatedEvent {
  std::int32_t new_count = 0;
  std::int32_t unread_count = 0;
  std::vector<UserNotification> new_notifications;

  friend bool operator==(const NotificationsUpdatedEvent&,
                         const NotificationsUpdatedEvent&) = default;

  static auto json_record() {
    using R = NotificationsUpdatedEvent;
    return json::record(
               "NotificationsUpdatedEvent",
               json::required("newCount", &R::new_count)
                   .doc(" Number of new notifications since last check"),
               json::required("unreadCount", &R::unread_count).doc(" Current total unread count"),
               json::required("newNotifications", &R::new_notifications)
                   .doc(" The new notifications (if available)"))
        .doc(" Event emitted when new notifications are detected");
  }
};

// The rise from `previous` to `current`, worked out in 64 bits and held to the 32-bit range.
std::int32_t notification_rise(std::int32_t current, std::int32_t previous);

}  // namespace pelmor::notifications
