#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/catalogue.hpp"
#include "core/base/result.hpp"
#include "core/json/type_description.hpp"

namespace pelmor::commands {

// The typed description of one command, from which the front end's bindings are generated.
// Dispatching never consults it.

struct CommandArgument {
  std::string name;  // the declared parameter name (snake_case, a leading underscore kept)
  json::TypeDescription type;
};

struct CommandResult {
  enum class Form : std::uint8_t {
    kAbsent,    // the command declares no reply (the front end receives null)
    kValue,     // a value; the command cannot fail
    kFallible,  // a success value or an error record
  };

  Form form = Form::kAbsent;
  json::TypeDescription success;  // kValue and kFallible
  json::TypeDescription error;    // kFallible
};

struct Deprecation {
  std::optional<std::string> since;
  std::string note;
};

struct CommandSignature {
  std::string name;
  bool asynchronous = true;
  std::vector<CommandArgument> arguments;  // only what the front end sends, in order
  CommandResult result;
  std::string documentation;
  std::optional<Deprecation> deprecation;
};

// The same description under the name the catalogue's readers know it by.
using CommandDescriptor = CommandSignature;

// Type words, the notation of the catalogue table: "bool", "optional list of string",
// "map of string to i32", "Page<InstalledSoftware>", "channel of MetricStreamEvent",
// "any JSON value", "nothing" (the unit type).
std::string type_words(const json::TypeDescription& type);

// Reads type words back. Named records become references by name, with an identifier
// derived from the name, and are entered into `catalog` as placeholders: only their owners
// know their definitions. Fails with a message naming the words that do not parse.
base::Result<json::TypeDescription, std::string> parse_type_words(std::string_view words,
                                                                  json::TypeCatalog& catalog);

// The description of a command as the catalogue row gives it: for a command whose handler
// is not registered, so the bindings still offer every command. Rows are constant data, so
// this cannot fail for them (the tests read every row).
base::Result<CommandSignature, std::string> describe_catalogue_row(const CatalogueRow& row,
                                                                   json::TypeCatalog& catalog);

}  // namespace pelmor::commands
