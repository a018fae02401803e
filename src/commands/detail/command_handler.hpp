#pragma once

// The steps every command call goes through, whatever its command: the request spans,
// decoding each parameter, running the body (at once or as a task) and the reply.

#include <asio/awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "commands/detail/command_traits.hpp"
#include "commands/invoke.hpp"
#include "commands/registered_command.hpp"
#include "core/base/result.hpp"
#include "core/json/codec.hpp"
#include "core/json/input.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/log/task_spans.hpp"
#include "core/runtime/task.hpp"

namespace pelmor::commands::detail {

inline constexpr std::string_view kTarget = "pelmor::commands";

// The texts of a call refused before its body runs.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string unmanaged_state_text(std::string_view command, std::string_view parameter);

// `text` as valid UTF-8: reader messages quote parts of the input, which need not be. Each
// invalid sequence becomes U+FFFD.
std::string repaired_utf8(std::string_view text);

// `text` as a JSON string body, repaired as above.
std::string json_string_body(std::string_view text);

// Records the request: the DEBUG span "ipc::request::handler" with its fields, opened and
// closed at once so that it encloses nothing.
void record_request(const RegisteredCommand& command) noexcept;

// Ends the process: a body that awaits was registered for a command that runs at once.
[[noreturn]] void refuse_async_body_at_once(const RegisteredCommand& command) noexcept;

// The value under `key` in the argument object, or null when the key is absent (or the
// payload holds no object). Sets `bytes` when the payload is raw bytes.
const json::Value* find_argument(const InvokePayload& payload, std::string_view key,
                                 bool& bytes) noexcept;

template <class T>
base::Result<std::string, std::string> encode_compact(const T& value) {
  json::Writer writer(json::Writer::Form::kCompact);
  json::Codec<T>::write(writer, value);
  auto text = writer.take_text();
  if (!text) return base::Unexpected<std::string>(std::move(text.error().message));
  return std::move(*text);
}

// ---- Decoding -------------------------------------------------------------------------------

template <class P>
bool decode_argument(std::optional<Stored<P>>& slot, const InvokeCall& call,
                     const RegisteredCommand& command, std::string_view key, std::string& error) {
  using T = Stored<P>;
  const auto span =
      PELMOR_SPAN_TRACE(kTarget, "ipc::request::deserialize_arg", log::field("arg", key));
  bool bytes = false;
  const json::Value* value = find_argument(call.payload, key, bytes);
  const bool wrap = wraps_argument_refusals(*command.row);
  if (bytes) {
    error = bytes_payload_text(command.row->name, key);
    if (wrap) error = invalid_args_text(key, command.row->name, error);
    return false;
  }
  if (value == nullptr) {
    if constexpr (IsOptional<T>::value) {
      slot.emplace();
      return true;
    } else {
      error = missing_key_text(command.row->name, key);
      if (wrap) error = invalid_args_text(key, command.row->name, error);
      return false;
    }
  }
  T decoded{};
  if (const json::Status status = json::Codec<T>::read(json::Input(*value), decoded); !status) {
    error = invalid_args_text(key, command.row->name, status.error().message);
    return false;
  }
  if constexpr (IsChannel<T>::value) decoded.bind(call.source.channels);
  slot.emplace(std::move(decoded));
  return true;
}

template <class P>
bool decode_parameter(std::optional<Stored<P>>& slot, const InvokeCall& call,
                      const RegisteredCommand& command, std::size_t index, std::string& error) {
  constexpr ParameterKind kKind = kParameterKind<P>;
  if constexpr (kKind == ParameterKind::kApp) {
    slot.emplace(call.source.app);
    return true;
  } else if constexpr (kKind == ParameterKind::kWindow) {
    slot.emplace(CallingWindow{call.source.window_label});
    return true;
  } else if constexpr (kKind == ParameterKind::kState) {
    using T = typename ParameterTraits<Stored<P>>::state_type;
    auto object = call.source.app.state().template get<T>();
    if (!object) {
      const std::string_view name = index < command.parameter_names.size()
                                        ? std::string_view(command.parameter_names[index])
                                        : std::string_view("state");
      error = unmanaged_state_text(command.row->name, name);
      return false;
    }
    slot.emplace(std::move(object));
    return true;
  } else {
    return decode_argument<P>(slot, call, command, command.wire_keys[index], error);
  }
}

// Decodes the parameters in declaration order; the first failure ends the call with its
// text.
template <class Params>
auto decode_parameters(const InvokeCall& call, const RegisteredCommand& command) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Values = std::tuple<Stored<std::tuple_element_t<I, Params>>...>;
    std::tuple<std::optional<Stored<std::tuple_element_t<I, Params>>>...> slots;
    std::string error;
    const bool decoded = (decode_parameter<std::tuple_element_t<I, Params>>(
                              std::get<I>(slots), call, command, I, error) &&
                          ...);
    using Out = base::Result<Values, std::string>;
    if (!decoded) return Out(base::Unexpected<std::string>(std::move(error)));
    return Out(Values(std::move(*std::get<I>(slots))...));
  }
  (std::make_index_sequence<std::tuple_size_v<Params>>{});
}

