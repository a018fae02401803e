// Our Discord IPC client over the real local pipes, against a stand-in Discord of our own: a
// thread that serves \\.\pipe\discord-ipc-0, answers the handshake with READY, records every
// frame, answers SET_ACTIVITY (or refuses it with ERROR) and can drop the connection.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/win32/win32_facilities.hpp"
#include "features/discord_rpc/ipc/client.hpp"
#include "features/discord_rpc/ipc/frames.hpp"

namespace pelmor::discord_rpc::ipc {
namespace {

// The C++ escapes give \\.\pipe\discord-ipc-0. The server creates this name, and the destructor
// opens it to wake the server.
constexpr wchar_t kPipe[] = L"\\\\.\\pipe\\discord-ipc-0";

// One thread serves one connection at a time. connections_ gets a list for each connection and a
// frame for each one received, in order; the thread changes it under mutex_ and then notifies
// changed_, which is how a test waits for traffic.
class StandInDiscord {
 public:
  struct Options {
    bool refuse_activity = false;
    // The connection is closed after this many frames from the client; 0: never.
    std::size_t drop_after_frames = 0;
  };

  // The thread keeps this, so the object must stay where it was built. Without the wait a client
  // could look for the pipe before it exists and lose a retry delay.
  explicit StandInDiscord(Options options) : options_(options) {
    thread_ = std::thread([this] { serve(); });
    // Serving before the test goes on.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return listening_; });
  }
  ~StandInDiscord() {
    // stop_ must be set before the poke. The other way round the server could take the poke for a
    // client, finish it and wait again with nobody left to wake it. A test's client must be gone
    // by now too, since a connection is served until its far end closes; the tests declare the
    // client after the server, so it goes first.
    stop_ = true;
    // A client of our own wakes the server's wait for a connection.
    HANDLE poke = CreateFileW(kPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (poke != INVALID_HANDLE_VALUE) CloseHandle(poke);
    thread_.join();
  }

  // Hands out a copy, so a test can look at it while the server goes on recording.
  std::vector<std::vector<Frame>> connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // Gives the predicate's last result, so false after ten seconds. The predicate runs with mutex_
  // held and must use its argument: calling connections() inside it would lock the same mutex
  // again.
  bool wait_until(const std::function<bool(const std::vector<std::vector<Frame>>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(connections_); });
  }

 private:
  // A byte pipe may deliver a frame in pieces, say 3 and then 5 bytes of a header, so it reads on
  // until size is used up. False means that the far end closed or the read failed.
  static bool read_exact(HANDLE pipe, char* out, DWORD size) {
    while (size > 0) {
      DWORD got = 0;
      if (!ReadFile(pipe, out, size, &got, nullptr) || got == 0) return false;
      out += got;
      size -= got;
    }
    return true;
  }
  static bool write_frame(HANDLE pipe, Opcode opcode, std::string_view payload) {
    const std::string bytes = encode_frame(opcode, payload);
    DWORD written = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

  void serve() {
    while (!stop_) {
      // Byte mode keeps no message borders, so frames are told apart by the length in their
      // header. At most one instance exists, so the handle must be closed before the loop can
      // create the next one.
      HANDLE pipe = CreateNamedPipeW(kPipe, PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536,
                                     65536, 0, nullptr);
      if (pipe == INVALID_HANDLE_VALUE) return;
      {
        std::lock_guard lock(mutex_);
        listening_ = true;
      }
      changed_.notify_all();
      // A client may open the pipe between its creation and this call. ConnectNamedPipe then
      // returns zero with ERROR_PIPE_CONNECTED, which is a good connection all the same.
      const BOOL connected =
          ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
      if (stop_ || !connected) {
        CloseHandle(pipe);
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        // The list is added before the first read, because serve_connection records into the last
        // one. A connection that sends nothing still shows up as an empty list.
        connections_.emplace_back();
      }
      serve_connection(pipe);
      // Disconnecting throws away bytes the client hasn't read yet, so the flush first waits until
      // the last reply has been taken.
      FlushFileBuffers(pipe);
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
    }
  }

  void serve_connection(HANDLE pipe) {
    std::size_t frames = 0;
    for (;;) {
      char header[8];
      if (!read_exact(pipe, header, 8)) return;
      const std::uint32_t opcode = static_cast<std::uint8_t>(header[0]);
      std::uint32_t length = 0;
      // The length is little-endian in bytes 4 to 7, so the loop starts at the highest byte: 2C 01
      // 00 00 gives 1, then (1 << 8) | 0x2C = 300. The cast to an unsigned byte keeps values from
      // 0x80 up from being sign-extended.
      for (int i = 7; i >= 4; --i) length = (length << 8) | static_cast<std::uint8_t>(header[i]);
      std::string payload(length, '\0');
      if (length > 0 && !read_exact(pipe, payload.data(), length)) return;
      Frame frame{static_cast<Opcode>(opcode), payload};
      {
        std::lock_guard lock(mutex_);
        // Recorded before it is answered, so a test may see a frame whose reply is still on its
        // way.
        connections_.back().push_back(frame);
      }
      changed_.notify_all();
      ++frames;
      if (frame.opcode == Opcode::kHandshake) {
        write_frame(pipe, Opcode::kFrame,
                    R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
      } else if (frame.opcode == Opcode::kFrame) {
        auto command = json::parse_value(payload);
        // The reply repeats the command's nonce, by which a client matches a reply to its request.
        const std::string nonce = command ? command->value("nonce", std::string()) : "";
        if (options_.refuse_activity) {
          write_frame(pipe, Opcode::kFrame,
                      R"({"cmd":"SET_ACTIVITY","data":{"code":4000,"message":"no"},"evt":"ERROR","nonce":")" +
                          nonce + "\"}");
        } else {
          write_frame(pipe, Opcode::kFrame,
                      R"({"cmd":"SET_ACTIVITY","data":{},"evt":null,"nonce":")" + nonce + "\"}");
        }
      } else if (frame.opcode == Opcode::kClose) {
        return;
      }
      // The handshake counts too, and the check comes after the reply: with 2, the client gets
      // READY and the answer to its first command, and then loses the connection.
      if (options_.drop_after_frames != 0 && frames >= options_.drop_after_frames) return;
    }
  }

