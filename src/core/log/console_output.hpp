#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/output.hpp"
#include "core/log/text_format.hpp"

namespace pelmor::log {

// Reads one environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// Colour codes are on unless NO_COLOR is set to a non-empty value (set but empty still
// means colour).
bool console_colour(const EnvironmentLookup& lookup = process_environment);

// Receives each finished line; the console's is a write to standard output.
using LineWriter = std::function<void(std::string_view line)>;

// Writes the bytes to standard output as they are (UTF-8) and flushes, so that nothing
// logged is held back when the process dies.
void write_to_stdout(std::string_view line);

struct ConsoleOptions {
  bool colour = true;
  bool thread = false;
  // Secret-looking fields are shown as "[Filtered]" (see is_sensitive_field).
  bool filter_sensitive = true;
  LineWriter writer = write_to_stdout;
};

// The console output: one text line per event (see format_event). Lines from different
// threads never interleave.
std::shared_ptr<Output> make_console_output(ConsoleOptions options = {});

}  // namespace pelmor::log
