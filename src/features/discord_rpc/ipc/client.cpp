/*
 * Keeps one background task connected to the local Discord client and sends it the latest
 * activity. Callers and the task meet only in Shared: a caller leaves an activity or a clear there
 * under the mutex and notifies wake, and the task picks it up between exchanges on the pipe. The
 * task connects, serves the connection until it is lost, fails the clears still waiting, pauses,
 * and starts again until closing. Sending is strictly one command at a time, each waiting for its
 * reply. Pipe calls block, so they run through run_blocking.
 */
#include "features/discord_rpc/ipc/client.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/uuid.hpp"
#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/handoff.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/signal.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"
#include "core/windows/local_pipes.hpp"
#include "features/discord_rpc/ipc/frames.hpp"

namespace pelmor::discord_rpc::ipc {

using ClearResult = base::Result<void, std::string>;
using ClearHandoff = runtime::Handoff<ClearResult>;

// Owned jointly by the client object and its task, so the task can finish its goodbye after the
// object is destroyed.
struct DiscordIpcClient::Shared {
  runtime::Runtime* runtime = nullptr;
  windows::LocalPipes* pipes = nullptr;
  IpcClientOptions options;

  // Guards the fields from pending to stopping. It is never held across a co_await.
  std::mutex mutex;
  std::optional<std::string> pending;    // arguments not sent yet (the latest handed over)
  std::optional<std::string> last_sent;  // sent again after a reconnection
  std::vector<std::shared_ptr<ClearHandoff>> clears;
  bool started = false;
  bool stopping = false;