  Options options_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool listening_ = false;
  std::vector<std::vector<Frame>> connections_;
  std::thread thread_;
};

// Needs a payload that is valid JSON, since the parse result is used unchecked.
json::Value args_of(const Frame& frame) { return (*json::parse_value(frame.payload))["args"]; }

// Looks at command frames alone, as a handshake has no args. A clear doesn't count, because its
// args have no activity.
bool has_activity(const std::vector<Frame>& frames) {
  for (const Frame& f : frames) {
    if (f.opcode == Opcode::kFrame && args_of(f).contains("activity")) return true;
  }
  return false;
}

class DiscordIpcRealTest : public ::testing::Test {
 protected:
  // Short retry and poll times keep the reconnect tests quick. The client works on the fixture's
  // runtime_ and pipes_, so a test must be done with it before TearDown shuts the runtime down.
  std::unique_ptr<DiscordIpcClient> make_client() {
    IpcClientOptions options;
    options.client_id = "1234";
    options.process_id = GetCurrentProcessId();
    options.reply_timeout = std::chrono::milliseconds(2000);
    options.retry_delay = std::chrono::milliseconds(200);
    options.poll_interval = std::chrono::milliseconds(50);
    return std::make_unique<DiscordIpcClient>(runtime_, *pipes_, options);
  }
  void TearDown() override { runtime_.shutdown(); }

  runtime::Runtime runtime_;
  std::unique_ptr<windows::LocalPipes> pipes_ = windows::win32::make_local_pipes();
};

TEST_F(DiscordIpcRealTest, HandshakeAndTheLatestActivityWins) {
  StandInDiscord discord({});
  auto client = make_client();
  // Both are set before start, so there is no connection yet to send the first one on; it must be
  // replaced, not queued.
  client->set_activity(R"({"pid":1,"activity":{"state":"first"}})");
  client->set_activity(R"({"pid":1,"activity":{"state":"second"}})");
  client->start();
  // Two frames are the handshake and the activity, so by now the client must have taken READY.
  ASSERT_TRUE(discord.wait_until([](const auto& c) { return !c.empty() && c[0].size() >= 2; }));
  EXPECT_TRUE(client->is_ready());
  const auto frames = discord.connections()[0];
  EXPECT_EQ(frames[0].opcode, Opcode::kHandshake);
  EXPECT_EQ(*json::parse_value(frames[0].payload),
            *json::parse_value(R"({"v":1,"client_id":"1234"})"));
  EXPECT_EQ(args_of(frames[1])["activity"]["state"], "second");
  client->close();
  client.reset();
}

TEST_F(DiscordIpcRealTest, ReconnectsAfterADropAndSendsTheActivityAgain) {
  // Two frames let the handshake and one activity through on each connection.
  StandInDiscord discord({.refuse_activity = false, .drop_after_frames = 2});
  auto client = make_client();
  client->set_activity(R"({"pid":1,"activity":{"state":"kept"}})");
  client->start();
  // set_activity isn't called again, so an activity on the second connection must come from what
  // the client kept.
  ASSERT_TRUE(discord.wait_until(
      [](const auto& c) { return c.size() >= 2 && has_activity(c[1]); }));
  const auto connections = discord.connections();
  EXPECT_EQ(args_of(connections[1][1])["activity"]["state"], "kept");
  client->close();
  client.reset();
}

TEST_F(DiscordIpcRealTest, TheClearLeavesOutTheActivityAndARefusalFails) {
  {
    StandInDiscord discord({});
    auto client = make_client();
    client->set_activity(R"({"pid":1,"activity":{"state":"shown"}})");
    client->start();
    ASSERT_TRUE(discord.wait_until([](const auto& c) { return !c.empty() && has_activity(c[0]); }));
    auto cleared = runtime::block_on(runtime_, client->clear_activity());
    EXPECT_TRUE(cleared) << cleared.error();
    // Frame 0 is the handshake, frame 1 the activity and frame 2 the clear, which is an ordinary
    // command with the activity key left out.
    const auto frames = discord.connections()[0];
    ASSERT_GE(frames.size(), 3u);
    EXPECT_FALSE(args_of(frames[2]).contains("activity"));
    client->close();
  }
  // The block above had to end first: it frees the pipe name for this second server.
  StandInDiscord refusing({.refuse_activity = true});
  auto client = make_client();
  client->start();
  // A clear needs a connection to be refused on, so this waits for one, up to 200 * 20 ms = 4
  // seconds.
  for (int i = 0; i < 200 && !client->is_connected(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto cleared = runtime::block_on(runtime_, client->clear_activity());
  ASSERT_FALSE(cleared);
  EXPECT_NE(cleared.error().find("no"), std::string::npos) << cleared.error();
  client->close();
}

}  // namespace
}  // namespace pelmor::discord_rpc::ipc
