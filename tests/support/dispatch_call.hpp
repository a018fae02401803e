#pragma once
// One command call through a test's own command table, as the shell makes it from the main
// window, with the reply handed back from whichever task settles it.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_table.hpp"
#include "commands/invoke.hpp"
#include "core/json/parse.hpp"

namespace pelmor::testing {

// Starts `command` with the JSON text `arguments`; the future holds its reply.
inline std::future<commands::InvokeReply> start_command(const commands::CommandTable& table,
                                                        const commands::AppHandle& app,
                                                        std::string command,
                                                        std::string_view arguments) {
  auto promise = std::make_shared<std::promise<commands::InvokeReply>>();
  auto replied = promise->get_future();
  commands::InvokeCall call;
  call.command = std::move(command);
  // Read as the program reads a call's arguments.
  auto payload = json::parse_value(arguments);
  EXPECT_TRUE(payload) << "the test's arguments are not JSON: " << arguments;
  if (payload) call.payload = std::move(*payload);
  call.source.app = app;
  call.reply = commands::ReplyChannel(
      [promise](commands::InvokeReply reply) { promise->set_value(std::move(reply)); });
  EXPECT_TRUE(table.dispatch_invoke(std::move(call))) << "no command handled the call";
  return replied;
}

// The reply of one call, waited for.
inline commands::InvokeReply call_command(const commands::CommandTable& table,
                                          const commands::AppHandle& app, std::string command,
                                          std::string_view arguments) {
  return start_command(table, app, std::move(command), arguments).get();
}

}  // namespace pelmor::testing
