// Our Discord IPC client over the simulated local pipes, on a virtual clock: the frame reader,
// the handshake, the latest activity winning, pings, a refused send, a dropped connection and
// the clear.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_local_pipes.hpp"
#include "features/discord_rpc/ipc/client.hpp"
#include "features/discord_rpc/ipc/frames.hpp"

namespace pelmor::discord_rpc::ipc {
namespace {

using windows::sim::SimLocalPipes;

// The peer's answer to a handshake; the client counts as ready once it has read it.
constexpr std::string_view kReady =
    R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})";
constexpr std::string_view kActivityReply =
    R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":"x"})";
// A refusal comes back under the same command name as a success; only evt and the data tell them
// apart.
constexpr std::string_view kActivityError =
    R"({"cmd":"SET_ACTIVITY","data":{"code":4000,"message":"child \"activity\" fails"},"evt":"ERROR","nonce":"x"})";

std::string frame(Opcode opcode, std::string_view payload) { return encode_frame(opcode, payload); }

TEST(DiscordIpcFrames, ReadsFramesInAnyPiecesAndRefusesBadOnes) {
  const std::string bytes = frame(Opcode::kFrame, R"({"a":1})") + frame(Opcode::kPing, "{}");
  FrameReader reader;
  // Feeding single bytes splits both the headers and the payloads, so the reader has to keep
  // partial input between calls.
  for (char c : bytes) reader.feed(std::string_view(&c, 1));
  auto first = reader.next();
  // There are two levels to check: the outer value is missing on a fault, the inner one when no
  // complete frame has arrived yet.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (Frame{Opcode::kFrame, R"({"a":1})"}));
  auto second = reader.next();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->opcode, Opcode::kPing);
  auto none = reader.next();
  // Running out of input is not a fault, so the outer value is still there.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // An empty frame is only its eight-byte header: four bytes of opcode, then four of length,
  // lowest byte first. Setting bytes 4 to 6 to 01 00 01 claims 65537 bytes, and the reader must
  // refuse this from the header, since no payload follows.
  std::string oversized = frame(Opcode::kFrame, "");
  oversized[4] = 0x01;  // 65536 + 1 bytes claimed
  oversized[5] = 0x00;
  oversized[6] = 0x01;
  // Besides the length, a payload that is not JSON and an unknown opcode are faults too.
  const std::vector<std::string> refused = {oversized, frame(Opcode::kFrame, "not json"),
                                            encode_frame(static_cast<Opcode>(9), "{}")};
  for (const std::string& bad : refused) {
    FrameReader faulty;
    faulty.feed(bad);
    EXPECT_FALSE(faulty.next());
    // A good frame after the fault must not bring the reader back, as it could no longer tell
    // where a frame begins.
    faulty.feed(frame(Opcode::kFrame, "{}"));
    EXPECT_FALSE(faulty.next()) << "a reader at fault stays at fault";
  }
  FrameReader at_limit;
  // The two quotes and the letters between them add up to exactly kMaxFramePayload bytes, so this
  // is the largest frame accepted, and its payload is valid JSON.
  at_limit.feed(frame(Opcode::kFrame, "\"" + std::string(kMaxFramePayload - 2, 'a') + "\""));
  auto big = at_limit.next();
  ASSERT_TRUE(big && *big);
}

runtime::RuntimeOptions on_clock(runtime::VirtualClock& clock) {
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  return options;
}

// A scripted peer stands at the other end of the pipe and answers what the client writes. Tests
// advance the clock to let the client work, then decode the recorded writes of each connection.
class DiscordIpcClientTest : public ::testing::Test {
 protected:
  // The usual peer: ready for the handshake, then a success for every later write.
  void SetUp() override { serve({frame(Opcode::kFrame, kReady)}, frame(Opcode::kFrame, kActivityReply)); }

