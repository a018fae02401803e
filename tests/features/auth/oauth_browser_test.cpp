// The OAuth start showing its page through the program's own opener on the simulated machine: as
// the signed-in user, through the desktop shell's token, never with the program's elevated
// rights; with no shell running it opens nothing and answers why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "features/auth/oauth/oauth_commands.hpp"

namespace pelmor::auth::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kStartPage =
    "https://accounts.example.test/api/v1/auth/oauth/google?desktop=true&port=";

class OAuthStartInTheBrowser : public AccountCommandsTest {
 protected:
  void SetUp() override {
    manage_opener_ = false;
    // The start only shows an address of this host; nothing is asked of it.
    service_origin_ = "https://accounts.example.test";
    AccountCommandsTest::SetUp();
  }
};

TEST_F(OAuthStartInTheBrowser, OpensAsTheDesktopUserOrNotAtAll) {
  windows::sim::SimChildProcesses& children = machine_.child_processes();
  const auto started = call("start_oauth_flow", R"({"provider":"google"})");
  ASSERT_EQ(started.status, commands::ReplyStatus::kOk) << started.body;
  ASSERT_EQ(children.shell_opens().size(), 1u);
  EXPECT_THAT(children.shell_opens()[0], StartsWith(std::string(kStartPage)));

  children.set_shell_running(false);
  const auto refused = call("start_oauth_flow", R"({"provider":"google"})");
  EXPECT_EQ(refused.status, commands::ReplyStatus::kError);
  EXPECT_THAT(refused.body,
              HasSubstr("Operation failed: Failed to open URL: " + std::string(kStartPage)));
  EXPECT_THAT(refused.body, HasSubstr(" (no running desktop shell to open it as the signed-in "
                                      "user: No desktop shell is running (0x80004005))"));
  EXPECT_EQ(children.shell_opens().size(), 1u) << "nothing opened without the shell";
  EXPECT_TRUE(children.starts().empty()) << "nothing started in the program's own context";
  // No page shows the sign-in, so nothing waits for its redirect.
  EXPECT_FALSE(oauth_flow_slot(app_)->peek().has_value());
}

}  // namespace
}  // namespace pelmor::auth::testing
