#pragma once

// The notification feature's requests to the web service. Each obtains the signed-in session
// afresh (validated first), sends one request with the bearer token and turns every failure into
// the DomainError the commands return. Nothing here keeps state or retries.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/account/errors.hpp"
#include "core/account/session.hpp"
#include "core/error.hpp"
#include "features/notifications/types.hpp"

namespace pelmor::notifications {

inline constexpr std::string_view kApiTarget = "pelmor::features::notifications::api";

// The signed-in session's client and token: domain App, Operation with "Not authenticated", the
// validation's text or the account service's read error, unprefixed.
asio::awaitable<core::DomainResult<account::AuthenticatedSession>> get_authenticated_client(
    commands::AppHandle app);

// "{context}: {display text}", logged at ERROR and returned as domain App, Operation.
core::DomainError map_notification_api_error(std::string_view context,
                                             account::AuthServiceError error);

// GET "/users/notifications?include_read=true|false".
asio::awaitable<core::DomainResult<std::vector<UserNotification>>> fetch_user_notifications(
    commands::AppHandle app, bool include_read);
// GET "/users/notifications/unread-count".
asio::awaitable<core::DomainResult<std::int32_t>> fetch_unread_notification_count(
    commands::AppHandle app);
// POST "/users/notifications/{id}/read" with {}.
asio::awaitable<core::DomainResult<void>> mark_user_notification_read(commands::AppHandle app,
                                                                      std::string id);
// POST "/users/notifications/read" with {"notification_ids": [...]}, repeats kept.
asio::awaitable<core::DomainResult<void>> mark_user_notifications_read(
    commands::AppHandle app, std::vector<std::string> ids);
// POST "/users/notifications/read-all" with {}.
asio::awaitable<core::DomainResult<void>> mark_all_user_notifications_read(
    commands::AppHandle app);
// POST "/users/notifications/{id}/click" with {}.
asio::awaitable<core::DomainResult<void>> track_user_notification_click(commands::AppHandle app,
                                                                        std::string id);

}  // namespace pelmor::notifications