  // Set at the first handshake and not reset after, while connected follows each connection up and
  // down. Both are atomic so that callers can read them without the mutex.
  std::atomic<bool> ready{false};
  std::atomic<bool> connected{false};
  runtime::Signal wake;  // work was handed over, or the client is closing
  runtime::Signal stop;  // the client is closing
};

namespace {

constexpr std::string_view kIpcTarget = "pelmor::features::discord_rpc::ipc";
// Room for the largest allowed frame with its header, so one read can take in a whole frame.
constexpr std::size_t kReadChunk = kMaxFramePayload + kFrameHeaderBytes;

using Shared = DiscordIpcClient::Shared;

// The reader lives and dies with its pipe: half a frame, or a fault, from a lost connection can't
// leak into the next one.
struct IpcConnection {
  std::string pipe_name;
  std::unique_ptr<windows::LocalPipe> pipe;
  FrameReader reader;
};

// How one sent command ended: Discord answered it, Discord refused it, or the connection is gone.
enum class SendEnd { kAnswered, kRefused, kLost };
struct SendOutcome {
  SendEnd end = SendEnd::kAnswered;
  std::string text;
};

// Sends one frame and folds two layers of failure into one text: the outer result is the blocking
// job's, the inner one the pipe's. The locals are borrowed by the job and stay alive in this frame
// meanwhile.
asio::awaitable<base::Result<void, std::string>> ipc_write(const Shared& shared,
                                                           IpcConnection& connection, Opcode opcode,
                                                           std::string_view payload) {
  const std::string bytes = encode_frame(opcode, payload);
  windows::LocalPipe& pipe = *connection.pipe;
  const auto timeout = shared.options.reply_timeout;
  auto written = co_await runtime::run_blocking([&] { return pipe.write(bytes, timeout); });
  if (!written) co_return base::Unexpected(written.error().message);
  if (!*written) co_return base::Unexpected(written->error().display());
  co_return base::Result<void, std::string>();
}

// The next frame that came in within `timeout`: none when nothing whole came in time.
asio::awaitable<base::Result<std::optional<Frame>, std::string>> ipc_read_frame(
    IpcConnection& connection, std::chrono::milliseconds timeout) {
  using Read = base::Result<std::optional<Frame>, std::string>;
  for (;;) {
    // Buffered bytes come first, since one read may bring several frames. With two frames in the
    // buffer, the second call returns without touching the pipe. A reader fault is returned from
    // here too.
    auto next = connection.reader.next();
    if (!next || *next) co_return next;
    windows::LocalPipe& pipe = *connection.pipe;
    auto got = co_await runtime::run_blocking([&] { return pipe.read(kReadChunk, timeout); });
    if (!got) co_return Read(base::Unexpected(got.error().message));
    if (!*got) co_return Read(base::Unexpected((*got).error().display()));
    // An empty read means the timeout passed. The timeout applies to each read, so a frame
    // arriving in pieces may take longer in all; a part already received stays in the reader for
    // the next call.
    if ((*got)->empty()) co_return Read(std::optional<Frame>());
    connection.reader.feed(**got);
  }
}

// The next frame of opcode 1, answering pings on the way; a close from Discord ends the
// connection.
asio::awaitable<base::Result<std::optional<Frame>, std::string>> ipc_next_message(
    const Shared& shared, IpcConnection& connection, std::chrono::milliseconds timeout) {
  using Read = base::Result<std::optional<Frame>, std::string>;
  for (;;) {
    auto frame = co_await ipc_read_frame(connection, timeout);
    if (!frame || !*frame) co_return frame;
    switch ((*frame)->opcode) {
      case Opcode::kPing: {
        // The pong carries the ping's own payload back. After it the loop reads on with a fresh
        // timeout.
        auto answered = co_await ipc_write(shared, connection, Opcode::kPong, (*frame)->payload);
        if (!answered) co_return Read(base::Unexpected(std::move(answered.error())));
        continue;
      }
      case Opcode::kClose:
        co_return Read(base::Unexpected("Discord closed the connection: " + (*frame)->payload));
      case Opcode::kFrame:
        co_return frame;
      default:
        continue;  // a pong or a handshake from the peer says nothing here
    }
  }
}

// Returns an empty text for a value that is no object, a missing key or a member that is no
// string, so callers can compare replies of any shape without checking first.
std::string ipc_member_text(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A reply with data.message "Bad pid" gives "Discord refused the command: Bad pid"; without a
// usable message only the general sentence is left.
std::string ipc_error_text(const json::Value& reply) {
  if (reply.is_object()) {
    auto data = reply.find("data");
    if (data != reply.end()) {
      std::string message = ipc_member_text(*data, "message");
      if (!message.empty()) return "Discord refused the command: " + message;
    }
  }
  return "Discord refused the command";
}

// Sends one command and reads on until its reply comes. Frames with another cmd are skipped, and
// each skipped frame starts the reply timeout anew.
asio::awaitable<SendOutcome> ipc_send_activity(const Shared& shared, IpcConnection& connection,
                                               const std::string& args) {
  const std::string command = set_activity_command(args, base::new_uuid());
  auto written = co_await ipc_write(shared, connection, Opcode::kFrame, command);
  if (!written) co_return SendOutcome{SendEnd::kLost, std::move(written.error())};
  for (;;) {
    auto frame = co_await ipc_next_message(shared, connection, shared.options.reply_timeout);
    if (!frame) co_return SendOutcome{SendEnd::kLost, std::move(frame.error())};
    // Silence counts as a lost connection, not a refusal. Replies are matched by cmd alone, so on
    // a connection kept open a late one could be taken for the answer to the next command.
    if (!*frame) co_return SendOutcome{SendEnd::kLost, "Discord did not answer in time"};
    auto reply = json::parse_value((*frame)->payload);
    if (!reply || ipc_member_text(*reply, "cmd") != "SET_ACTIVITY") continue;
    if (ipc_member_text(*reply, "evt") == "ERROR") {
      co_return SendOutcome{SendEnd::kRefused, ipc_error_text(*reply)};
    }
    // A default SendOutcome is kAnswered with no text, which is the success case.
    co_return SendOutcome{};
  }
}

// Opens the first pipe that opens and shakes hands; none when no Discord answered.
asio::awaitable<std::optional<IpcConnection>> ipc_connect(const Shared& shared) {
  windows::LocalPipes& pipes = *shared.pipes;
  for (int index = 0; index < 10; ++index) {
    const std::string name = discord_pipe_name(index);
    auto opened = co_await runtime::run_blocking([&] { return pipes.open(name); });
    // A pipe that doesn't open moves on to the next index. Once one opens, a failed handshake ends
    // the whole attempt, and the caller tries again from index 0 after its pause.
    if (!opened || !*opened) continue;
    IpcConnection connection{name, std::move(**opened), {}};
    json::Value hello = {{"v", 1}, {"client_id", shared.options.client_id}};
    auto written = co_await ipc_write(shared, connection, Opcode::kHandshake, hello.dump());
    if (!written) {
      PELMOR_LOG_DEBUG(kIpcTarget, "Discord IPC handshake failed", log::field("pipe", name),
                       log::field("error", written.error()));
      co_return std::nullopt;
    }
    // Only a DISPATCH with evt READY completes the handshake. An ERROR, a timeout or a lost pipe
    // gives up, and other messages are passed over.
    for (;;) {
      auto frame = co_await ipc_next_message(shared, connection, shared.options.reply_timeout);
      if (!frame || !*frame) {
        PELMOR_LOG_DEBUG(kIpcTarget, "Discord IPC handshake failed", log::field("pipe", name),
                         log::field("error", frame ? std::string("no READY in time")
                                                   : frame.error()));
        co_return std::nullopt;
      }
      auto message = json::parse_value((*frame)->payload);
      if (!message) continue;
      if (ipc_member_text(*message, "evt") == "ERROR") {
        PELMOR_LOG_DEBUG(kIpcTarget, "Discord IPC handshake refused", log::field("pipe", name),
                         log::field("error", ipc_error_text(*message)));
        co_return std::nullopt;
      }
      if (ipc_member_text(*message, "cmd") == "DISPATCH" &&
          ipc_member_text(*message, "evt") == "READY") {
        PELMOR_LOG_INFO(kIpcTarget, "Connected to Discord", log::field("pipe", name));
        co_return std::optional<IpcConnection>(std::move(connection));
      }
    }
  }
  co_return std::nullopt;
}

// Waits `duration` on the runtime's clock, or until the client closes.
asio::awaitable<void> ipc_pause(Shared& shared, std::chrono::nanoseconds duration) {
  using namespace asio::experimental::awaitable_operators;
  const base::MonoTime deadline = shared.runtime->clock().mono_now() + duration;
  for (;;) {
    // Taken before stopping is checked; taken after it, a close between the check and the wait
    // could go unnoticed. The wait is on stop and not on wake, so handing over a new activity
    // doesn't cut the pause short.
    auto stopped = shared.stop.notified();
    {
      std::lock_guard lock(shared.mutex);
      if (shared.stopping) co_return;
    }
    const base::MonoTime now = shared.runtime->clock().mono_now();
    // The loop measures against a fixed deadline, so a wait that ends early is followed by one for
    // the remainder only.
    if (now >= deadline) co_return;
    (void)co_await (std::move(stopped) || runtime::sleep_for_or_cancelled(deadline - now));
  }
}

// Takes the whole list under the lock and completes it outside, so no handoff is completed with
// the mutex held and each one taken is completed once.
void ipc_finish_clears(Shared& shared, const ClearResult& result) {
  std::vector<std::shared_ptr<ClearHandoff>> clears;
  {
    std::lock_guard lock(shared.mutex);
    clears.swap(shared.clears);
  }
  for (const auto& clear : clears) clear->complete(result);
}

// Serves one connection until it is lost or the client closes.
asio::awaitable<void> ipc_serve(Shared& shared, IpcConnection& connection) {
  using namespace asio::experimental::awaitable_operators;
  // Set after a refusal: no activity is sent before this time. Empty means sending is free.
  std::optional<base::MonoTime> retry_at;
  for (;;) {
    // Taken before the shared state is read, so that work handed over after the read still ends
    // the wait at the bottom of the loop.
    auto notified = shared.wake.notified();
    bool stopping = false;
    bool clearing = false;
    std::optional<std::string> args;
    const base::MonoTime now = shared.runtime->clock().mono_now();
    {
      std::lock_guard lock(shared.mutex);
      stopping = shared.stopping;
      clearing = !shared.clears.empty();
      // Closing comes first, then clears, then the activity. With a refusal at 0 s and a delay of
      // 15 s, an activity handed over at 3 s replaces the pending one but still goes out at 15 s;
      // clears are not held back.
      if (!stopping && !clearing && shared.pending && (!retry_at || now >= *retry_at)) {
        args = std::move(shared.pending);
        shared.pending.reset();
      }
    }
    if (stopping) {
      (void)co_await ipc_write(shared, connection, Opcode::kClose, "{}");
      co_return;
    }
    if (clearing) {
      json::Value clear = {{"pid", shared.options.process_id}};
      SendOutcome cleared = co_await ipc_send_activity(shared, connection, clear.dump());
      // One clear command answers all the callers waiting at this moment, with success only if
      // Discord answered it.
      ipc_finish_clears(shared, cleared.end == SendEnd::kAnswered
                                    ? ClearResult()
                                    : ClearResult(base::Unexpected(cleared.text)));
      if (cleared.end == SendEnd::kLost) co_return;
      continue;
    }
    if (args) {
      SendOutcome sent = co_await ipc_send_activity(shared, connection, *args);
      if (sent.end == SendEnd::kAnswered) {
        retry_at.reset();
        std::lock_guard lock(shared.mutex);
        // Kept so that the activity can be sent again on the next connection, where Discord
        // doesn't know it yet.
        shared.last_sent = std::move(args);
      } else {
        {
          std::lock_guard lock(shared.mutex);
          // The failed activity goes back only if nothing newer was handed over during the send;
          // the latest one wins.
          if (!shared.pending) shared.pending = std::move(args);
        }
        PELMOR_LOG_WARN(kIpcTarget, "Failed to send Discord activity; will retry",
                        log::field("error", sent.text));
        // A lost connection returns without setting retry_at, as the reconnection brings its own
        // pause. A refusal keeps the connection and waits here instead.
        if (sent.end == SendEnd::kLost) co_return;
        retry_at = shared.runtime->clock().mono_now() + shared.options.retry_delay;
      }
      continue;
    }
    // Nothing to send: answer what came in, then wait for work or the next look.
    for (;;) {
      // A zero timeout takes only what has already arrived. The call answers pings itself, and any
      // message it returns is dropped, as no command is waiting for a reply.
      auto frame = co_await ipc_next_message(shared, connection, std::chrono::milliseconds(0));
      if (!frame) {
        PELMOR_LOG_DEBUG(kIpcTarget, "Discord IPC connection lost",
                         log::field("error", frame.error()));
        co_return;
      }
      if (!*frame) break;
    }
    std::chrono::nanoseconds wait = shared.options.poll_interval;
    if (retry_at) {
      const base::MonoTime at = shared.runtime->clock().mono_now();
      // Shortens the wait to the retry time when that comes sooner: with 400 ms left and a poll
      // interval of 1000 ms it waits 400 ms.
      if (*retry_at > at && *retry_at - at < wait) wait = *retry_at - at;
    }
    (void)co_await (std::move(notified) || runtime::sleep_for_or_cancelled(wait));
  }
}

asio::awaitable<void> ipc_client_task(std::shared_ptr<Shared> shared) {
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stopping) break;
    }
    std::optional<IpcConnection> connection = co_await ipc_connect(*shared);
    if (connection) {
      shared->ready = true;
      shared->connected = true;
      {
        std::lock_guard lock(shared->mutex);
        // A new connection starts with the last activity Discord accepted, unless a newer one is
        // already pending.
        if (!shared->pending && shared->last_sent) shared->pending = shared->last_sent;
      }
      co_await ipc_serve(*shared, *connection);
      // Lowered before the waiting clears are failed below, so that new callers of clear_activity
      // turn back at once. The reset then frees the pipe before the pause.
      shared->connected = false;
      connection.reset();
    }
    ipc_finish_clears(*shared, ClearResult(base::Unexpected(std::string("Discord is not connected"))));
    co_await ipc_pause(*shared, shared->options.retry_delay);
  }
  // Reached only when closing; answers clears that came in during the last pause, so their callers
  // don't sit out the timeout.
  ipc_finish_clears(*shared, ClearResult(base::Unexpected(std::string("Discord IPC client closed"))));
}

}  // namespace

