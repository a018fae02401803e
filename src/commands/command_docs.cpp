#include <string_view>

#include "commands/catalogue.hpp"
#include "commands/command_table.hpp"

namespace pelmor::commands::detail {
namespace {

struct CommandDoc {
  std::string_view name;
  std::string_view text;
};

constexpr CommandDoc kDocs[] = {
#include "commands/command_docs.inc"
};

}  // namespace

std::string_view documentation_of(std::string_view name) {
  for (const CommandDoc& doc : kDocs) {
    if (doc.name == name) return doc.text;
  }
  return {};
}

}  // namespace pelmor::commands::detail
