#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "commands/catalogue.hpp"
#include "commands/invoke.hpp"
#include "commands/signature.hpp"
#include "core/json/type_description.hpp"

namespace pelmor::runtime {
class Runtime;
}

namespace pelmor::commands {

// One command with its handler, as the feature that builds it registered it.
struct RegisteredCommand {
  using Handler = void (*)(const std::shared_ptr<const RegisteredCommand>& self, InvokeCall call);
  using Describer = CommandSignature (*)(const RegisteredCommand& self, json::TypeCatalog& catalog);

  std::size_t index = 0;  // in the catalogue
  const CatalogueRow* row = nullptr;
  // Every declared parameter name, shell-supplied ones included, in declaration order.
  std::vector<std::string> parameter_names;
  // Per parameter: its key in the argument object, or empty for one the shell supplies.
  std::vector<std::string> wire_keys;
  // Where the command was registered: its line is recorded by the request span, and a task
  // whose body escapes with an exception is reported at this place.
  std::source_location where;
  std::uint32_t line = 0;
  bool async_body = false;
  std::shared_ptr<const void> body;
  Handler handler = nullptr;
  Describer describer = nullptr;
  runtime::Runtime* runtime = nullptr;
  // The documentation text of the bindings.
  std::string_view documentation;
};

}  // namespace pelmor::commands
