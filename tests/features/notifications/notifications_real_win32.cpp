// The notification, feedback and rating requests on the real machine (under Wine): WinHTTP
// against the service double, after a password sign-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/events.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/real_machine.hpp"
#include "features/auth/auth.hpp"
#include "features/feedback/feedback.hpp"
#include "features/notifications/notifications.hpp"
#include "support/dispatch_call.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_machine_variable.hpp"
#include "support/temp_folder.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::notifications {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Unlike the simulated fixture, this one builds the whole application context and signs in through
// the login command, so the session comes from an actual exchange with the double.
class NotificationsReal : public ::testing::Test {
 protected:
  // The order matters: the double must run before its origin is known, and the variable must hold
  // that origin before the context and the auth services start. The login comes last because it
  // needs the installed commands and the started services.
  void SetUp() override {
    double_ = service_double::ServiceDouble::start().value();
    auto user = json::from_text<account::User>(
                    R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                    R"("updated_at":"u","status":"active"})")
                    .value();
    double_->add_account({"ada@example.com", "pw", user, std::nullopt});
    // The service's address is the machine's own variable, as an administrator sets it.
    origin_.emplace(*machine_, "PELMOR_SERVICE_ORIGIN", double_->origin());
    // The temporary stream closes at the end of the statement, so the mark file is on disk before
    // the context is given the folder.
    std::ofstream(data_.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
    app_.state().manage(machine_);
    app_.state().manage<core::EventSink>(events_);
    const auto failures = context::install_app_context(app_, runtime_, data_.path());
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(auth::install_auth(table_, app_).empty());
    ASSERT_TRUE(install_notifications(table_, app_).empty());
    ASSERT_TRUE(feedback::install_feedback(table_, app_).empty());
    auto started = runtime::block_on(runtime_, auth::initialize_auth_services(app_, runtime_));
    ASSERT_TRUE(started.has_value()) << started.error();
    auto login = call("login", R"({"email":"ada@example.com","password":"pw"})");
    ASSERT_EQ(login.status, commands::ReplyStatus::kOk) << login.body;
  }
  // The runtime is stopped while the double, the application state and the command table still
  // exist; the members are destroyed only afterwards.
  void TearDown() override { runtime_.shutdown(); }

  commands::InvokeReply call(std::string command, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }

  // Members are destroyed in reverse order, so the machine declared first outlives the scoped
  // variable that was set up with a reference to it.
  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  std::unique_ptr<service_double::ServiceDouble> double_;
  // It is optional because its value, the double's origin, is known only once SetUp has started
  // the double.
  std::optional<pelmor::testing::ScopedMachineVariable> origin_;
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::AppHandle app_;
  // The table is built from the runtime, which must therefore be declared above it.
  commands::CommandTable table_{runtime_};
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
};

// One sign-in serves the whole sequence: list, mark, feedback and rating. Each step checks the
// command's reply and then what the double received.
TEST_F(NotificationsReal, ListsMarksAnEncodedIdAndSendsFeedbackAndARating) {
  service_double::DoubleNotification n;
  n.id = "a/b?c#..";
  n.title = "T";
  double_->add_notification("ada@example.com", n);

  auto list = call("fetch_notifications", R"({"includeRead":true})");
  ASSERT_EQ(list.status, commands::ReplyStatus::kOk) << list.body;
  EXPECT_THAT(list.body, HasSubstr(R"("id":"a/b?c#..")"));
  std::string list_target;
  for (const auto& request : double_->requests()) {
    // The question mark in the prefix keeps out the mark request, whose path continues with a
    // slash. If several requests match, the last one is kept.
    if (request.target.starts_with("/api/v1/users/notifications?")) list_target = request.target;
  }
  EXPECT_THAT(list_target, StartsWith("/api/v1/users/notifications?include_read=true&desktop=true"));

  auto marked = call("mark_notification_as_read", R"({"notificationId":"a/b?c#.."})");
  ASSERT_EQ(marked.status, commands::ReplyStatus::kOk) << marked.body;
  EXPECT_EQ(marked.body, "null");
  EXPECT_TRUE(double_->notifications_of("ada@example.com").at(0).is_read);
  bool encoded = false;
  for (const auto& request : double_->requests()) {
    // The id a/b?c#.. must go out as a%2Fb%3Fc%23.. on the wire. Its dots stay as they are because
    // the segment holds other characters too.
    encoded = encoded || request.target.starts_with("/api/v1/users/notifications/a%2Fb%3Fc%23../read?");
  }
  EXPECT_TRUE(encoded);

  // Sixty characters is above the minimum of fifty, so the local check lets the text through.
  const std::string description(60, 'd');
  auto sent = call("submit_feedback",
                   R"({"feedbackType":"Bug","description":")" + description + R"("})");
  ASSERT_EQ(sent.status, commands::ReplyStatus::kOk) << sent.body;
  ASSERT_EQ(double_->feedback().size(), 1u);
  // The type is given as "Bug" and sent as "bug", so the command accepts any mix of case here and
  // lowers it, while the description goes out unchanged.
  EXPECT_EQ(double_->feedback()[0].body, R"({"type":"bug","description":")" + description + R"("})");

  auto rated = call("submit_app_review",
                    R"({"targetType":"extension","targetKey":"steam","targetName":"Steam","userRating":5})");
  ASSERT_EQ(rated.status, commands::ReplyStatus::kOk) << rated.body;
  // The reply is a UUID as a JSON string: 36 characters and two quotation marks make 38.
  EXPECT_EQ(rated.body.size(), 38u);
  ASSERT_EQ(double_->ratings().size(), 1u);
  // The target type becomes a segment of the path.
  EXPECT_EQ(double_->ratings()[0].path, "/api/v1/ratings/extension/rate");
  // The service gets a UUID as target_id instead of the key "steam" alone. It can be spelled out
  // here only because the same target gives the same id on each run.
  EXPECT_THAT(double_->ratings()[0].body,
              HasSubstr(R"("target_id":"afe2c1f4-46b7-556b-b991-ac9973b302a7")"));
}

}  // namespace
}  // namespace pelmor::notifications
