#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelmor::log {

// From the most verbose to silence. An event has one of trace..error; `off` only appears in
// filters, where it lets nothing through.
enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF": the names shown in log lines.
std::string_view level_name(Level level) noexcept;

// Reads "trace", "debug", "info", "warn", "error" or "off" in any letter case.
std::optional<Level> parse_level(std::string_view text) noexcept;

}  // namespace pelmor::log
