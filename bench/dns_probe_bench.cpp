// One UDP probe of the DNS optimizer (address check, socket made, bound and connected through the
// probe transport, query built, sent and answered within its limits) against a loopback resolver
// stand-in, beside a bare round trip of the same query on a socket that is already connected to
// it, in the same run. The probe is timed inside its task, as the latency test times it; the
// ratio shows what the probe adds to the round trip it measures and is meant to stay within 3.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <thread>

#include "bench/side_by_side.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/dns_probes.hpp"
#include "features/booster/dns_optimizer/query.hpp"
#include "features/booster/dns_optimizer/testing.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

using namespace pelmor;
using asio::ip::udp;

// Echoes every datagram back with the answer bit set, on a thread of its own, until stopped.
class LoopbackEcho {
 public:
  LoopbackEcho() : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  // A blocked receive is woken by one more datagram, which the stopped server drops.
  ~LoopbackEcho() {
    stopping_ = true;
    asio::error_code ignored;
    udp::socket waker(io_, udp::endpoint(udp::v4(), 0));
    waker.send_to(asio::buffer("x", 1), socket_.local_endpoint(), 0, ignored);
    thread_.join();
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }

 private:
  void serve() {
    std::array<std::uint8_t, 2048> buffer{};
    udp::endpoint peer;
    for (;;) {
      asio::error_code ec;
      const std::size_t n = socket_.receive_from(asio::buffer(buffer), peer, 0, ec);
      if (ec || stopping_) return;
      if (n > 2) buffer[2] |= 0x80;
      socket_.send_to(asio::buffer(buffer.data(), n), peer, 0, ec);
    }
  }

  asio::io_context io_;
  udp::socket socket_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void BM_UdpProbeAgainstConnectedRoundTrip(benchmark::State& state) {
  LoopbackEcho echo;
  runtime::RuntimeOptions options;
  options.worker_threads = 1;
  runtime::Runtime runtime(options);
  booster::dns::ProbeTools tools;
  tools.transport = windows::make_socket_datagram_transport(true);
  tools.clock = &runtime.clock();
  tools.port = echo.port();

  asio::io_context io;
  udp::socket connected(io, udp::endpoint(udp::v4(), 0));
  connected.connect(udp::endpoint(asio::ip::make_address("127.0.0.1"), echo.port()));
  const std::vector<std::uint8_t> query = booster::dns::build_dns_query("t0-1.example.com");
  std::array<std::uint8_t, 512> reply{};

  // The probe's own time, taken inside the task as the latency test takes it.
  const auto timed_probe = [&]() -> asio::awaitable<std::pair<bool, bench::SideBySide::Clock::duration>> {
    const auto start = bench::SideBySide::Clock::now();
    const auto outcome = co_await booster::dns::query_dns_udp(tools, "127.0.0.1", "t0-1.example.com");
    co_return std::pair(outcome.has_value(), bench::SideBySide::Clock::now() - start);
  };
  bench::SideBySide timing(state);
  for (auto _ : state) {
    const auto [answered, probe] = runtime::block_on(runtime, timed_probe());
    const auto start = bench::SideBySide::Clock::now();
    connected.send(asio::buffer(query));
    benchmark::DoNotOptimize(connected.receive(asio::buffer(reply)));
    timing.add(probe, bench::SideBySide::Clock::now() - start);
    if (!answered) {
      state.SkipWithError("the loopback probe got no answer");
      break;
    }
  }
  timing.report_ratio<std::micro>("round_trip_us", "probe_over_round_trip");
  runtime.shutdown();
}

}  // namespace

BENCHMARK(BM_UdpProbeAgainstConnectedRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
