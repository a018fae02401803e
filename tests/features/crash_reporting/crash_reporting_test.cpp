#include "features/crash_reporting/crash_reporting.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/http/testing/loopback_server.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::crash_reporting {
namespace {

using http::testing::LoopbackServer;
using http::testing::ScriptedResponse;
using namespace std::chrono_literals;

constexpr std::string_view kEnvelopePath = "/api/42/envelope/";

// One envelope as the service receives it: its header and its one item.
struct Envelope {
  json::Value header;
  json::Value item_header;
  json::Value item;
};

Envelope read_envelope(const std::string& body) {
  const auto first = body.find('\n');
  const auto second = body.find('\n', first + 1);
  Envelope envelope;
  envelope.header = json::Value::parse(body.substr(0, first));
  envelope.item_header = json::Value::parse(body.substr(first + 1, second - first - 1));
  const auto length = envelope.item_header.at("length").get<std::size_t>();
  envelope.item = json::Value::parse(body.substr(second + 1, length));
  return envelope;
}

class CrashReportingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = LoopbackServer::start().value();
    server_->route(std::string(kEnvelopePath), ScriptedResponse::text(200, "{}"));
    slot_ = std::make_shared<log::CrashReportSlot>();
    // The crash-report forwarding as the log set-up attaches it.
    output_ = log::attach(log::make_crash_report_output(slot_), log::Level::info);
  }

  CrashReportingOptions options(bool enabled = true) const {
    CrashReportingOptions o;
    o.enabled = enabled;
    o.dsn = fmt::format("http://publickey@127.0.0.1:{}/42", server_->port());
    o.traces_sample_rate = 0.0f;
    o.commit_hash = "abc123";
    o.version = "1.2.3";
    o.build_timestamp = 1700000000;
    o.build_number = 77;
    return o;
  }

  // The envelopes that arrived, after the client has sent what it queued.
  std::vector<Envelope> received(NativeSentryManager& manager) {
    if (const auto client = manager.client()) {
      EXPECT_TRUE(client->flush(10s));
    }
    std::vector<Envelope> envelopes;
    for (const auto& request : server_->requests())
      envelopes.push_back(read_envelope(request.body));
    return envelopes;
  }

  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<log::CrashReportSlot> slot_;
  log::Attachment output_;
};

TEST_F(CrashReportingTest, WarningsAndErrorsReachTheServiceWithTheScope) {
  NativeSentryManager manager(options(), slot_);
  manager.init_sentry(true);
  ASSERT_TRUE(manager.active());
  manager.set_crash_reporting_user("user-9");
  PELMOR_LOG_INFO("pelmor::test", "not a report");
  PELMOR_LOG_WARN("pelmor::test", "Could not delete {}", "C:\\Users\\player\\AppData\\x.tmp",
                  log::field("path", "C:\\Users\\player\\AppData\\x.tmp"),
                  log::field("access_token", "tok-1"), log::field("bytes", 12));
  const auto envelopes = received(manager);
  ASSERT_EQ(envelopes.size(), 1u);

  const auto requests = server_->requests();
  const auto& request = requests.at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kEnvelopePath);
  EXPECT_EQ(request.headers.find("Content-Type"), "application/x-sentry-envelope");
  const auto auth = std::string(request.headers.find("X-Sentry-Auth").value_or(""));
  EXPECT_NE(auth.find("sentry_key=publickey"), std::string::npos) << auth;
  EXPECT_NE(auth.find("sentry_version=7"), std::string::npos) << auth;

  const auto& envelope = envelopes[0];
  EXPECT_EQ(envelope.item_header["type"], "event");
  EXPECT_EQ(envelope.header["event_id"], envelope.item["event_id"]);
  EXPECT_EQ(envelope.item["event_id"].get<std::string>().size(), 32u);
  const auto& event = envelope.item;
  EXPECT_EQ(event["level"], "warning");
  EXPECT_EQ(event["logger"], "pelmor::test");
  EXPECT_EQ(event["message"]["formatted"], "Could not delete C:\\Users\\***\\AppData\\x.tmp");
  EXPECT_EQ(event["release"], "pelmor@1.2.3");
  EXPECT_EQ(event["tags"]["platform"], kPlatformTag);
  EXPECT_EQ(event["tags"]["app_version"], "1.2.3");
  EXPECT_EQ(event["tags"]["build_dist"], "77");
  EXPECT_EQ(event["tags"]["git_commit_hash"], "abc123");
  EXPECT_EQ(event["tags"]["release"], "pelmor@1.2.3");
  EXPECT_EQ(event["extra"]["build_number"], 77);
  EXPECT_EQ(event["extra"]["build_timestamp"], 1700000000);
  EXPECT_EQ(event["extra"]["path"], "C:\\Users\\***\\AppData\\x.tmp");
  EXPECT_EQ(event["extra"]["access_token"], "[Filtered]");
  EXPECT_EQ(event["extra"]["bytes"], 12);
  EXPECT_EQ(event["user"]["id"], "user-9");
  EXPECT_EQ(request.body.find("player"), std::string::npos);
  EXPECT_EQ(request.body.find("tok-1"), std::string::npos);
}

