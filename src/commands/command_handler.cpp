#include "commands/detail/command_handler.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/base/utf.hpp"
#include "core/json/text.hpp"
#include "core/log/format.hpp"

namespace pelmor::commands::detail {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string unmanaged_state_text(std::string_view command, std::string_view parameter) {
  return fmt::format("command {} takes the managed state `{}`, which was never registered", command,
                     parameter);
}

std::string repaired_utf8(std::string_view text) {
  if (base::is_valid_utf8(text)) return std::string(text);
  return base::utf16_to_utf8_lossy(base::utf8_to_utf16_lossy(text));
}

std::string json_string_body(std::string_view text) {
  std::string body;
  body.reserve(text.size() + 2);
  // Keep the reply valid JSON even if the text is not UTF-8.
  if (base::is_valid_utf8(text)) {
    json::append_quoted(body, text);
  } else {
    json::append_quoted(body, repaired_utf8(text));
  }
  return body;
}

void record_request(const RegisteredCommand& command) noexcept {
  const auto span = PELMOR_SPAN_DEBUG(
      kTarget, "ipc::request::handler", log::field("cmd", command.row->name),
      log::field("kind", span_kind(command.row->handling)), log::field("loc.line", command.line),
      log::field("loc.col", 0u), log::field("is_internal", false));
}

void refuse_async_body_at_once(const RegisteredCommand& command) noexcept {
  std::fprintf(stderr, "command %.*s runs on the calling thread but its body awaits\n",
               static_cast<int>(command.row->name.size()), command.row->name.data());
  std::abort();
}

const json::Value* find_argument(const InvokePayload& payload, std::string_view key,
                                 bool& bytes) noexcept {
  const auto* value = std::get_if<json::Value>(&payload);
  if (value == nullptr) {
    bytes = true;
    return nullptr;
  }
  const auto* object = value->get_ptr<const json::Value::object_t*>();
  if (object == nullptr) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

}  // namespace pelmor::commands::detail
