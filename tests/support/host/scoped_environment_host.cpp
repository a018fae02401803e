/*
 * Reads and writes process variables for ScopedEnvironment, keeping unset (nullopt) apart from
 * empty so that either can be restored.
 */
#include <cstdlib>

#include "support/scoped_environment.hpp"

namespace pelmor::testing {

std::optional<std::string> process_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied, since a later setenv may invalidate getenv's pointer.
  return std::string(value);
}

void set_process_variable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace pelmor::testing