TEST_F(CrashReportingTest, NothingIsSentUnlessConfiguredAndAllowed) {
  {
    // The user has not allowed it: the client never starts.
    NativeSentryManager manager(options(), slot_);
    manager.init_sentry(false);
    PELMOR_LOG_ERROR("pelmor::test", "kept local");
    EXPECT_FALSE(manager.active());
  }
  {
    // Allowed, but switched off in the configuration.
    NativeSentryManager manager(options(false), slot_);
    manager.init_sentry(true);
    PELMOR_LOG_ERROR("pelmor::test", "kept local");
    EXPECT_FALSE(manager.active());
  }
  {
    // Allowed, but no destination.
    auto no_dsn = options();
    no_dsn.dsn.reset();
    NativeSentryManager manager(no_dsn, slot_);
    manager.init_sentry(true);
    PELMOR_LOG_ERROR("pelmor::test", "kept local");
    EXPECT_FALSE(manager.active());
  }
  {
    // A plain-http destination that is not this machine is refused.
    auto remote = options();
    remote.dsn = "http://publickey@errors.example.com/42";
    NativeSentryManager manager(remote, slot_);
    manager.init_sentry(true);
    EXPECT_FALSE(manager.active());
  }
  // A positive control on the same server: reports do arrive once allowed.
  NativeSentryManager manager(options(), slot_);
  manager.init_sentry(true);
  PELMOR_LOG_ERROR("pelmor::test", "sent");
  const auto envelopes = received(manager);
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0].item["message"]["formatted"], "sent");
}

TEST_F(CrashReportingTest, SwitchingOffStopsReportsAndStartingTwiceKeepsOneClient) {
  NativeSentryManager manager(options(), slot_);
  manager.init_sentry(true);
  const auto first = manager.client();
  manager.init_sentry(true);
  EXPECT_EQ(manager.client(), first);
  PELMOR_LOG_ERROR("pelmor::test", "before");
  ASSERT_TRUE(first->flush(10s));
  manager.init_sentry(false);
  EXPECT_FALSE(manager.active());
  EXPECT_EQ(slot_->get(), nullptr);
  PELMOR_LOG_ERROR("pelmor::test", "after");
  manager.init_sentry(false);  // stopping twice does nothing
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(read_envelope(server_->requests()[0].body).item["message"]["formatted"], "before");

  // Switched on again, a fresh client reports.
  manager.init_sentry(true);
  EXPECT_NE(manager.client(), first);
  PELMOR_LOG_ERROR("pelmor::test", "again");
  EXPECT_EQ(received(manager).size(), 2u);
}

TEST_F(CrashReportingTest, EarlierWarningsAndSpansBecomeBreadcrumbs) {
  NativeSentryManager manager(options(), slot_);
  manager.init_sentry(true);
  {
    const auto span = PELMOR_SPAN_INFO("pelmor::test", "scan", log::field("session_id", "s-1"));
    PELMOR_LOG_WARN("pelmor::test", "first");
  }
  PELMOR_LOG_ERROR("pelmor::test", "second");
  const auto envelopes = received(manager);
  ASSERT_EQ(envelopes.size(), 2u);
  EXPECT_FALSE(envelopes[0].item.contains("breadcrumbs"));
  EXPECT_EQ(envelopes[0].item["contexts"]["trace"]["op"], "scan");
  const auto& crumbs = envelopes[1].item["breadcrumbs"]["values"];
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["message"], "first");
  EXPECT_EQ(crumbs[0]["level"], "warning");
  EXPECT_EQ(crumbs[1]["category"], "span");
  EXPECT_TRUE(crumbs[1]["message"].get<std::string>().starts_with("scan ("));
}

