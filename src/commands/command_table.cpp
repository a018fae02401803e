#include "commands/command_table.hpp"

#include <algorithm>

#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::commands {
namespace {

std::string argument_text(std::string_view name, std::string_view type) {
  return fmt::format("`{}: {}`", name, type);
}

std::string reply_text(ResultKind kind, std::string_view success, std::string_view error) {
  switch (kind) {
    case ResultKind::kNoValue:
      return "no declared reply";
    case ResultKind::kValue:
      return fmt::format("`{}` (cannot fail)", success);
    case ResultKind::kFallible:
      return fmt::format("`{}` or the error `{}`", success, error);
  }
  return {};
}

ResultKind kind_of(const CommandResult& result) {
  switch (result.form) {
    case CommandResult::Form::kAbsent:
      return ResultKind::kNoValue;
    case CommandResult::Form::kValue:
      return ResultKind::kValue;
    case CommandResult::Form::kFallible:
      return ResultKind::kFallible;
  }
  return ResultKind::kNoValue;
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

std::vector<std::string> catalogue_differences(const CatalogueRow& row,
                                               const CommandSignature& signature) {
  std::vector<std::string> differences;
  if (signature.name != row.name) {
    differences.push_back(
        fmt::format("the name is `{}`, the catalogue's `{}`", signature.name, row.name));
  }
  const auto expected = row_arguments(row);
  const auto& declared = signature.arguments;
  if (expected.size() != declared.size()) {
    differences.push_back(fmt::format("{} arguments declared, {} in the catalogue", declared.size(),
                                      expected.size()));
  }
  for (std::size_t i = 0; i < std::min(expected.size(), declared.size()); ++i) {
    const std::string words = type_words(declared[i].type);
    if (declared[i].name == expected[i].declared_name && words == expected[i].type) continue;
    differences.push_back(fmt::format(
        "argument {} is {} (key `{}`), the catalogue's {} (key `{}`)", i + 1,
        argument_text(declared[i].name, words), camel_case_key(declared[i].name),
        argument_text(expected[i].declared_name, expected[i].type), expected[i].wire_key));
  }
  const ResultKind kind = kind_of(signature.result);
  const std::string success = kind == ResultKind::kNoValue ? std::string(kNoValueWord)
                                                           : type_words(signature.result.success);
  const std::string error =
      kind == ResultKind::kFallible ? type_words(signature.result.error) : std::string();
  const std::string_view row_success = row.success;
  if (kind != result_kind(row) || success != row_success || error != row.error) {
    differences.push_back(fmt::format("the reply is {}, the catalogue's {}",
                                      reply_text(kind, success, error),
                                      reply_text(result_kind(row), row.success, row.error)));
  }
  return differences;
}

base::Result<void, std::string> CommandTable::install(std::shared_ptr<RegisteredCommand> command) {
  const CatalogueRow& row = *command->row;
  const auto refuse = [&](std::string why) {
    return base::Unexpected<std::string>(fmt::format("cannot register `{}`: {}", row.name, why));
  };
  if (slots_[command->index]) return refuse("it is registered already");
  if (command->async_body && runs_at_once(row.handling)) {
    return refuse("it runs on the calling thread, so its body cannot await");
  }
  const auto differences = catalogue_differences(row, command->describer(*command, described_));
  if (!differences.empty()) {
    std::string why = differences.front();
    for (std::size_t i = 1; i < differences.size(); ++i) why += "; " + differences[i];
    return refuse(std::move(why));
  }
  slots_[command->index] = std::move(command);
  return {};
}

bool CommandTable::dispatch_invoke(InvokeCall call) const {
  const auto index = find_command(call.command);
  if (!index) return false;
  const auto& command = slots_[*index];
  if (!command) {
    // Known to the catalogue but not built into this program: handled like an unknown name,
    // so the front end learns it the same way.
    PELMOR_LOG_WARN(detail::kTarget, "Command {} has no handler in this build",
                    catalogue_rows()[*index].name);
    return false;
  }
  command->handler(command, std::move(call));
  return true;
}

const RegisteredCommand* CommandTable::registered(std::string_view name) const {
  const auto index = find_command(name);
  return index ? slots_[*index].get() : nullptr;
}

std::size_t CommandTable::registered_count() const {
  return static_cast<std::size_t>(std::count_if(slots_.begin(), slots_.end(),
                                                [](const auto& slot) { return slot != nullptr; }));
}

}  // namespace pelmor::commands
