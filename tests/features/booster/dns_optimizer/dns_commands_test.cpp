// The DNS optimizer's commands through a command table of its own installer.
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "features/booster/dns_optimizer/catalog.hpp"
#include "features/booster/dns_optimizer/install.hpp"
#include "support/dispatch_call.hpp"

namespace pelmor::booster {
namespace {

// Installs only the DNS optimizer into a command table and calls its commands by name with JSON
// arguments, checking reply status and body. The constructor installs and the destructor shuts the
// runtime down while the table and the app handle still exist. No network or machine is put into
// the app state, so the tests cover what works without them: the list, the cancel command and the
// refusal to measure.
class DnsCommandsTest : public ::testing::Test {
 protected:
  DnsCommandsTest() : table_(runtime_) {
    EXPECT_EQ(install_dns_optimizer(table_, app_), commands::InstallFailures{});
  }
  ~DnsCommandsTest() override { runtime_.shutdown(); }
  commands::InvokeReply call(std::string command, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }
  // Must stay above table_, which is constructed with a reference to it.
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

TEST_F(DnsCommandsTest, TheServerListIsSortedByNameAndUntested) {
  const auto reply = call("get_dns_servers");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  auto list = json::parse_value(reply.body);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& server : *list) {
    names.push_back(server["name"].get<std::string>());
    EXPECT_TRUE(server["latency"].is_null());
    EXPECT_EQ(server["test_status"], "NotTested");
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "AdGuard DNS", "AdGuard DNS Family", "AdGuard DNS Non-Filtering",
                       "Cloudflare Adult", "Cloudflare Malware", "Cloudflare Standard",
                       "Google DNS", "Hurricane Electric DNS", "OpenDNS Family", "OpenDNS Sandbox",
                       "OpenDNS Standard", "Quad9 Standard", "Quad9 Unsecured"}));
}

TEST_F(DnsCommandsTest, CancellingWithNoRunAnswersFalseAndReachesNoLaterRun) {
  const auto reply = call("cancel_dns_test");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  EXPECT_EQ(reply.body, "false");
  // This is the state the command itself uses, so claiming its slot here stands in for a running
  // latency test.
  auto state = app_.state().get<dns::DnsOptimizerState>();
  ASSERT_TRUE(state);
  auto run = state->test->claim();
  ASSERT_TRUE(run);
  // The cancel sent before the claim must not be remembered, or this run would start out
  // cancelled.
  EXPECT_FALSE(run->load());
  EXPECT_EQ(call("cancel_dns_test").body, "true");
  EXPECT_TRUE(run->load());
  state->test->release(run);
}

TEST_F(DnsCommandsTest, ALatencyTestWithoutAProbeTransportSendsNothingAndSaysWhy) {
  const auto reply =
      call("test_dns_latency", R"({"serverIds":["google-dns"],"testEncrypted":false})");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError);
  EXPECT_NE(reply.body.find("DNS probe transport not available"), std::string::npos) << reply.body;
  // A string where the list of ids belongs is refused as a bad argument, which is a different
  // status from the failed run above.
  EXPECT_EQ(call("test_dns_latency", R"({"serverIds":"google-dns","testEncrypted":false})").status,
            commands::ReplyStatus::kRefused);
}

}  // namespace
}  // namespace pelmor::booster
