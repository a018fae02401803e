#pragma once

// What start-up and the account commands start and stop around a signed-in session, in the
// features that own it: the desktop presence, notification polling and the feature flags. Each
// feature registers its control as managed state; while one is not registered, its step is
// skipped (DEBUG, target "pelmor::features::auth::services").

#include <asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/base/result.hpp"

namespace pelmor::account {

class PresenceControl {
 public:
  virtual ~PresenceControl() = default;
  // Starts the desktop presence heartbeat for the signed-in user. Never fails. The start runs
  // later, as a task of its own: `sign_in_current`, when given, tells it whether the sign-in that
  // asked is still the current one, and once a sign-out has come it starts nothing.
  virtual void start(std::function<bool()> sign_in_current) = 0;
  // Clears the desktop presence at the web service and stops the heartbeat. Never fails.
  virtual asio::awaitable<void> clear() = 0;
};

class NotificationControl {
 public:
  virtual ~NotificationControl() = default;
  // Starts polling every `interval_secs` (none: the poller's default); the failure's display
  // text when it cannot start.
  virtual asio::awaitable<base::Result<void, std::string>> start_polling(
      std::optional<std::uint64_t> interval_secs) = 0;
  virtual asio::awaitable<void> stop_polling() = 0;
  // Drops every cached notification list and count.
  virtual asio::awaitable<void> invalidate_caches() = 0;
};

class FeatureFlagControl {
 public:
  virtual ~FeatureFlagControl() = default;
  // Fetches the flags for the signed-in user; the failure's display text.
  virtual asio::awaitable<base::Result<void, std::string>> refresh() = 0;
  // Forgets the flags of the user who signed out; the failure's display text.
  virtual asio::awaitable<base::Result<void, std::string>> clear() = 0;
};

}  // namespace pelmor::account
