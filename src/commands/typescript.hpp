#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/signature.hpp"
#include "core/json/type_description.hpp"

// Our own generator of the front end's typed bindings: one TypeScript module with a function per
// command, the typed events, and a declaration of every named record.
namespace pelmor::commands {

struct BindingsEvent {
  std::string name;               // the wire name, "startup-progress-event"
  json::TypeDescription payload;  // a reference to the payload record, or the unit type
  // The event's key in the typed map; empty: the payload record's name in lower camel case.
  std::string key;
};

struct BindingsOptions {
  // The first lines of the file, before the generator's own notice.
  std::vector<std::string> header = {"// @ts-nocheck"};
  // Where the shell library lives for the import of `invoke` and `Channel`.
  std::string shell_module = "@tauri-apps/api/core";
  std::string event_module = "@tauri-apps/api/event";
};

// The TypeScript text of one type: 64- and 128-bit and pointer-sized integers are "bigint".
std::string typescript_type(const json::TypeDescription& type);

// The kebab case of a record name: "OAuthCallbackEvent" gives "o-auth-callback-event".
std::string kebab_case(std::string_view name);
// The lower camel case of a snake_case or PascalCase name: "get_build_info" gives "getBuildInfo",
// "StartupProgressEvent" gives "startupProgressEvent".
std::string lower_camel_case(std::string_view name);

// The whole module.
std::string render_typescript_bindings(const std::vector<CommandSignature>& commands,
                                       const std::vector<BindingsEvent>& events,
                                       const json::TypeCatalog& catalog,
                                       const BindingsOptions& options);

}  // namespace pelmor::commands
