#include "commands/invoke.hpp"

#include "commands/detail/command_handler.hpp"

namespace pelmor::commands {

void ReplyChannel::refuse(std::string_view message) {
  send({ReplyStatus::kRefused, detail::json_string_body(message)});
}

void ReplyChannel::send(InvokeReply reply) {
  if (!sink_) return;  // settled already: a call is answered once
  auto sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(reply));
}

}  // namespace pelmor::commands