std::string discord_pipe_name(int index) { return "discord-ipc-" + std::to_string(index); }

// Pastes both texts in unescaped, so args_json must be valid JSON and nonce free of quotes.
// Arguments {"pid":7} and nonce n give {"cmd":"SET_ACTIVITY","args":{"pid":7},"nonce":"n"}.
std::string set_activity_command(std::string_view args_json, std::string_view nonce) {
  std::string text = R"({"cmd":"SET_ACTIVITY","args":)";
  text += args_json;
  text += R"(,"nonce":")";
  text += nonce;
  text += "\"}";
  return text;
}

DiscordIpcClient::DiscordIpcClient(runtime::Runtime& runtime, windows::LocalPipes& pipes,
                                   IpcClientOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->runtime = &runtime;
  shared_->pipes = &pipes;
  shared_->options = std::move(options);
}

DiscordIpcClient::~DiscordIpcClient() { close(); }

void DiscordIpcClient::start() {
  {
    std::lock_guard lock(shared_->mutex);
    // The flag is tested and set under one lock, so two calls can't spawn two tasks, and a closed
    // client can't be started.
    if (shared_->started || shared_->stopping) return;
    shared_->started = true;
  }
  runtime::spawn(*shared_->runtime, ipc_client_task(shared_));
}

bool DiscordIpcClient::is_ready() const { return shared_->ready.load(); }
bool DiscordIpcClient::is_connected() const { return shared_->connected.load(); }

