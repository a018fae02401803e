#pragma once

#include <functional>
#include <source_location>
#include <string>

namespace pelmor::runtime {

// A programming error after which the process must not go on: an exception that escaped a
// spawned task, or a call that would deadlock. `where` is the spawn call of the failed task (or
// the misused call); `message` is one line that names it.
struct FatalError {
  std::source_location where;
  std::string message;
};

// Receives every fatal error of a runtime, on the thread where it happened. The program's
// handler logs and ends the process; a test's handler may record the error and return, and the
// runtime then goes on (the failed task counts as ended with TaskEnd::kFailed).
using FatalHandler = std::function<void(const FatalError&)>;

// Writes the error to stderr and aborts the process.
[[noreturn]] void default_fatal_handler(const FatalError& error);

}  // namespace pelmor::runtime
