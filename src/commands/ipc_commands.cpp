#include "commands/ipc_commands.hpp"

#include <string>
#include <unordered_map>

namespace pelmor::commands {
namespace {

using IdMap = std::unordered_map<std::uint64_t, std::uint64_t>;

void retarget(json::TypeDescription& type, const IdMap& ids) {
  if (type.kind == json::TypeDescription::Kind::kReference) {
    if (const auto it = ids.find(type.reference.type_id); it != ids.end()) {
      type.reference.type_id = it->second;
    }
    for (auto& argument : type.reference.generics) retarget(argument.type, ids);
  }
  for (auto& item : type.items) retarget(item, ids);
}

void retarget(CommandSignature& signature, const IdMap& ids) {
  for (auto& argument : signature.arguments) retarget(argument.type, ids);
  retarget(signature.result.success, ids);
  retarget(signature.result.error, ids);
}

// A record that a row names by words only is a placeholder; when a registered command
// defined a record of that name, the row's references are pointed at that definition.
void resolve_placeholders(std::vector<CommandSignature>& signatures, json::TypeCatalog& catalog) {
  std::unordered_map<std::string, std::uint64_t> defined;
  for (const auto& definition : catalog.definitions()) {
    if (definition.shape != json::RecordDefinition::Shape::kPlaceholder) {
      defined.try_emplace(definition.name, definition.type_id);
    }
  }
  IdMap ids;
  for (const auto& definition : catalog.definitions()) {
    if (definition.shape != json::RecordDefinition::Shape::kPlaceholder) continue;
    if (const auto it = defined.find(definition.name); it != defined.end()) {
      ids.emplace(definition.type_id, it->second);
    }
  }
  if (ids.empty()) return;
  for (auto& signature : signatures) retarget(signature, ids);
  for (const auto& [placeholder, real] : ids) catalog.remove(placeholder);
}

}  // namespace

std::vector<CommandSignature> collect_ipc_commands(const CommandTable& table,
                                                   json::TypeCatalog& catalog) {
  std::vector<CommandSignature> signatures;
  signatures.reserve(kCommandCount);
  const auto rows = catalogue_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (const RegisteredCommand* command = table.registered(i)) {
      signatures.push_back(command->describer(*command, catalog));
      continue;
    }
    // Rows are constant data that the tests read in full, so they always parse.
    auto signature = describe_catalogue_row(rows[i], catalog);
    signature->documentation = std::string(detail::documentation_of(rows[i].name));
    signatures.push_back(std::move(*signature));
  }
  resolve_placeholders(signatures, catalog);
  return signatures;
}

RegistrationReport check_registrations(const CommandTable& table) {
  RegistrationReport report;
  const auto rows = catalogue_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RegisteredCommand* command = table.registered(i);
    if (!command) {
      report.unregistered.push_back(rows[i].name);
      continue;
    }
    json::TypeCatalog scratch;
    for (auto& difference : catalogue_differences(rows[i], command->describer(*command, scratch))) {
      report.differences.push_back(std::string(rows[i].name) + ": " + difference);
    }
  }
  return report;
}

}  // namespace pelmor::commands
