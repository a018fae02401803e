// The latency run over a scripted transport on a virtual clock: the window of three, the event
// order, write-back, history, cancellation and the refusals.
#include <gtest/gtest.h>

#include <mutex>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "features/booster/dns_optimizer/keep_result.hpp"
#include "features/booster/dns_optimizer/latency.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

// Answers every query after 10 ms, except for the addresses in `silent`.
class PerAddressTransport final : public windows::DatagramTransport {
 public:
  std::set<std::string> silent;
  asio::awaitable<base::Result<std::vector<std::uint8_t>, windows::DatagramFailure>> exchange(
      windows::DatagramExchange exchange) override {
    co_await runtime::sleep_for(std::chrono::milliseconds(10));
    if (silent.contains(exchange.address)) {
      co_return base::Unexpected(
          windows::DatagramFailure{windows::DatagramFailure::Stage::kReceiveTimeout, "timeout"});
    }
    co_return std::vector<std::uint8_t>{1};
  }
};

DnsServer loop_server(std::string id, std::string address) {
  DnsServer s;
  s.id = id;
  s.name = "Loop " + id;
  s.primary = address;
  s.secondary = address;
  s.protocols = {DnsProtocol::kPlain};
  return s;
}

class LatencyRunTest : public ::testing::Test {
 protected:
  LatencyRunTest() : runtime_(options()) {
    transport_ = std::make_shared<PerAddressTransport>();
    auto tools = std::make_shared<ProbeTools>();
    tools->transport = transport_;
    tools->clock = &runtime_.clock();
    tools->random = [] { return std::uint64_t{0}; };
    tools->make_http_client = [](http::HttpClientOptions) {
      return http::HttpResult<std::shared_ptr<http::HttpClient>>(
          base::Unexpected(http::HttpError{http::HttpErrorKind::kOther, "no client here", 0,
                                           std::nullopt}));
    };
    DnsCatalog catalog;
    for (int i = 1; i <= 5; ++i) {
      auto s = loop_server("s" + std::to_string(i), "127.0.0." + std::to_string(i));
      catalog[s.id] = s;
    }
    state_ = init_dns_optimizer_state(std::move(catalog));
    services_.runtime = &runtime_;
    services_.tools = tools;
    services_.detect_windows_11 = []() -> asio::awaitable<bool> { co_return false; };
    services_.emit = [this](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(name) + " " + payload);
    };
    services_.record_history = [this](std::uint64_t, const LatencyResults& results,
                                      std::uint64_t tested, std::uint64_t ok, std::uint64_t failed,
                                      std::vector<std::string> names, bool,
                                      bool) -> asio::awaitable<void> {
      history_.push_back(std::to_string(results.size()) + "/" + std::to_string(tested) + "/" +
                         std::to_string(ok) + "/" + std::to_string(failed) + " " + names[0]);
      co_return;
    };
  }
  ~LatencyRunTest() override { runtime_.shutdown(); }
  runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 1;
    options.virtual_clock = &clock_;
    return options;
  }
  using Outcome = base::Result<LatencyResults, core::DomainError>;
  Outcome run(LatencyRunRequest request, std::function<void()> between = {}) {
    std::optional<Outcome> outcome;
    runtime::spawn(runtime_, keep(run_dns_latency_test(state_, services_, request), &outcome));
    while (!outcome) {
      clock_.advance(std::chrono::milliseconds(100));
      if (between) between();
    }
    return *outcome;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  std::shared_ptr<PerAddressTransport> transport_;
  std::shared_ptr<DnsOptimizerState> state_;
  LatencyRunServices services_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> history_;
};

