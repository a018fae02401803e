// The simulated machine's DNS probe transport: UDP and DoH probes answered by the image's
// scripted resolvers on a virtual clock, with nothing sent anywhere.
#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_dns_probes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/dns_optimizer/query.hpp"
#include "features/booster/dns_optimizer/testing.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelmor::booster::dns {
namespace {

using namespace std::chrono_literals;
using Responder = windows::sim::SimNetworkInterfaces::DnsResponder;
using Reply = Responder::Reply;

// Takes the probe by value so the coroutine frame owns it while it runs. `out` is filled once,
// after the probe has ended, so a set optional doubles as the sign of completion that time() polls
// for.
template <class T>
asio::awaitable<void> keep_sim_probe(asio::awaitable<T> work, std::optional<T>* out) {
  *out = co_await std::move(work);
}

// Joins the simulated machine, a virtual clock and a one-worker runtime. The UDP and the DoH route
// both lead into the same transport, so its list of sent messages covers either kind of probe.
class SimProbeTest : public ::testing::Test {
 protected:
  // options() runs here before runtime_ exists and takes the address of clock_, which works
  // because clock_ is declared, and so built, ahead of runtime_.
  SimProbeTest() : runtime_(options()) {
    transport_ = std::make_shared<windows::sim::SimDatagramTransport>(sim_.network_interfaces());
    tools_.transport = transport_;
    tools_.clock = &runtime_.clock();
    // The factory holds its own share of the transport, so a client can still be made from a copy
    // of the tools that outlives the fixture's pointer.
    tools_.make_http_client = [t = transport_](http::HttpClientOptions options) {
      return t->make_doh_client(std::move(options));
    };
  }
  // Members are destroyed in reverse order, so the tools and the transport go before the runtime.
  // Stopping the runtime first keeps its worker from running a probe over them.
  ~SimProbeTest() override { runtime_.shutdown(); }
  runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 1;
    options.virtual_clock = &clock_;
    return options;
  }
  // Runs the probe and answers its outcome with the time it took on the virtual clock.
  std::pair<DnsResult, std::chrono::milliseconds> time(asio::awaitable<DnsResult> probe) {
    // A local can be handed to the coroutine by pointer because the loop below does not let this
    // method return until the value is set.
    std::optional<DnsResult> outcome;
    // Read before the spawn, so the whole probe falls inside the measured span. Time then moves in
    // steps of 1 ms, which is why the expected durations are whole milliseconds.
    const base::MonoTime began = clock_.mono_now();
    runtime::spawn(runtime_, keep_sim_probe(std::move(probe), &outcome));
    while (!outcome) clock_.advance(1ms);
    return {*outcome,
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_.mono_now() - began)};
  }
  windows::sim::SimMachine sim_;
  // Must stay declared before runtime_, which is given its address and has to be destroyed first.
  runtime::VirtualClock clock_;
  runtime::Runtime runtime_;
  std::shared_ptr<windows::sim::SimDatagramTransport> transport_;
  ProbeTools tools_;
};

TEST_F(SimProbeTest, UdpProbesGetTheScriptedAnswerOfTheirAddress) {
  // An answer after 7 ms ends the probe at 7 ms, and a reply with the wrong id still counts as an
  // answer. Silence, a reply due at 2500 ms and an address with no script all end at the 2000 ms
  // limit with the same timeout wording.
  const struct {
    const char* address;
    std::optional<Responder> responder;
    std::chrono::milliseconds takes;
    std::optional<std::string> error;
  } cases[] = {
      {"192.0.2.1", Responder{7ms, Reply::kAnswer, 200}, 7ms, std::nullopt},
      {"2001:db8::1", Responder{3ms, Reply::kWrongId, 200}, 3ms, std::nullopt},
      {"192.0.2.3", Responder{0ms, Reply::kSilence, 200}, 2000ms,
       "Timeout error: Timeout receiving DNS response from 192.0.2.3"},
      {"192.0.2.4", Responder{2500ms, Reply::kAnswer, 200}, 2000ms,
       "Timeout error: Timeout receiving DNS response from 192.0.2.4"},
      {"192.0.2.5", std::nullopt, 2000ms,
       "Timeout error: Timeout receiving DNS response from 192.0.2.5"},
      {"192.0.2.6", Responder{1ms, Reply::kOversize, 200}, 1ms,
       "Operation failed: Failed to receive DNS response: the reply of 600 bytes does not fit "
       "the 512-byte buffer"},
      {"192.0.2.7", Responder{1ms, Reply::kRefused, 200}, 1ms,
       "Operation failed: Failed to receive DNS response: An existing connection was forcibly "
       "closed by the remote host."},
  };
  for (const auto& c : cases) {
    // Without a script the address is left unknown to the machine. Every case has its own address,
    // so the script of an earlier case cannot answer a later one.
    if (c.responder) sim_.network_interfaces().set_dns_responder(c.address, *c.responder);
    const auto [outcome, took] = time(query_dns_udp(tools_, c.address, "t0-1.example.com"));
    EXPECT_EQ(took, c.takes) << c.address;
    if (c.error) {
      ASSERT_FALSE(outcome) << c.address;
      EXPECT_EQ(outcome.error().display(), *c.error);
    } else {
      // The streamed text is evaluated only when the expectation fails, so error() is not read
      // from a result that holds an answer.
      EXPECT_TRUE(outcome) << c.address << ": " << outcome.error().display();
    }
    // Checked for the failing cases too: the query counts as sent even when no usable reply came
    // back. The list must be non-empty before back() may be called on it.
    const auto sent = transport_->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().destination, c.address);
    EXPECT_EQ(sent.back().port, 53);
    // Holds only if building a query for the same name twice gives the same bytes, so the message
    // cannot carry a fresh random id.
    EXPECT_EQ(sent.back().message, build_dns_query("t0-1.example.com"));
  }
}