void DiscordIpcClient::set_activity(std::string args_json) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending = std::move(args_json);
  }
  shared_->wake.notify_all();
}

asio::awaitable<base::Result<void, std::string>> DiscordIpcClient::clear_activity() {
  using Result = base::Result<void, std::string>;
  // Fails at once without a connection, leaving a pending activity untouched.
  if (!shared_->connected.load()) co_return Result(base::Unexpected(std::string("Discord is not connected")));
  auto handoff = std::make_shared<ClearHandoff>();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->pending.reset();
    shared_->last_sent.reset();
    shared_->clears.push_back(handoff);
  }
  shared_->wake.notify_all();
  const base::Clock& clock = shared_->runtime->clock();
  std::optional<ClearResult> out;
  auto outcome =
      co_await handoff->wait_until(clock.mono_now() + shared_->options.clear_timeout, clock, out);
  if (outcome == ClearHandoff::Outcome::kValue && out) co_return std::move(*out);
  // The handoff is shared with the list in Shared, so the task may still reach it after this
  // caller has given up.
  handoff->abandon();
  co_return Result(base::Unexpected(std::string("Discord did not answer the clear in time")));
}

void DiscordIpcClient::close() {
  {
    std::lock_guard lock(shared_->mutex);
    // A second call does nothing, so the destructor may follow an explicit close.
    if (shared_->stopping) return;
    shared_->stopping = true;
    shared_->pending.reset();
  }
  // Both signals are needed: wake ends the wait of a connected task, stop ends the pause between
  // connections. The call doesn't wait for the task to finish.
  shared_->wake.notify_all();
  shared_->stop.notify_all();
}

}  // namespace pelmor::discord_rpc::ipc
