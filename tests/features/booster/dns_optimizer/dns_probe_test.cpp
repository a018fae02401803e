// The UDP probe over the runtime's sockets against a loopback responder, the loopback-only
// refusal, and the measurement of one server over a scripted transport on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "features/booster/dns_optimizer/query.hpp"
#include "features/booster/dns_optimizer/testing.hpp"
#include "loopback_responder.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

using testing::LoopbackResponder;

// Spawned work must not live in a lambda's captures: the temporary lambda is gone before the
// coroutine runs.
template <class T>
asio::awaitable<void> keep_probe(asio::awaitable<T> work, std::optional<T>* out) {
  *out = co_await std::move(work);
}
using Bytes = LoopbackResponder::Bytes;

class UdpProbeTest : public ::testing::Test {
 protected:
  UdpProbeTest() : runtime_(options()) {}
  ~UdpProbeTest() override { runtime_.shutdown(); }
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  ProbeTools tools(std::uint16_t port) {
    ProbeTools t;
    t.transport = windows::make_socket_datagram_transport(true);
    t.clock = &runtime_.clock();
    t.port = port;
    return t;
  }
  DnsResult probe(const ProbeTools& t, std::string address, std::string name = "t0-1.a.b") {
    return runtime::block_on(runtime_, query_dns_udp(t, std::move(address), std::move(name)));
  }
  runtime::Runtime runtime_;
};

TEST_F(UdpProbeTest, AnyDatagramBackIsAnAnswer) {
  struct Case {
    const char* what;
    LoopbackResponder::Script script;
  };
  const Case cases[] = {
      {"echo", [](const Bytes& q) { return LoopbackResponder::echo(q); }},
      {"wrong id",
       [](const Bytes& q) {
         Bytes r = LoopbackResponder::echo(q);
         r[0] = 0x99;
         return std::optional<Bytes>(r);
       }},
      {"name error",
       [](const Bytes&) {
         return std::optional<Bytes>(Bytes{0x12, 0x34, 0x81, 0x83});
       }},
      {"512 bytes", [](const Bytes&) { return std::optional<Bytes>(Bytes(512, 0)); }},
  };
  for (const Case& c : cases) {
    LoopbackResponder responder(c.script);
    EXPECT_TRUE(probe(tools(responder.port()), "127.0.0.1")) << c.what;
    ASSERT_EQ(responder.queries().size(), 1u) << c.what;
    EXPECT_EQ(responder.queries()[0], build_dns_query("t0-1.a.b")) << c.what;
  }
}

TEST_F(UdpProbeTest, AReplyOverFiveHundredTwelveBytesIsAReceiveFailure) {
  LoopbackResponder responder([](const Bytes&) { return std::optional<Bytes>(Bytes(600, 7)); });
  const DnsResult outcome = probe(tools(responder.port()), "127.0.0.1");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), DnsOptimizerError::Kind::kOperationFailed);
  EXPECT_TRUE(outcome.error().text().starts_with("Failed to receive DNS response: "))
      << outcome.error().text();
}

TEST_F(UdpProbeTest, UnreadableAddressesMakeNoSocketAndLoopbackOnlyRefusesOthers) {
  for (const char* address : {"127.0.0.1:53", "localhost", "", "127.0.0.01"}) {
    const DnsResult outcome = probe(tools(53), address);
    ASSERT_FALSE(outcome) << address;
    EXPECT_EQ(outcome.error().display(), "Invalid DNS configuration: invalid IP address syntax");
  }
  const DnsResult refused = probe(tools(53), "192.0.2.53");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().text().starts_with("Failed to connect to DNS server: destination "
                                         "192.0.2.53 refused"))
      << refused.error().text();
}

TEST_F(UdpProbeTest, AMeasurementOverTheSocketsTakesTheMedianOfTheLoopbackAnswers) {
  // Every fourth reply is too long to count: 6 of the 24 timed questions (and one warm-up).
  std::atomic<int> seen{0};
  LoopbackResponder responder([&seen](const Bytes& q) -> std::optional<Bytes> {
    if (seen++ % 4 == 3) return Bytes(600, 0);
    return LoopbackResponder::echo(q);
  });
  ProbeTools t = tools(responder.port());
  t.random = [] { return std::uint64_t{0}; };
  DnsServer server;
  server.name = "Loopback";
  server.primary = "127.0.0.1";
  server.protocols = {DnsProtocol::kPlain};
  const auto latency =
      runtime::block_on(runtime_, test_dns_server(t, server, false, nullptr, {}));
  ASSERT_TRUE(latency) << latency.error().display();
  EXPECT_GT(*latency, 0.0);
  EXPECT_LT(*latency, 2000.0);
  EXPECT_EQ(responder.queries().size(), 26u);
}

