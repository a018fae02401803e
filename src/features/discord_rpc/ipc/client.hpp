#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/base/result.hpp"

namespace pelmor::runtime {
class Runtime;
}
namespace pelmor::windows {
class LocalPipes;
}

// Our client of the local Discord client's IPC: it connects to the first of the pipes
// discord-ipc-0 to discord-ipc-9 that opens, shakes hands with the application id, and sends the
// latest activity handed to it, on a task of its own. Connecting, sending and retrying never wait
// on the caller; their waits are measured on the runtime's clock.
namespace pelmor::discord_rpc::ipc {

struct IpcClientOptions {
  std::string client_id;
  // The process the activity belongs to.
  std::uint32_t process_id = 0;
  // How long one read or write on the pipe may take: the handshake's READY and each reply.
  std::chrono::milliseconds reply_timeout{5000};
  // The wait before the next connection attempt, and before a failed send is tried again.
  std::chrono::milliseconds retry_delay{15000};
  // How often a connected client looks at the pipe on its own (pings, a closed peer).
  std::chrono::milliseconds poll_interval{1000};
  // How long clear_activity waits for the client's task to clear the activity.
  std::chrono::milliseconds clear_timeout{5000};
};

// The pipes tried, in order.
std::string discord_pipe_name(int index);

// The frame text of SET_ACTIVITY for `args_json` (the arguments object, pid and activity).
std::string set_activity_command(std::string_view args_json, std::string_view nonce);

class DiscordIpcClient {
 public:
  // `pipes` must outlive the client (the machine's facility).
  DiscordIpcClient(runtime::Runtime& runtime, windows::LocalPipes& pipes, IpcClientOptions options);
  ~DiscordIpcClient();
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;

  // Starts the client's task; once only.
  void start();
  // True from the first completed handshake on.
  bool is_ready() const;
  bool is_connected() const;
  // Hands over the SET_ACTIVITY arguments (a JSON object text with "pid" and "activity") to
  // send; replaces arguments handed earlier and not yet sent. Returns at once.
  void set_activity(std::string args_json);
  // Sends SET_ACTIVITY without an activity and waits for Discord's answer, within the clear
  // timeout; an activity not yet sent is dropped. The failure's text.
  asio::awaitable<base::Result<void, std::string>> clear_activity();
  // Says goodbye to Discord and ends the client's task; the client sends nothing more.
  void close();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelmor::discord_rpc::ipc
