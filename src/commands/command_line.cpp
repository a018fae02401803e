#include "commands/command_line.hpp"

#include <future>
#include <mutex>
#include <memory>
#include <utility>

#include "commands/builtin_commands.hpp"
#include "commands/detail/command_handler.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"

namespace pelmor::commands {
namespace {

// The text of a refusal, which travels as a JSON string.
std::string refusal_text(const std::string& body) {
  auto value = json::parse_value(body);
  if (value && value->is_string()) return value->get<std::string>();
  return body;
}

}  // namespace

std::string refusal_for_terminal(std::string_view text) {
  std::string shown = detail::repaired_utf8(text);
  if (shown.size() <= kMaxRefusalBytes) return shown;
  std::size_t cut = kMaxRefusalBytes;
  // Back to the start of a character, so the cut text stays UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  shown.resize(cut);
  shown += "...";
  return shown;
}

namespace {

// Channel messages of the calls go to standard error, one line each: "channel ID: JSON".
std::shared_ptr<const ChannelSink> printing_channels(std::ostream& err) {
  auto mutex = std::make_shared<std::mutex>();
  return std::make_shared<const ChannelSink>(
      [&err, mutex](std::uint32_t channel, std::string_view message) {
        std::lock_guard lock(*mutex);
        err << "channel " << channel << ": " << message << '\n' << std::flush;
        return static_cast<bool>(err);
      });
}

int refuse(std::ostream& err, std::string_view text) {
  err << refusal_for_terminal(text) << '\n';
  return kExitRefused;
}

}  // namespace

InstallFailures install_builtin_commands(CommandTable& table, AppHandle&) {
  return register_builtin_commands(table);
}

int invoke_from_command_line(std::string_view name, std::string_view arguments_json,
                             std::ostream& out, std::ostream& err,
                             const CommandInstaller& install) {
  auto arguments = json::parse_value(arguments_json);
  if (!arguments) return refuse(err, "the arguments are not JSON: " + arguments.error().message);
  if (!arguments->is_object()) return refuse(err, "the arguments must be a JSON object");

  runtime::Runtime runtime;
  CommandTable table(runtime);
  AppHandle app;
  for (const std::string& failure : install(table, app)) {
    err << refusal_for_terminal(failure) << '\n';
  }

  auto promise = std::make_shared<std::promise<InvokeReply>>();
  std::future<InvokeReply> replied = promise->get_future();
  InvokeCall call{
      std::string(name), std::move(*arguments), CallSource{app, "main", printing_channels(err)},
      ReplyChannel([promise](InvokeReply reply) { promise->set_value(std::move(reply)); })};
  if (!table.dispatch_invoke(std::move(call))) return refuse(err, command_not_found_text(name));

  InvokeReply reply;
  try {
    reply = replied.get();
  } catch (const std::future_error&) {
    return refuse(err, "Command " + std::string(name) + " ended without a reply");
  }
  runtime.shutdown();
  switch (reply.status) {
    case ReplyStatus::kOk:
      out << reply.body << '\n';
      return kExitReply;
    case ReplyStatus::kError:
      out << reply.body << '\n';
      return kExitCommandError;
    case ReplyStatus::kRefused:
      return refuse(err, refusal_text(reply.body));
  }
  return kExitRefused;
}

namespace {

std::string session_refusal(std::string_view text) {
  return R"({"status":"refused","message":)" + json::Value(refusal_for_terminal(text)).dump() +
         "}";
}

// One line of the session's answer.
std::string session_line(const InvokeReply& reply) {
  json::Value line = json::Value::object();
  if (reply.status == ReplyStatus::kRefused) {
    line["status"] = "refused";
    line["message"] = refusal_for_terminal(refusal_text(reply.body));
    return line.dump();
  }
  // The reply is already JSON text; it goes in as it is.
  return std::string(R"({"status":")") + (reply.status == ReplyStatus::kOk ? "ok" : "error") +
         R"(","reply":)" + reply.body + "}";
}


// The reply to one line of a session.
std::string session_call(const CommandTable& table, const AppHandle& app,
                         const std::shared_ptr<const ChannelSink>& channels,
                         std::string_view text) {
  auto request = json::parse_value(text);
  if (!request) return session_refusal("the line is not JSON: " + request.error().message);
  if (!request->is_object()) return session_refusal("a line must be a JSON object");
  const auto command = request->find("command");
  if (command == request->end() || !command->is_string()) {
    return session_refusal("a line needs \"command\": the command's name");
  }
  const std::string name = command->get<std::string>();
  json::Value arguments = json::Value::object();
  if (const auto given = request->find("arguments"); given != request->end()) {
    if (!given->is_object()) return session_refusal("the arguments must be a JSON object");
    arguments = *given;
  }
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  std::future<InvokeReply> replied = promise->get_future();
  InvokeCall call{
      name, std::move(arguments), CallSource{app, "main", channels},
      ReplyChannel([promise](InvokeReply reply) { promise->set_value(std::move(reply)); })};
  if (!table.dispatch_invoke(std::move(call))) return session_refusal(command_not_found_text(name));
  try {
    return session_line(replied.get());
  } catch (const std::future_error&) {
    return session_refusal("Command " + name + " ended without a reply");
  }
}

}  // namespace

int run_command_session(std::istream& in, std::ostream& out, std::ostream& err,
                        const CommandInstaller& install) {
  runtime::Runtime runtime;
  CommandTable table(runtime);
  AppHandle app;
  for (const std::string& failure : install(table, app)) {
    err << refusal_for_terminal(failure) << '\n';
  }
  const auto channels = printing_channels(err);
  std::string text;
  while (std::getline(in, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    out << session_call(table, app, channels, text) << '\n' << std::flush;
  }
  runtime.shutdown();
  return kExitReply;
}

}  // namespace pelmor::commands
