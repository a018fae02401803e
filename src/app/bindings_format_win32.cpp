#include "app/bindings.hpp"

namespace pelmor::app {

// The program runs elevated: it starts no tool that the search path happens to name.
void run_bindings_formatter(const std::string&) {}

}  // namespace pelmor::app