// On the machine's clock the limits are timers that cancel the socket's operation: a silent
// resolver is a receive time-out once the limit has passed, and a task cancelled while it waits
// ends aborted, not as a time-out, and long before the limit.
TEST_F(UdpProbeTest, OnTheMachinesClockASilentResolverTimesOutAndACancelledWaitIsAborted) {
  LoopbackResponder responder([](const Bytes&) { return std::nullopt; });
  const auto transport = windows::make_socket_datagram_transport(true);
  const auto exchange = [&](std::chrono::milliseconds limit) {
    windows::DatagramExchange e;
    e.address = "127.0.0.1";
    e.port = responder.port();
    e.message = build_dns_query("t0-1.a.b");
    e.receive_limit = limit;
    return transport->exchange(std::move(e));
  };
  const auto start = std::chrono::steady_clock::now();
  const auto silent = runtime::block_on(runtime_, exchange(std::chrono::milliseconds(40)));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().stage, windows::DatagramFailure::Stage::kReceiveTimeout);
  EXPECT_EQ(silent.error().message, "timeout");
  EXPECT_GE(waited, std::chrono::milliseconds(40));

  std::optional<base::Result<std::vector<std::uint8_t>, windows::DatagramFailure>> outcome;
  const auto cancelled_at = std::chrono::steady_clock::now();
  runtime::TaskHandle task =
      runtime::spawn(runtime_, keep_probe(exchange(std::chrono::seconds(30)), &outcome));
  while (responder.queries().size() < 2) std::this_thread::yield();
  task.cancel();
  for (int i = 0; i < 5000 && !task.finished(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(task.finished());
  EXPECT_EQ(task.end(), runtime::TaskEnd::kAborted);
  EXPECT_FALSE(outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::seconds(10));
}

// The limit is the same deadline timer on a test's clock as on the machine's: the clock holds
// it while the receive waits, advance() fires it at two seconds, and a task cancelled while it
// waits ends aborted and takes the timer away.
TEST(UdpProbeVirtualTime, ASilentResolverTimesOutAfterTwoSecondsOfTheRuntimesClock) {
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.worker_threads = 1;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  LoopbackResponder responder([](const Bytes&) { return std::nullopt; });
  ProbeTools tools;
  tools.transport = windows::make_socket_datagram_transport(true);
  tools.clock = &runtime.clock();
  tools.port = responder.port();
  std::optional<DnsResult> outcome;
  const base::MonoTime began = clock.mono_now();
  runtime::spawn(runtime, keep_probe(query_dns_udp(tools, "127.0.0.1", "t0-1.a.b"), &outcome));
  while (responder.queries().empty()) std::this_thread::yield();
  runtime.wait_idle();
  EXPECT_EQ(clock.pending_timers(), 1u);
  EXPECT_EQ(clock.next_deadline(), began + std::chrono::seconds(2));
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(outcome);
  clock.advance(std::chrono::milliseconds(1));
  // The receive the timer cancelled ends through the socket's own completion.
  for (int i = 0; i < 2000 && !outcome; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().display(),
            "Timeout error: Timeout receiving DNS response from 127.0.0.1");
  EXPECT_EQ(clock.pending_timers(), 0u);

  std::optional<DnsResult> cancelled_outcome;
  runtime::TaskHandle task = runtime::spawn(
      runtime, keep_probe(query_dns_udp(tools, "127.0.0.1", "t0-1.a.b"), &cancelled_outcome));
  while (responder.queries().size() < 2) std::this_thread::yield();
  runtime.wait_idle();
  EXPECT_EQ(clock.pending_timers(), 1u);
  task.cancel();
  for (int i = 0; i < 5000 && !task.finished(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(task.finished());
  EXPECT_EQ(task.end(), runtime::TaskEnd::kAborted);
  EXPECT_FALSE(cancelled_outcome);
  EXPECT_EQ(clock.pending_timers(), 0u);
  runtime.shutdown();
}

// An answer before the limit wins on a test's clock too, and leaves no timer behind.
TEST(UdpProbeVirtualTime, AnAnswerBeforeTheLimitEndsTheProbeWithoutTheClockMoving) {
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.worker_threads = 1;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  LoopbackResponder responder([](const Bytes& q) { return LoopbackResponder::echo(q); });
  ProbeTools tools;
  tools.transport = windows::make_socket_datagram_transport(true);
  tools.clock = &runtime.clock();
  tools.port = responder.port();
  const base::MonoTime began = clock.mono_now();
  std::optional<DnsResult> outcome;
  runtime::spawn(runtime, keep_probe(query_dns_udp(tools, "127.0.0.1", "t0-1.a.b"), &outcome));
  for (int i = 0; i < 5000 && !outcome; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(clock.mono_now(), began);
  runtime.wait_idle();
  EXPECT_EQ(clock.pending_timers(), 0u);
  runtime.shutdown();
}

// Answers each exchange after the scripted delay on the runtime's clock, or fails it.
class ScriptedTransport final : public windows::DatagramTransport {
 public:
  struct Step {
    std::chrono::milliseconds delay{5};
    bool answer = true;
  };
  std::function<Step(std::size_t call)> script;
  std::vector<windows::DatagramExchange> calls;

  asio::awaitable<base::Result<std::vector<std::uint8_t>, windows::DatagramFailure>> exchange(
      windows::DatagramExchange exchange) override {
    const Step step = script(calls.size());
    calls.push_back(exchange);
    co_await runtime::sleep_for(step.delay);
    if (!step.answer) {
      co_return base::Unexpected(
          windows::DatagramFailure{windows::DatagramFailure::Stage::kReceiveTimeout, "timeout"});
    }
    co_return std::vector<std::uint8_t>{1};
  }
};

class MeasurementTest : public ::testing::Test {
 protected:
  MeasurementTest() : runtime_(options()) {
    transport_ = std::make_shared<ScriptedTransport>();
    tools_.transport = transport_;
    tools_.clock = &runtime_.clock();
    tools_.random = [] { return std::uint64_t{0}; };
    server_.name = "Loop";
    server_.primary = "127.0.0.2";
    server_.protocols = {DnsProtocol::kPlain};
  }
  ~MeasurementTest() override { runtime_.shutdown(); }
  runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 1;
    options.virtual_clock = &clock_;
    return options;
  }
  base::Result<double, DnsOptimizerError> measure(bool encrypted = false,
                                                  EncryptedTestReasons reasons = {}) {
    std::optional<base::Result<double, DnsOptimizerError>> outcome;
    runtime::spawn(
        runtime_,
        keep_probe(test_dns_server(tools_, server_, encrypted, nullptr, reasons), &outcome));
    while (!outcome) clock_.advance(std::chrono::seconds(1));
    return *outcome;
  }
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  std::shared_ptr<ScriptedTransport> transport_;
  ProbeTools tools_;
  DnsServer server_;
};

TEST_F(MeasurementTest, TheMedianOfTwentyFourTimedAnswersIgnoresTheWarmUps) {
  // Warm-ups take 1000 ms (never measured); timed question k takes k + 1 ms.
  transport_->script = [](std::size_t call) {
    return ScriptedTransport::Step{std::chrono::milliseconds(call < 2 ? 1000 : call - 1), true};
  };
  const auto latency = measure();
  ASSERT_TRUE(latency) << latency.error().display();
  EXPECT_DOUBLE_EQ(*latency, 12.5);
  ASSERT_EQ(transport_->calls.size(), 26u);
  for (const auto& call : transport_->calls) {
    EXPECT_EQ(call.address, "127.0.0.2");
    EXPECT_EQ(call.port, 53);
  }
}

TEST_F(MeasurementTest, TwelveAnswersAreEnoughAndElevenAreNot) {
  for (std::size_t answered : {12u, 11u, 0u}) {
    transport_->calls.clear();
    transport_->script = [answered](std::size_t call) {
      return ScriptedTransport::Step{std::chrono::milliseconds(10),
                                     call < 2 || call - 2 < answered};
    };
    const auto latency = measure();
    if (answered >= 12) {
      ASSERT_TRUE(latency) << latency.error().display();
      EXPECT_DOUBLE_EQ(*latency, 10.0);
    } else {
      ASSERT_FALSE(latency);
      EXPECT_EQ(latency.error().display(),
                "Operation failed: Only " + std::to_string(answered) +
                    " of 24 DNS queries succeeded for Loop; results are too inconsistent to "
                    "compare reliably");
    }
  }
}

TEST_F(MeasurementTest, OnAnOldSystemEncryptedModeAsksPlainDnsWithItsOwnPauses) {
  // With zero draws every pause is its minimum; answers take 1 ms.
  transport_->script = [](std::size_t) {
    return ScriptedTransport::Step{std::chrono::milliseconds(1), true};
  };
  server_.supports_encrypted = true;
  EncryptedTestReasons old_windows{"needs Windows 11", "needs Windows 11"};
  transport_->calls.clear();
  std::optional<base::Result<double, DnsOptimizerError>> outcome;
  const base::MonoTime began = clock_.mono_now();
  runtime::spawn(
      runtime_, keep_probe(test_dns_server(tools_, server_, true, nullptr, old_windows), &outcome));
  clock_.advance(std::chrono::milliseconds(2 * 81 + 24 * 21 - 1));
  EXPECT_FALSE(outcome);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(clock_.mono_now() - began, std::chrono::milliseconds(2 * 81 + 24 * 21));
  EXPECT_EQ(transport_->calls.size(), 26u);
}

TEST_F(MeasurementTest, PlainModeWaitsFiftyMillisecondsAfterEachPass) {
  transport_->script = [](std::size_t) {
    return ScriptedTransport::Step{std::chrono::milliseconds(1), true};
  };
  std::optional<base::Result<double, DnsOptimizerError>> outcome;
  const base::MonoTime began = clock_.mono_now();
  runtime::spawn(runtime_,
                 keep_probe(test_dns_server(tools_, server_, false, nullptr, {}), &outcome));
  const auto total = std::chrono::milliseconds(2 * 31 + 24 * 21 + 3 * 50);
  clock_.advance(total - std::chrono::milliseconds(1));
  EXPECT_FALSE(outcome);
  clock_.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(clock_.mono_now() - began, total);
}

}  // namespace
}  // namespace pelmor::booster::dns