TEST_F(LatencyRunTest, MeasuresThreeAtATimeReportsEachAndWritesResultsBack) {
  transport_->silent = {"127.0.0.2"};
  const Outcome outcome = run({{"s1", "s2", "s1", "s3", "s4", "nope"}, false, false});
  ASSERT_TRUE(outcome) << outcome.error().display();
  EXPECT_EQ(outcome->size(), 3u);
  EXPECT_FALSE(outcome->contains("s2"));
  const auto list = events();
  // The fourth server starts only after a result freed its place.
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0], R"(dns:test-start {"server_id":"s1","server_name":"Loop s1"})");
  EXPECT_EQ(list[1], R"(dns:test-start {"server_id":"s2","server_name":"Loop s2"})");
  EXPECT_EQ(list[2], R"(dns:test-start {"server_id":"s3","server_name":"Loop s3"})");
  EXPECT_TRUE(list[3].starts_with("dns:test-progress ")) << list[3];
  EXPECT_TRUE(list[4].starts_with(R"(dns:test-start {"server_id":"s4")")) << list[4];
  EXPECT_EQ(list.back(),
            R"(dns:test-summary {"success_count":3,"failed_count":1,"total":4,"failed_servers":)"
            R"([{"id":"s2","status":"Error","error":"Operation failed: Only 0 of 24 DNS queries )"
            R"(succeeded for Loop s2; results are too inconsistent to compare reliably"}],)"
            R"("cancelled":false})");
  EXPECT_EQ(state_->servers->at("s1").test_status, DnsTestStatus::kSuccess);
  EXPECT_EQ(state_->servers->at("s1").latency, outcome->at("s1"));
  EXPECT_EQ(state_->servers->at("s2").test_status, DnsTestStatus::kError);
  EXPECT_FALSE(state_->servers->at("s2").latency);
  EXPECT_EQ(state_->servers->at("s5").test_status, DnsTestStatus::kNotTested);
  EXPECT_EQ(history_, (std::vector<std::string>{"3/4/3/1 Loop s1"}));
  EXPECT_FALSE(state_->test->in_progress());
}

TEST_F(LatencyRunTest, ACancelAtTheNextResultReportsTheCountAndChangesNothing) {
  // The cancel comes as the second result is reported.
  auto emit = services_.emit;
  int progress = 0;
  services_.emit = [&](std::string_view name, std::string payload) {
    emit(name, payload);
    if (name == "dns:test-progress" && ++progress == 2) state_->test->cancel();
  };
  const Outcome outcome = run({{"s1", "s2", "s3", "s4", "s5"}, false, false});
  services_.emit = emit;
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->empty());
  const auto list = events();
  EXPECT_EQ(list[list.size() - 2], R"(dns:test-progress {"cancelled":true,"done":2,"total":5})");
  EXPECT_EQ(list.back(), R"(dns:test-summary {"success_count":0,"failed_count":0,"total":5,)"
                         R"("failed_servers":[],"cancelled":true})");
  for (const auto& [id, server] : *state_->servers) {
    EXPECT_EQ(server.test_status, DnsTestStatus::kNotTested) << id;
  }
  EXPECT_TRUE(history_.empty());
  EXPECT_FALSE(state_->test->in_progress());
  // The cancel went with that run: the next one completes.
  EXPECT_EQ(run({{"s1"}, false, true})->size(), 1u);
}

TEST_F(LatencyRunTest, RefusalsNameTheirCause) {
  struct Case {
    std::vector<std::string> ids;
    std::string message;
  };
  const Case cases[] = {{{}, "No DNS servers selected for latency test"},
                        {{"x", "y"}, "No matching DNS servers found for latency test"}};
  for (const Case& c : cases) {
    const Outcome outcome = run({c.ids, false, false});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "Booster error: Operation failed: " + c.message);
  }
  EXPECT_TRUE(events().empty());
  auto held = state_->test->claim();
  const Outcome busy = run({{"s1"}, false, false});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().display(),
            "Booster error: Operation failed: Operation failed: A DNS latency test is already in "
            "progress");
  EXPECT_TRUE(state_->test->in_progress());
  state_->test->release(held);
}

}  // namespace
}  // namespace pelmor::booster::dns
