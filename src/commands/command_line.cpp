#include "commands/command_line.hpp"

#include <future>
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
      std::string(name), std::move(*arguments), CallSource{app, "main"},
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

}  // namespace pelmor::commands