  // The answers are used up in order, one for each write; after that, the then value answers the
  // rest, or nothing does if it is empty. Serving the same name again sets a new script.
  void serve(std::vector<std::string> answers, std::optional<std::string> then) {
    SimLocalPipes::Peer peer;
    peer.answers = std::move(answers);
    peer.then = std::move(then);
    pipes_.serve("discord-ipc-0", std::move(peer));
  }
  std::unique_ptr<DiscordIpcClient> make_client() {
    IpcClientOptions options;
    // The client id must come back in the handshake and the process id in a clear, which has no
    // activity to take it from.
    options.client_id = "1234";
    options.process_id = 6200;
    return std::make_unique<DiscordIpcClient>(runtime_, pipes_, options);
  }
  void settle() { clock_.advance(std::chrono::milliseconds(0)); }
  // The frames the program wrote on connection `index`.
  std::vector<Frame> written(std::size_t index) {
    std::vector<Frame> frames;
    const auto writes = pipes_.writes("discord-ipc-0");
    // A connection that was never made gives an empty list, so the caller's size check fails
    // instead of the access going out of range.
    if (index >= writes.size()) return frames;
    FrameReader reader;
    for (const std::string& w : writes[index]) reader.feed(w);
    for (;;) {
      auto next = reader.next();
      if (!next || !*next) break;
      frames.push_back(std::move(**next));
    }
    return frames;
  }
  static json::Value payload(const Frame& f) { return *json::parse_value(f.payload); }

  runtime::VirtualClock clock_;
  runtime::Runtime runtime_{on_clock(clock_)};
  SimLocalPipes pipes_{std::make_shared<windows::sim::Faults>(std::vector<std::string_view>(
      std::begin(SimLocalPipes::kFaultCalls), std::end(SimLocalPipes::kFaultCalls)))};
};

TEST_F(DiscordIpcClientTest, HandshakesAndSendsOnlyTheLatestActivity) {
  auto client = make_client();
  // Both are set before the client starts. Only one slot is kept, so the second replaces the first
  // and just two frames are written: the handshake and the later activity.
  client->set_activity(R"({"pid":6200,"activity":{"state":"first"}})");
  client->set_activity(R"({"pid":6200,"activity":{"state":"second"}})");
  EXPECT_FALSE(client->is_ready());
  client->start();
  settle();
  EXPECT_TRUE(client->is_ready());
  const auto frames = written(0);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, Opcode::kHandshake);
  EXPECT_EQ(payload(frames[0]), *json::parse_value(R"({"v":1,"client_id":"1234"})"));
  EXPECT_EQ(frames[1].opcode, Opcode::kFrame);
  const json::Value command = payload(frames[1]);
  EXPECT_EQ(command["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(command["args"], *json::parse_value(R"({"pid":6200,"activity":{"state":"second"}})"));
  EXPECT_EQ(command["nonce"].get<std::string>().size(), 36u);
}

TEST_F(DiscordIpcClientTest, AnswersPingsWithTheirPayload) {
  // The ready message and the ping arrive in a single piece, so the client has to handle every
  // frame it has read and not only the first.
  serve({frame(Opcode::kFrame, kReady) + frame(Opcode::kPing, R"({"n":7})")},
        frame(Opcode::kFrame, kActivityReply));
  auto client = make_client();
  client->start();
  settle();
  const auto frames = written(0);
  // No activity was set, so the only thing written after the handshake is the pong.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], (Frame{Opcode::kPong, R"({"n":7})"}));
}

TEST_F(DiscordIpcClientTest, ARefusedSendIsTriedAgainLater) {
  // The handshake gets the ready answer, the first send the error and the second send the success.
  serve({frame(Opcode::kFrame, kReady), frame(Opcode::kFrame, kActivityError)},
        frame(Opcode::kFrame, kActivityReply));
  log::testing::CaptureOutput capture;
  auto client = make_client();
  client->set_activity(R"({"pid":6200,"activity":{"state":"x"}})");
  client->start();
  settle();
  EXPECT_EQ(written(0).size(), 2u);
  EXPECT_TRUE(capture.contains(log::Level::warn, "child \\\"activity\\\" fails") ||
              capture.contains(log::Level::warn, "Failed to send Discord activity"));
  clock_.advance(std::chrono::seconds(16));
  // The refused activity was kept and goes out again on the same connection, as the third frame.
  ASSERT_EQ(written(0).size(), 3u);
  EXPECT_EQ(payload(written(0)[2])["args"]["activity"]["state"], "x");
  clock_.advance(std::chrono::seconds(60));
  EXPECT_EQ(written(0).size(), 3u) << "an answered send is not repeated";
}

TEST_F(DiscordIpcClientTest, ReconnectsAfterADropAndSendsTheActivityAgain) {
  auto client = make_client();
  client->set_activity(R"({"pid":6200,"activity":{"state":"kept"}})");
  client->start();
  settle();
  ASSERT_EQ(written(0).size(), 2u);
  pipes_.drop("discord-ipc-0");
  // Long enough for the drop to be noticed, but too short for a new attempt to connect.
  clock_.advance(std::chrono::seconds(2));
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(client->is_ready()) << "ready stays from the first handshake on";
  clock_.advance(std::chrono::seconds(15));
  EXPECT_TRUE(client->is_connected());
  // The second connection begins from scratch with its own handshake, and the activity is sent
  // again without the caller setting it.
  ASSERT_EQ(pipes_.connections("discord-ipc-0"), 2u);
  const auto frames = written(1);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].opcode, Opcode::kHandshake);
  EXPECT_EQ(payload(frames[1])["args"]["activity"]["state"], "kept");
}

