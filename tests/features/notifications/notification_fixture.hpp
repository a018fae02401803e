/*
 * Calls commands by name with their arguments as JSON text and hands back the reply text or the
 * error message. SetUp registers the event sink and publishes the session service, then restores a
 * session if one is wanted, and last installs the commands in the table. A test then goes through
 * ok() or failure(), both built on call(), and looks at the effects in the double's recorded
 * requests, the recorded events or the cache held in the application state.
 */
#pragma once

// The notification and feedback commands through a command table of their own, against the
// service double: the session service published in the handle (signed in unless a test says
// otherwise), the runtime on a virtual clock, the events recorded.

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "core/account/session.hpp"
#include "core/account/signed_in_services.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/task.hpp"
#include "features/auth/session_fixture.hpp"
#include "features/feedback/feedback.hpp"
#include "features/notifications/cache.hpp"
#include "features/notifications/notifications.hpp"
#include "support/dispatch_call.hpp"

namespace pelmor::notifications::testing {

class NotificationTest : public auth::testing::SessionServiceTest {
 protected:
  // The base fixture goes first because the later steps use what it prepares. The install
  // functions return a list of failures, so an empty one means success.
  void SetUp() override {
    SessionServiceTest::SetUp();
    app_.state().manage<core::EventSink>(events_);
    make_service();
    runtime::block_on(runtime_, publish());
    if (signed_in_at_start_) restore(signed_in(0, 30 * 24 * 3600));
    const auto failures = install_notifications(table_, app_);
    ASSERT_TRUE(failures.empty()) << failures.front();
    const auto more = feedback::install_feedback(table_, app_);
    ASSERT_TRUE(more.empty()) << more.front();
  }

  // SetUp waits for this coroutine to end, so the service is in place before a session is
  // restored.
  asio::awaitable<void> publish() { co_await account::auth_handle_of(app_.state())->install(service_); }

  commands::InvokeReply call(std::string command, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }

  // The reply of a call that must succeed.
  std::string ok(std::string command, std::string_view arguments = "{}") {
    auto reply = call(command, arguments);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << command << ": " << reply.body;
    return reply.body;
  }

  // The message of a call that must fail with a DomainError.
  std::string failure(std::string command, std::string_view arguments = "{}") {
    auto reply = call(command, arguments);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << command << ": " << reply.body;
    auto body = json::parse_value(reply.body);
    // The text sits two levels below error: {"error":{"message":{"message":"boom"}}} gives boom. A
    // body of another shape is returned whole, so the failed comparison in the test shows it.
    if (!body || !body->is_object() || !body->contains("error")) return reply.body;
    const json::Value& error = (*body)["error"];
    if (!error.contains("message") || !error["message"].contains("message")) return reply.body;
    return error["message"]["message"].get<std::string>();
  }

  void add_unread(int count, std::string prefix = "n") {
    for (int i = 0; i < count; ++i) {
      service_double::DoubleNotification n;
      // The number runs on across calls, so add_unread(2) followed by add_unread(1) makes n1, n2
      // and n3 with no id used twice.
      n.id = prefix + std::to_string(next_id_++);
      n.title = "Title " + n.id;
      n.message = "Message " + n.id;
      double_->add_notification("ada@example.com", std::move(n));
    }
  }

  std::vector<service_double::RecordedRequest> requests_of(std::string_view method,
                                                           std::string_view path) const {
    std::vector<service_double::RecordedRequest> found;
    for (auto& request : double_->requests()) {
      // Without a question mark find() returns npos and substr() keeps the whole target, so
      // requests with and without a query are both compared by their full path.
      if (request.method == method && request.target.substr(0, request.target.find('?')) == path) {
        found.push_back(request);
      }
    }
    return found;
  }

  std::vector<core::RecordingEventSink::Emitted> events_named(std::string_view name) const {
    std::vector<core::RecordingEventSink::Emitted> found;
    for (auto& event : events_->events()) {
      if (event.name == name) found.push_back(event);
    }
    return found;
  }

  std::shared_ptr<NotificationCache> cache() { return app_.state().get<NotificationCache>(); }

  bool signed_in_at_start_ = true;
  int next_id_ = 1;
  // The runtime belongs to the base class and is therefore constructed before this initializer
  // uses it.
  commands::CommandTable table_{runtime_};
};

}  // namespace pelmor::notifications::testing
