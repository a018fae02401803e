#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/http/http_client.hpp"

// The transport of the DNS probes: one datagram query out, one reply back, each step within its
// limit on the runtime's clock, and the HTTP client of the DoH probes. The real transport uses the runtime's UDP sockets; while
// PELMOR_LOOPBACK_ONLY is set it refuses every destination outside 127.0.0.0/8 and ::1 before
// making a socket.
namespace pelmor::windows {

struct DatagramFailure {
  enum class Stage : std::uint8_t {
    kSocket,          // making or binding the socket
    kConnect,         // connecting it (a refused destination too)
    kSendTimeout,     // the send limit ran out
    kSend,            // sending failed
    kReceiveTimeout,  // no reply within the receive limit
    kReceive,         // receiving failed, or the reply was over the size limit
  };
  Stage stage = Stage::kSocket;
  std::string message;
};

struct DatagramExchange {
  // An IPv4 or IPv6 address text without port, brackets or zone.
  std::string address;
  std::uint16_t port = 53;
  std::vector<std::uint8_t> message;
  std::chrono::milliseconds send_limit{2000};
  std::chrono::milliseconds receive_limit{2000};
  // A reply longer than this is a receive failure (the whole datagram is read to know).
  std::size_t max_reply = 512;
};

class DatagramTransport {
 public:
  virtual ~DatagramTransport() = default;
  // The reply's bytes, or the step that failed with the system's text.
  virtual asio::awaitable<base::Result<std::vector<std::uint8_t>, DatagramFailure>> exchange(
      DatagramExchange exchange) = 0;
  // The HTTP client of the DoH probes: the platform's with `options` (loopback-only while
  // PELMOR_LOOPBACK_ONLY is set), unless a transport answers DoH requests itself.
  virtual http::HttpResult<std::shared_ptr<http::HttpClient>> make_doh_client(
      http::HttpClientOptions options);
};

// The runtime's sockets. `loopback_only` nothing: read PELMOR_LOOPBACK_ONLY from the process
// environment.
std::shared_ptr<DatagramTransport> make_socket_datagram_transport(
    std::optional<bool> loopback_only = std::nullopt);

// Whether an address text is loopback: 127.0.0.0/8 in plain decimal, or ::1.
bool is_loopback_address_text(const std::string& address);

}  // namespace pelmor::windows
