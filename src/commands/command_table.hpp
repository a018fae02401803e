#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/catalogue.hpp"
#include "commands/detail/command_handler.hpp"
#include "commands/detail/command_traits.hpp"
#include "commands/invoke.hpp"
#include "commands/registered_command.hpp"
#include "commands/signature.hpp"
#include "core/base/result.hpp"
#include "core/json/type_description.hpp"

namespace pelmor::commands {

// The dispatcher's table: one slot per catalogue row, filled by the features as they
// register their commands during start-up. Registration happens on one thread before the
// first call; afterwards the table is only read and may be dispatched from any thread.
//
// A command body is a function or a lambda with a const call operator. Its parameters are
// the JSON arguments (any type with a json::Codec; std::optional ones may be left out) and
// what the shell supplies: AppHandle, CallingWindow, State<T> (a managed state object). It
// returns:
//   base::Result<T, E>  a fallible command (T = void replies null on success);
//   T                   a command that cannot fail;
//   void                a command without a reply (null);
// or any of those wrapped in asio::awaitable<...> for a body that awaits. Commands that run
// on the calling thread take a plain body; commands run as tasks take either kind. The table
// keeps the body (and a lambda's captures) for as long as any of its calls runs.
//
//   auto registered = table.register_command(
//       "has_permission", {"app", "permission"},
//       [](AppHandle app, std::string permission)
//           -> asio::awaitable<base::Result<bool, core::DomainError>> {
//         co_return co_await permissions_of(app).contains(permission);
//       });
//   if (!registered) PELMOR_LOG_ERROR(target, "{}", registered.error());
class CommandTable {
 public:
  // Tasks of asynchronous commands run on `runtime`, which must outlive every call.
  explicit CommandTable(runtime::Runtime& runtime) : runtime_(&runtime) {}

  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Registers `body` as the handler of the catalogue's command `name`. `parameter_names`
  // are the body's parameter names in declaration order, shell-supplied ones included.
  // Refused, with a text saying why, for a name that is not in the catalogue, a second
  // registration, or a body whose arguments or reply differ from the catalogue row.
  template <class Body>
  base::Result<void, std::string> register_command(
      std::string_view name, std::initializer_list<std::string_view> parameter_names, Body body,
      std::source_location where = std::source_location::current());

  // Hands the call to its command's handler and answers true; the handler has then replied
  // (commands run on the calling thread) or spawned the task that will. Answers false, and
  // releases the call unanswered, when no registered command has exactly this name: the
  // shell then rejects the call with "Command <name> not found".
  bool dispatch_invoke(InvokeCall call) const;

  // The registered command at a catalogue index, or null.
  const RegisteredCommand* registered(std::size_t index) const { return slots_.at(index).get(); }
  const RegisteredCommand* registered(std::string_view name) const;
  std::size_t registered_count() const;

  runtime::Runtime& runtime() const { return *runtime_; }

 private:
  base::Result<void, std::string> install(std::shared_ptr<RegisteredCommand> command);

  runtime::Runtime* runtime_;
  std::array<std::shared_ptr<const RegisteredCommand>, kCommandCount> slots_{};
  // The records the installed commands' signatures named, each described once for the whole
  // table: a signature holds only references to them, so the check of the next command against
  // its catalogue row reads the same words without describing the shared error types again.
  json::TypeCatalog described_;
};

// The text the shell rejects an unhandled call with.
std::string command_not_found_text(std::string_view name);

// The differences between a command's signature and its catalogue row, one text each;
// empty when they agree on the name, the argument names, wire keys and types, and the reply.
std::vector<std::string> catalogue_differences(const CatalogueRow& row,
                                               const CommandSignature& signature);

// Builds the signature of one registered command: the parameter names are walked with the
// parameter types, shell-supplied ones are dropped with their names, a missing trailing name
// drops its parameter, and the reply is described unless `no_result` is set (records enter
// `catalog` in this order: arguments, success, error).
template <class Body>
CommandSignature describe_command_signature(bool asynchronous, std::string_view name,
                                            json::TypeCatalog& catalog,
                                            std::span<const std::string> parameter_names,
                                            std::string_view documentation,
                                            std::optional<Deprecation> deprecation, bool no_result);

// ---- Implementation ------------------------------------------------------------------------

template <class Body>
CommandSignature describe_command_signature(bool asynchronous, std::string_view name,
                                            json::TypeCatalog& catalog,
                                            std::span<const std::string> parameter_names,
                                            std::string_view documentation,
                                            std::optional<Deprecation> deprecation,
                                            bool no_result) {
  using Traits = detail::BodyTraits<Body>;
  CommandSignature signature;
  signature.name = std::string(name);
  signature.asynchronous = asynchronous;
  signature.arguments =
      detail::describe_arguments<typename Traits::Params>(parameter_names, catalog);
  if (!no_result) signature.result = detail::describe_result<typename Traits::Reply>(catalog);
  signature.documentation = std::string(documentation);
  signature.deprecation = std::move(deprecation);
  return signature;
}

namespace detail {

template <class Body>
CommandSignature describe_registered(const RegisteredCommand& self, json::TypeCatalog& catalog) {
  using Reply = typename BodyTraits<Body>::Reply;
  return describe_command_signature<Body>(
      self.row->mode == DeclaredMode::kAsync, self.row->name, catalog, self.parameter_names,
      self.documentation, std::nullopt, reply_kind<Reply>() == ResultKind::kNoValue);
}

template <class Body>
void handle_registered(const std::shared_ptr<const RegisteredCommand>& self, InvokeCall call) {
  handle_call<Body>(self, std::static_pointer_cast<const Body>(self->body), std::move(call));
}

std::string_view documentation_of(std::string_view name);

}  // namespace detail

template <class Body>
base::Result<void, std::string> CommandTable::register_command(
    std::string_view name, std::initializer_list<std::string_view> parameter_names, Body body,
    std::source_location where) {
  using Traits = detail::BodyTraits<Body>;
  const CatalogueRow* row = find_row(name);
  if (!row) {
    return base::Unexpected<std::string>("cannot register `" + std::string(name) +
                                         "`: it is not in the command catalogue");
  }
  if (parameter_names.size() > Traits::kParameterCount) {
    return base::Unexpected<std::string>("cannot register `" + std::string(name) +
                                         "`: more parameter names than parameters");
  }
  auto command = std::make_shared<RegisteredCommand>();
  command->index = *find_command(name);
  command->row = row;
  for (const std::string_view parameter : parameter_names) {
    command->parameter_names.emplace_back(parameter);
  }
  command->wire_keys = detail::wire_keys<typename Traits::Params>(command->parameter_names);
  command->where = where;
  command->line = static_cast<std::uint32_t>(where.line());
  command->async_body = Traits::kAsync;
  command->body = std::make_shared<const Body>(std::move(body));
  command->handler = &detail::handle_registered<Body>;
  command->describer = &detail::describe_registered<Body>;
  command->runtime = runtime_;
  command->documentation = detail::documentation_of(name);
  return install(std::move(command));
}

}  // namespace pelmor::commands
