#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

// The framing of Discord's local IPC: each message is an opcode and a payload length, both
// unsigned 32-bit little-endian, followed by that many bytes of UTF-8 JSON.
namespace pelmor::discord_rpc::ipc {

enum class Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

// The largest payload the client accepts; a longer frame ends the connection.
inline constexpr std::size_t kMaxFramePayload = 64 * 1024;
inline constexpr std::size_t kFrameHeaderBytes = 8;

struct Frame {
  Opcode opcode = Opcode::kFrame;
  std::string payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

std::string encode_frame(Opcode opcode, std::string_view payload);

// Takes the bytes of a connection as they arrive, in pieces of any size, and hands back whole
// frames. A header with an unknown opcode or a length over kMaxFramePayload, or a payload that is
// not JSON text, is a fault: the reader then refuses everything, and the connection is closed.
class FrameReader {
 public:
  void feed(std::string_view bytes);
  // The next whole frame; none while the buffer holds no whole frame; the fault's text.
  base::Result<std::optional<Frame>, std::string> next();
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::string buffer_;
  std::optional<std::string> fault_;
};

}  // namespace pelmor::discord_rpc::ipc
