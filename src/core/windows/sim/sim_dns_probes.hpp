#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/windows/dns_probes.hpp"
#include "core/windows/sim/sim_network_interfaces.hpp"

namespace pelmor::windows::sim {

// The DNS probe transport of the simulated machine: every datagram and every DoH request is
// answered by the scripted resolver of its destination (SimNetworkInterfaces::DnsResponder),
// after the responder's delay on the runtime's clock; a destination without one stays silent
// (UDP) or does not resolve (DoH). No socket is opened. `interfaces` must outlive the transport.
class SimDatagramTransport final : public DatagramTransport {
 public:
  struct Sent {
    std::string destination;  // the address, or the host of the DoH URL
    std::uint16_t port = 0;   // 0 for DoH
    std::vector<std::uint8_t> message;
    std::string url;  // DoH only
  };

  explicit SimDatagramTransport(const SimNetworkInterfaces& interfaces)
      : interfaces_(interfaces) {}

  asio::awaitable<base::Result<std::vector<std::uint8_t>, DatagramFailure>> exchange(
      DatagramExchange exchange) override;
  // Answers DoH requests itself: it keeps no connections, so the pool settings do not apply.
  http::HttpResult<std::shared_ptr<http::HttpClient>> make_doh_client(
      http::HttpClientOptions options) override;

  // What was sent, in order.
  std::vector<Sent> sent() const;
  void record(Sent sent);

 private:
  const SimNetworkInterfaces& interfaces_;
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

// The host of an absolute URL, without brackets or port; empty when there is none.
std::string url_host(std::string_view url);

}  // namespace pelmor::windows::sim
