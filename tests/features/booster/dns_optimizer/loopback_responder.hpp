#pragma once

// A UDP resolver stand-in on a loopback address: each query is answered by a script (a reply,
// or nothing for silence), on a thread of its own. Only loopback traffic.
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pelmor::booster::dns::testing {

class LoopbackResponder {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Script = std::function<std::optional<Bytes>(const Bytes& query)>;

  explicit LoopbackResponder(Script script, const char* address = "127.0.0.1")
      : script_(std::move(script)),
        socket_(io_, asio::ip::udp::endpoint(asio::ip::make_address(address), 0)) {
    receive();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~LoopbackResponder() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  std::vector<Bytes> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

  // The query echoed back with the answer bit set: a well-formed reply of the same id.
  static Bytes echo(const Bytes& query) {
    Bytes reply = query;
    if (reply.size() > 2) reply[2] |= 0x80;
    return reply;
  }

 private:
  void receive() {
    socket_.async_receive_from(asio::buffer(buffer_), peer_, [this](auto ec, std::size_t n) {
      if (ec) return;
      Bytes query(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
      {
        std::lock_guard lock(mutex_);
        queries_.push_back(query);
      }
      if (auto reply = script_(query)) {
        asio::error_code ignored;
        socket_.send_to(asio::buffer(*reply), peer_, 0, ignored);
      }
      receive();
    });
  }

  Script script_;
  asio::io_context io_;
  asio::ip::udp::socket socket_;
  asio::ip::udp::endpoint peer_;
  std::array<std::uint8_t, 2048> buffer_{};
  mutable std::mutex mutex_;
  std::vector<Bytes> queries_;
  std::thread thread_;
};

}  // namespace pelmor::booster::dns::testing
