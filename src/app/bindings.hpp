#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/signature.hpp"
#include "commands/typescript.hpp"
#include "core/base/result.hpp"
#include "core/json/type_description.hpp"

// The IPC interface as one description: every command of the catalogue, the typed events and
// every named record they use. The bindings mode writes it out for the front end.
namespace pelmor::app {

inline constexpr std::string_view kBindingsPath = "../src/lib/bindings.ts";

struct IpcRegistry {
  std::vector<commands::CommandSignature> commands;
  std::vector<commands::BindingsEvent> events;  // in name order
  json::TypeCatalog types;
};

// The commands of `table` (in catalogue order) and the 13 typed events. Payload records whose
// owners are not in this build are opaque placeholders.
IpcRegistry build_ipc_registry(const commands::CommandTable& table);

// The events' wire names in registration order.
std::vector<std::string> registered_event_names();

// The registry of the whole program as TypeScript.
std::string render_program_bindings();

// Writes render_program_bindings() to `path`; the host build then runs "prettier --write" on it
// (its absence or failure ignored). Error: the file's text.
base::Result<void, std::string> export_typed_bindings(const std::string& path);

// The host build runs "prettier --write path" and waits; the elevated Windows build runs no tool
// found on the search path and does nothing.
void run_bindings_formatter(const std::string& path);

}  // namespace pelmor::app
