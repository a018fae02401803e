#pragma once

#include <string>
#include <vector>

#include "app/startup.hpp"

namespace pelmor::app {
// Runs the program over `platform` and returns its exit code. `args` holds the program path
// first, then the arguments.
int run(const std::vector<std::string>& args, ProgramPlatform& platform);
}  // namespace pelmor::app
