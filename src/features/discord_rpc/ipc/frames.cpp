/*
 * Translates between Discord IPC frames and bytes: an opcode and a payload length, each four bytes
 * with the lowest first, then the payload. FrameReader gathers bytes in whatever pieces they
 * arrive and gives out whole frames one by one; its first fault is final.
 */
#include "features/discord_rpc/ipc/frames.hpp"

#include "core/json/parse.hpp"

namespace pelmor::discord_rpc::ipc {
namespace {

void frames_put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFFu));
  }
}

// Needs at least four bytes. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended; 02 01 00 00 gives 258.
std::uint32_t frames_get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

std::string encode_frame(Opcode opcode, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderBytes + payload.size());
  frames_put_u32(out, static_cast<std::uint32_t>(opcode));
  frames_put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out += payload;
  return out;
}

void FrameReader::feed(std::string_view bytes) {
  // Bytes after a fault are dropped, so the buffer can't grow on a stream that is no longer read.
  if (!fault_) buffer_ += bytes;
}

base::Result<std::optional<Frame>, std::string> FrameReader::next() {
  if (fault_) return base::Unexpected(*fault_);
  if (buffer_.size() < kFrameHeaderBytes) return std::optional<Frame>();
  const std::string_view view(buffer_);
  const std::uint32_t opcode = frames_get_u32(view);
  const std::uint32_t length = frames_get_u32(view.substr(4));
  // The header is judged before its payload has arrived, so a bad length is refused and not waited
  // for.
  if (opcode > static_cast<std::uint32_t>(Opcode::kPong)) {
    fault_ = "Unknown Discord IPC opcode " + std::to_string(opcode);
  } else if (length > kMaxFramePayload) {
    fault_ = "Discord IPC frame of " + std::to_string(length) + " bytes is over the limit";
  }
  if (fault_) {
    buffer_.clear();
    return base::Unexpected(*fault_);
  }
  // Can't wrap below zero, as a full header was checked above.
  if (buffer_.size() - kFrameHeaderBytes < length) return std::optional<Frame>();
  Frame frame{static_cast<Opcode>(opcode), buffer_.substr(kFrameHeaderBytes, length)};
  buffer_.erase(0, kFrameHeaderBytes + length);
  if (!json::parse_value(frame.payload)) {
    fault_ = "Discord IPC frame is not JSON";
    buffer_.clear();
    return base::Unexpected(*fault_);
  }
  return std::optional<Frame>(std::move(frame));
}

}  // namespace pelmor::discord_rpc::ipc
