#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/channel.hpp"
#include "commands/managed_state.hpp"
#include "core/json/value.hpp"

namespace pelmor::commands {

// How a call was settled. The front end sees only "resolved" or "rejected with a JSON
// value"; the split of rejections lets tools tell a command's own error from a call that
// the dispatcher refused before the command ran.
enum class ReplyStatus : std::uint8_t {
  kOk,       // the success value's JSON form
  kError,    // the JSON form of the command's error value
  kRefused,  // a JSON string: the arguments could not be read
};

struct InvokeReply {
  ReplyStatus status = ReplyStatus::kOk;
  std::string body;  // compact JSON text
};

// Settles the front end's pending call exactly once. Move-only; a channel dropped without a
// reply leaves the call unanswered (the shell then decides what the front end sees).
class ReplyChannel {
 public:
  using Sink = std::move_only_function<void(InvokeReply)>;

  ReplyChannel() = default;
  explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
  ReplyChannel(ReplyChannel&&) noexcept = default;
  ReplyChannel& operator=(ReplyChannel&&) noexcept = default;

  void resolve(std::string json_body) { send({ReplyStatus::kOk, std::move(json_body)}); }
  void reject_with_error(std::string json_body) {
    send({ReplyStatus::kError, std::move(json_body)});
  }
  // Rejects with `message` as a JSON string.
  void refuse(std::string_view message);

  // True until the call has been settled.
  bool open() const noexcept { return static_cast<bool>(sink_); }

 private:
  void send(InvokeReply reply);

  Sink sink_;
};

// Raw bytes sent in place of an argument object.
struct RawPayload {
  std::vector<std::uint8_t> bytes;
};

// The argument object (keys in ascending byte order, one value per key) or raw bytes.
using InvokePayload = std::variant<json::Value, RawPayload>;

// What the shell knows about the sender of a call: the source of the parameters that
// commands take from the shell rather than from the JSON.
struct CallSource {
  AppHandle app;
  std::string window_label = "main";
  // Where the call's channel arguments send their messages; none: every send fails.
  std::shared_ptr<const ChannelSink> channels = nullptr;
};

// One command call, owned by value and moved from the shell through the dispatcher into
// exactly one handler.
struct InvokeCall {
  std::string command;
  InvokePayload payload = json::Value::object();
  CallSource source;
  ReplyChannel reply;
};

}  // namespace pelmor::commands
