// The front end's declarations of the eleven notification and feedback commands and of
// "notifications-updated-event" against a golden file: names, argument names and types,
// replies, errors, the records and the documentation texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/ipc_commands.hpp"
#include "commands/typescript.hpp"
#include "core/runtime/runtime.hpp"
#include "features/feedback/feedback.hpp"
#include "features/notifications/notifications.hpp"
#include "features/notifications/types.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::notifications {
namespace {

constexpr std::string_view kBindingCommands[] = {
    "invalidate_notification_cache", "track_notification_click", "mark_all_notifications_as_read",
    "mark_notifications_as_read",    "mark_notification_as_read", "get_unread_notifications_count",
    "fetch_notifications_fresh",     "fetch_notifications",       "submit_feedback",
    "submit_startup_app_rating",     "submit_app_review",
};

std::string bindings_golden() {
  std::ifstream file(
      pelmor::checkout::source_path("tests/features/notifications/commands.golden.ts"),
      std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(NotificationBindings, DeclarationsMatchTheGolden) {
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  EXPECT_TRUE(install_notifications(table, app).empty());
  EXPECT_TRUE(feedback::install_feedback(table, app).empty());
  json::TypeCatalog catalog;
  std::vector<commands::CommandSignature> chosen;
  for (auto& signature : commands::collect_ipc_commands(table, catalog)) {
    for (std::string_view name : kBindingCommands) {
      if (signature.name == name) chosen.push_back(std::move(signature));
    }
  }
  EXPECT_EQ(chosen.size(), std::size(kBindingCommands));
  std::vector<commands::BindingsEvent> events = {
      {std::string(kNotificationsUpdatedEvent), json::describe<NotificationsUpdatedEvent>(catalog)}};
  const std::string all = commands::render_typescript_bindings(chosen, events, catalog, {});
  const auto begin = all.find("export const commands");
  ASSERT_NE(begin, std::string::npos) << all;
  // The commands and the event, then the two records (the rest of the types section names every
  // record of the catalogue and belongs to other features).
  const auto constants = all.find("/** user-defined constants **/");
  std::string rendered = all.substr(begin, constants - begin);
  for (const std::string_view start :
       {std::string_view("export type UserNotification = {"),
        std::string_view("/**\n * Event emitted when new notifications are detected")}) {
    const auto at = all.find(start);
    ASSERT_NE(at, std::string::npos) << start;
    rendered += all.substr(at, all.find("\n};\n", at) + 4 - at);
  }
  EXPECT_EQ(rendered, bindings_golden()) << "rendered:\n" << rendered;
}

}  // namespace
}  // namespace pelmor::notifications