// ---- Replies --------------------------------------------------------------------------------

template <class T>
void resolve_with(ReplyChannel& reply, const T& value) {
  if constexpr (std::is_void_v<T>) {
    reply.resolve("null");
  } else if (auto body = encode_compact(value)) {
    reply.resolve(std::move(*body));
  } else {
    reply.reject_with_error(json_string_body(body.error()));
  }
}

// An error with a bridge form of its own (SystemError: its display text as a string, or the GPU
// error's object) answers with that instead of its record form.
template <class E>
void reject_with(ReplyChannel& reply, const E& error) {
  if constexpr (requires { { error.reply_body() } -> std::convertible_to<std::string>; }) {
    reply.reject_with_error(error.reply_body());
  } else if (auto body = encode_compact(error)) {
    reply.reject_with_error(std::move(*body));
  } else {
    reply.reject_with_error(json_string_body(body.error()));
  }
}

template <class R>
void send_reply(ReplyChannel& reply, const R& result) {
  using Traits = ReplyTraits<R>;
  if constexpr (Traits::kKind == ResultKind::kFallible) {
    if (!result) return reject_with(reply, result.error());
    if constexpr (std::is_void_v<typename Traits::Success>) {
      reply.resolve("null");
    } else {
      resolve_with(reply, *result);
    }
  } else {
    resolve_with(reply, result);
  }
}

// Runs the body with the decoded values and replies.
template <class Body, class Values>
void run_plain_body(const Body& body, Values&& values, ReplyChannel& reply) {
  using Reply = typename BodyTraits<Body>::Reply;
  if constexpr (std::is_void_v<Reply>) {
    std::apply(body, std::forward<Values>(values));
    reply.resolve("null");
  } else {
    const Reply result = std::apply(body, std::forward<Values>(values));
    send_reply(reply, result);
  }
}

// ---- The two ways of running ----------------------------------------------------------------

template <class Body>
void run_at_once(const RegisteredCommand& command, const Body& body, InvokeCall& call) {
  const auto run = PELMOR_SPAN_DEBUG(kTarget, "ipc::request::run");
  auto values = decode_parameters<typename BodyTraits<Body>::Params>(call, command);
  if (!values) return call.reply.refuse(values.error());
  run_plain_body(body, std::move(*values), call.reply);
}

// The task of an asynchronous command. It runs inside the spans of the dispatching thread (the
// request's), carried by the task from piece to piece (log::SpansHook), so its "ipc::request::run"
// span encloses the whole call: decoding, the body with everything it logs after its waits, and
// the reply.
template <class Body>
asio::awaitable<void> run_as_task(std::shared_ptr<const RegisteredCommand> command,
                                  std::shared_ptr<const Body> body, InvokeCall call) {
  using Traits = BodyTraits<Body>;
  const auto run = PELMOR_SPAN_DEBUG(kTarget, "ipc::request::run");
  auto values = decode_parameters<typename Traits::Params>(call, *command);
  if (!values) {
    call.reply.refuse(values.error());
    co_return;
  }
  if constexpr (Traits::kAsync) {
    using Reply = typename Traits::Reply;
    if constexpr (std::is_void_v<Reply>) {
      co_await std::apply(*body, std::move(*values));
      call.reply.resolve("null");
    } else {
      const Reply result = co_await std::apply(*body, std::move(*values));
      send_reply(call.reply, result);
    }
  } else {
    run_plain_body(*body, std::move(*values), call.reply);
  }
}

template <class Body>
void handle_call(const std::shared_ptr<const RegisteredCommand>& self,
                 std::shared_ptr<const Body> body, InvokeCall call) noexcept {
  record_request(*self);
  if (runs_at_once(self->row->handling)) {
    if constexpr (BodyTraits<Body>::kAsync) {
      refuse_async_body_at_once(*self);
    } else {
      run_at_once(*self, *body, call);
    }
    return;
  }
  // The handle is dropped: nothing waits for the task, which replies when it ends.
  runtime::spawn(*self->runtime, run_as_task<Body>(self, std::move(body), std::move(call)),
                 std::make_shared<log::SpansHook>(), self->where);
}

}  // namespace pelmor::commands::detail