TEST_F(SimProbeTest, DohProbesGetTheScriptedStatusOfTheirHost) {
  DnsServer server;
  server.name = "Sim";
  // Mixed case on purpose: the script is registered under the lower-case name and must still be
  // found, while the error text and the recorded destination keep the spelling of the endpoint.
  server.doh_endpoint = "https://DoH.Example/dns-query";
  // Status 204 passes as a success and 400 becomes an error that names the status. A silent host
  // is given up after 3000 ms here, against 2000 ms for UDP.
  const struct {
    std::optional<Responder> responder;
    std::chrono::milliseconds takes;
    std::optional<std::string> error;
  } cases[] = {
      {Responder{9ms, Reply::kAnswer, 204}, 9ms, std::nullopt},
      {Responder{2ms, Reply::kAnswer, 400}, 2ms,
       "Operation failed: DoH request failed with status code: 400 Bad Request"},
      {Responder{0ms, Reply::kSilence, 200}, 3000ms,
       "HTTP error: Operation timed out after 3000 milliseconds"},
      {Responder{1ms, Reply::kRefused, 200}, 1ms,
       "HTTP error: Failed to connect to DoH.Example: refused"},
  };
  for (const auto& c : cases) {
    // The host is the same in every case, so this replaces the script of the case before.
    sim_.network_interfaces().set_dns_responder("doh.example", *c.responder);
    const auto [outcome, took] = time(query_dns_doh_new_client(tools_, server, "t0-1.a.b"));
    EXPECT_EQ(took, c.takes) << c.responder->doh_status;
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().display(), *c.error);
    } else {
      EXPECT_TRUE(outcome) << outcome.error().display();
    }
    EXPECT_EQ(transport_->sent().back().url, doh_query_url(*server.doh_endpoint, "t0-1.a.b"));
    EXPECT_EQ(transport_->sent().back().destination, "DoH.Example");
  }
  // A host with no script fails as unresolved, unlike an unscripted UDP address, which times out.
  // The message shows the IPv6 literal without its brackets and port.
  server.doh_endpoint = "https://[2001:db8::53]:8443/q";
  const auto [unknown, took] = time(query_dns_doh_new_client(tools_, server, "t0-1.a.b"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "HTTP error: Could not resolve host: 2001:db8::53");
}

TEST(DohClient, IsMadeWithThePoolSettingsOfTheProbes) {
  std::optional<http::HttpClientOptions> asked;
  ProbeTools tools;
  tools.make_http_client = [&asked](http::HttpClientOptions options) {
    asked = std::move(options);
    return http::HttpResult<std::shared_ptr<http::HttpClient>>(
        base::Unexpected(http::HttpError{http::HttpErrorKind::kOther, "none here", 0, std::nullopt}));
  };
  const auto made = create_doh_client(tools);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Failed to create HTTP client: none here");
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->pool_idle_timeout, std::chrono::seconds(30));
  EXPECT_EQ(asked->max_idle_per_host, 10u);
  EXPECT_EQ(asked->tcp_keepalive, std::chrono::seconds(30));
}

TEST(SimProbeImage, TheRespondersAndProgramTimingsComeFromTheImageAndGoBackToIt) {
  // The program carries a duration and one nested answer that hangs. The second responder leaves
  // out its delay and status so that the defaults are exercised.
  constexpr std::string_view kImage = R"({
    "child_processes": {"shell_running": true, "programs": {
      "C:\\Windows\\System32\\netsh.exe": {"exit_code": 0, "stdout": "Ok.", "stderr": "",
        "duration_ms": 40,
        "answers": [{"arguments": ["dnsclient"], "exit_code": 1, "stdout": "", "stderr": "",
                     "hangs": true}]}}},
    "dns_responders": {"127.0.0.1": {"delay_ms": 4, "reply": "answer", "doh_status": 200},
                       "dns.example": {"reply": "silence"}}
  })";
  auto sim = windows::sim::SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  // The omitted fields come out as a delay of 0 ms and a status of 200.
  EXPECT_EQ(sim->network_interfaces().dns_responder("dns.example"),
            (Responder{0ms, Reply::kSilence, 200}));
  using Timing = windows::sim::SimChildProcesses::Timing;
  auto timings = sim->child_processes().timings();
  // One timing belongs to the program itself and one to its nested answer, in that order: 40 ms
  // without a hang, then 0 ms with one.
  ASSERT_EQ(timings.size(), 2u);
  // Dumping and loading again must lose nothing, so the second machine is compared with the first
  // and not with the text.
  auto again = windows::sim::SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->network_interfaces().dns_responders(), sim->network_interfaces().dns_responders());
  EXPECT_EQ(again->child_processes().timings(), timings);
  EXPECT_EQ(std::get<2>(timings[0]), (Timing{40ms, false}));
  EXPECT_EQ(std::get<2>(timings[1]), (Timing{0ms, true}));
  // An unknown reply word makes the whole image fail to load and does not fall back to a default.
  EXPECT_FALSE(windows::sim::SimMachine::from_image(R"({"dns_responders": {"x": {"reply": "maybe"}}})"));
}

}  // namespace
}  // namespace pelmor::booster::dns