TEST_F(CrashReportingTest, BreadcrumbsAreCappedAtOneHundred) {
  NativeSentryManager manager(options(), slot_);
  manager.init_sentry(true);
  // Crumbs are kept even for reports that a full queue drops.
  for (int i = 0; i < 119; ++i) PELMOR_LOG_WARN("pelmor::test", "w{}", i);
  ASSERT_TRUE(manager.client()->flush(30s));
  PELMOR_LOG_ERROR("pelmor::test", "last");
  ASSERT_TRUE(manager.client()->flush(10s));
  const auto last = read_envelope(server_->requests().back().body).item;
  EXPECT_EQ(last["message"]["formatted"], "last");
  ASSERT_EQ(last["breadcrumbs"]["values"].size(), 100u);
  EXPECT_EQ(last["breadcrumbs"]["values"][0]["message"], "w19");
  EXPECT_EQ(last["breadcrumbs"]["values"][99]["message"], "w118");
}

TEST_F(CrashReportingTest, TracedWorkIsSentAsATransactionWhenSampled) {
  auto traced = options();
  traced.traces_sample_rate = 1.0f;
  NativeSentryManager manager(traced, slot_);
  manager.init_sentry(true);
  {
    const auto root = PELMOR_SPAN_INFO("pelmor::test", "startup", log::field("phase", "auth"));
    const auto child =
        PELMOR_SPAN_INFO("pelmor::test", "load_session", log::field("token", "secret-value"));
    const auto ignored = PELMOR_SPAN_DEBUG("pelmor::test", "too_fine");
  }
  const auto envelopes = received(manager);
  ASSERT_EQ(envelopes.size(), 1u);
  const auto& transaction = envelopes[0].item;
  EXPECT_EQ(envelopes[0].item_header["type"], "transaction");
  EXPECT_EQ(transaction["transaction"], "startup");
  EXPECT_EQ(transaction["contexts"]["trace"]["data"]["phase"], "auth");
  ASSERT_EQ(transaction["spans"].size(), 1u);
  const auto& span = transaction["spans"][0];
  EXPECT_EQ(span["op"], "load_session");
  EXPECT_EQ(span["parent_span_id"], transaction["contexts"]["trace"]["span_id"]);
  EXPECT_EQ(span["trace_id"], transaction["contexts"]["trace"]["trace_id"]);
  EXPECT_EQ(span["data"]["token"], "[Filtered]");

  // With a rate of 0 no transaction is sent.
  manager.init_sentry(false);
  NativeSentryManager unsampled(options(), slot_);
  unsampled.init_sentry(true);
  { const auto root = PELMOR_SPAN_INFO("pelmor::test", "startup"); }
  EXPECT_TRUE(unsampled.client()->flush(10s));
  EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(CrashReportingTest, AnAbsentServiceNeverHoldsUpLogging) {
  auto dead = options();
  {
    // A port that nothing listens on any more.
    auto gone = LoopbackServer::start().value();
    dead.dsn = fmt::format("http://publickey@127.0.0.1:{}/42", gone->port());
  }
  NativeSentryManager manager(dead, slot_);
  manager.init_sentry(true);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) PELMOR_LOG_ERROR("pelmor::test", "e{}", i);
  // A logging thread that waited on the sender would pay a connection attempt per event; the
  // bound is loose because building 200 reports under the sanitizers on a loaded machine takes
  // seconds by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  const auto client = manager.client();
  manager.init_sentry(false);
  EXPECT_EQ(client->sent(), 0u);
  EXPECT_EQ(client->dropped(), 200u);
}

