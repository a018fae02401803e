#pragma once

#include <source_location>
#include <string_view>

// Fatal errors: on any thread or task, the panic hook logs the error and the process ends by a
// fail-fast request, so no other thread goes on with state the failing one left half-changed.
namespace pelmor::app {

// The hook's two lines: ERROR "PANIC OCCURRED - Application crashed" (target "panic", fields
// `location` "file:line:column" and `message`), then "PANIC at {location}: {message}" on
// standard error. `message` empty stands for a payload that is no text: "Unknown panic payload".
void log_panic(std::string_view location, std::string_view message);

// Installs the hook: uncaught exceptions and the runtime's fatal errors go through it from now on.
void install_panic_hook();

// Logs through the hook and ends the process.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace pelmor::app
