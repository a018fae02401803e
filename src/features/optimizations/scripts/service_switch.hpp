#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "features/optimizations/scripts/script_context.hpp"

namespace pelmor::optimizations::scripts {

// How long a tweak waits for a service to reach the state it asked for.
inline constexpr std::chrono::seconds kServiceSwitchTimeout{15};

// Which step of a service switch failed, and its display text.
struct ServiceSwitchFailure {
  bool opening = false;  // false: the start or the stop
  std::string error;
};

// Starts the service (or stops it) and waits up to 15 seconds for it, on a handle opened with just
// the rights that needs. A service that already runs (is stopped) is left alone.
std::optional<ServiceSwitchFailure> switch_service(ScriptContext& context, std::string_view name,
                                                   bool start);

}  // namespace pelmor::optimizations::scripts
