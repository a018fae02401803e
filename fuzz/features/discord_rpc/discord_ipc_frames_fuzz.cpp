// Any bytes as what the Discord client writes, fed to the frame reader in pieces whose sizes come
// from the input itself. Reading must not crash; every frame handed back is within the limit,
// has a known opcode and JSON text, and encodes back to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/parse.hpp"
#include "features/discord_rpc/ipc/frames.hpp"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmor::discord_rpc::ipc;
  if (size == 0) return 0;
  // The first byte sets the piece size, the rest is the stream.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameReader reader;
  std::string consumed;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(stream.substr(at, piece));
    for (;;) {
      auto next = reader.next();
      if (!next) {
        check(!reader.next());  // a reader at fault stays at fault
        return 0;
      }
      if (!*next) break;
      const Frame& frame = **next;
      check(frame.payload.size() <= kMaxFramePayload);
      check(static_cast<std::uint32_t>(frame.opcode) <= static_cast<std::uint32_t>(Opcode::kPong));
      check(pelmor::json::parse_value(frame.payload).has_value());
      consumed += encode_frame(frame.opcode, frame.payload);
    }
  }
  check(stream.substr(0, consumed.size()) == consumed);
  check(consumed.size() + reader.buffered() == stream.size());
  return 0;
}