TEST_F(CrashReportingTest, AnOverloadedServiceIsLeftAloneForAsLongAsItAsks) {
  auto busy = ScriptedResponse::text(429, "");
  busy.headers.add("Retry-After", "600");
  server_->enqueue(busy);
  NativeSentryManager manager(options(), slot_);
  manager.init_sentry(true);
  PELMOR_LOG_ERROR("pelmor::test", "refused");
  ASSERT_TRUE(manager.client()->flush(10s));
  PELMOR_LOG_ERROR("pelmor::test", "held back");
  ASSERT_TRUE(manager.client()->flush(10s));
  EXPECT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(manager.client()->dropped(), 2u);
}

TEST(SentryDsn, Parsing) {
  struct Case {
    std::string text;
    bool ok;
    std::string url;
    std::string key;
  };
  const Case cases[] = {
      {"https://abc@o1.ingest.example.com/123", true,
       "https://o1.ingest.example.com/api/123/envelope/", "abc"},
      {"https://abc:legacy@example.com:8443/prefix/7/", true,
       "https://example.com:8443/prefix/api/7/envelope/", "abc"},
      {" http://k@127.0.0.1:9000/5 ", true, "http://127.0.0.1:9000/api/5/envelope/", "k"},
      {"http://k@example.com/5", false, "", ""},
      {"https://example.com/5", false, "", ""},
      {"https://@example.com/5", false, "", ""},
      {"https://k@example.com/", false, "", ""},
      {"ftp://k@example.com/5", false, "", ""},
      {"not a dsn", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto dsn = parse_sentry_dsn(c.text);
    ASSERT_EQ(dsn.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(dsn->envelope_url(), c.url) << c.text;
    EXPECT_EQ(dsn->public_key, c.key) << c.text;
  }
}

TEST(InstallCrashReporting, RegistersTheManagerForTheSettingsFromTheMachinesEnvironment) {
  windows::sim::SimMachine sim;
  ASSERT_TRUE(sim.environment().set("PELMOR_ENABLE_SENTRY", "on"));
  // Where reports go is the machine's own variable; the rest is the process environment's.
  sim.environment().set_machine("PELMOR_SENTRY_DSN", "https://key@errors.example.com/3");
  ASSERT_TRUE(sim.environment().set("PELMOR_SENTRY_DSN", "https://user@errors.example.net/9"));
  ASSERT_TRUE(sim.environment().set("PELMOR_SENTRY_TRACES_SAMPLE_RATE", "0.5"));
  runtime::Runtime runtime;
  commands::CommandTable table(runtime);
  commands::AppHandle app;
  pelmor::testing::manage_machine(app, sim.machine());
  EXPECT_EQ(install_crash_reporting(table, app), commands::InstallFailures{});
  const auto manager = app.state().get<NativeSentryManager>();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(app.state().get<core::CrashReportingControl>().get(), manager.get());
  EXPECT_TRUE(manager->options().enabled);
  EXPECT_EQ(manager->options().dsn, "https://key@errors.example.com/3");
  EXPECT_EQ(manager->options().traces_sample_rate, 0.5f);
  EXPECT_EQ(manager->options().version, core::load_build_info().value().version);
  EXPECT_FALSE(manager->active());  // nothing starts before the privacy setting says so

  // A DSN in the user's environment alone sends nothing anywhere.
  sim.environment().set_machine("PELMOR_SENTRY_DSN", std::nullopt);
  commands::AppHandle user_only;
  pelmor::testing::manage_machine(user_only, sim.machine());
  EXPECT_EQ(install_crash_reporting(table, user_only), commands::InstallFailures{});
  const auto unset = user_only.state().get<NativeSentryManager>();
  ASSERT_NE(unset, nullptr);
  EXPECT_FALSE(unset->options().enabled);
  EXPECT_EQ(unset->options().dsn, std::nullopt);
}

TEST(ObservabilityTags, UnknownCommitIsAnEmptyExtra) {
  CrashReportingOptions options;
  options.commit_hash = "unknown";
  options.version = "0.1.0";
  CrashReportScope scope;
  observability_tags(scope, options, std::nullopt);
  EXPECT_EQ(scope.extra["git_commit_hash"], "");
  EXPECT_EQ(scope.tags["git_commit_hash"], "unknown");
  EXPECT_FALSE(scope.user_id);
}

}  // namespace
}  // namespace pelmor::crash_reporting
