#pragma once

namespace pelmor::app {
// Runs the program and returns its exit code.
int run();
}  // namespace pelmor::app