TEST_F(DiscordIpcClientTest, ABadFrameClosesTheConnectionAndTheClientTriesLater) {
  // Nothing follows the bad frame, so the client has to give up the connection by itself.
  serve({frame(Opcode::kFrame, "not json at all")}, std::nullopt);
  auto client = make_client();
  client->start();
  settle();
  EXPECT_FALSE(client->is_ready());
  EXPECT_FALSE(client->is_connected());
  // The new script is in place before the clock reaches the next attempt.
  serve({frame(Opcode::kFrame, kReady)}, frame(Opcode::kFrame, kActivityReply));
  clock_.advance(std::chrono::seconds(15));
  EXPECT_TRUE(client->is_ready());
}

TEST_F(DiscordIpcClientTest, TriesTheNextPipesAndWaitsWhenNoneOpens) {
  // With the first name gone, the client must go on to the later ones in the same attempt: it is
  // ready after a settle, with no time passed.
  pipes_.remove("discord-ipc-0");
  SimLocalPipes::Peer peer;
  peer.answers = {frame(Opcode::kFrame, kReady)};
  pipes_.serve("discord-ipc-3", peer);
  auto client = make_client();
  client->start();
  settle();
  EXPECT_TRUE(client->is_ready());
  EXPECT_EQ(pipes_.connections("discord-ipc-3"), 1u);
}

TEST_F(DiscordIpcClientTest, ClearSendsSetActivityWithoutAnActivity) {
  auto client = make_client();
  client->set_activity(R"({"pid":6200,"activity":{"state":"shown"}})");
  client->start();
  settle();
  // Blocks without advancing the clock, so the peer's answer to the clear must arrive without
  // virtual time passing.
  auto cleared = runtime::block_on(runtime_, client->clear_activity());
  EXPECT_TRUE(cleared) << cleared.error();
  const auto frames = written(0);
  ASSERT_EQ(frames.size(), 3u);
  // Only the process id is left. The missing activity key is what makes this a clear.
  EXPECT_EQ(payload(frames[2])["args"], *json::parse_value(R"({"pid":6200})"));
  client->close();
  settle();
  const auto closed = written(0);
  // The frames are now the handshake, the activity, the clear and the close notice, which is
  // written before the pipe is given up.
  ASSERT_EQ(closed.size(), 4u);
  EXPECT_EQ(closed[3].opcode, Opcode::kClose);
  // Disconnected, a clear fails at once.
  auto again = runtime::block_on(runtime_, client->clear_activity());
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace pelmor::discord_rpc::ipc
