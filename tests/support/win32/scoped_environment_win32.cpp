#include <cstdlib>

#include "support/scoped_environment.hpp"

namespace pelmor::testing {

std::optional<std::string> process_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// _putenv_s changes the C runtime's copy that std::getenv reads and the process block too.
void set_process_variable(const std::string& name, const std::optional<std::string>& value) {
  _putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace pelmor::testing
