#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/system/tool_runner.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/services.hpp"

// What every tweak script runs against, and the two shapes of its functions.
namespace pelmor::optimizations::scripts {

// The machine, how a system tool's name becomes the path it starts from, how the service waits
// read time, and how long a job on the "windows-sta" worker may take to answer; nothing else.
struct ScriptContext {
  windows::Machine& machine;
  core::ToolResolver resolve_tool;
  windows::ServiceWaitClock service_wait{};
  // A Task Scheduler that hangs must not hold the tweak list or the apply lock for ever.
  std::chrono::milliseconds sta_reply_limit{std::chrono::seconds(30)};
};

// A context on `machine` whose tools come from its System folder and whose waits use the clock of
// the system.
ScriptContext script_context(windows::Machine& machine);

// A script reports failure as one plain text: the display text of what went wrong.
using ApplyResult = base::Result<void, std::string>;
using DetectResult = base::Result<bool, std::string>;
using ApplyFunction = ApplyResult (*)(ScriptContext&, bool);
using DetectFunction = DetectResult (*)(ScriptContext&);

// The predefined roots as the handle values the scripts name them by.
inline constexpr std::uint64_t kHklm = windows::kHkeyLocalMachine;
inline constexpr std::uint64_t kHkcu = windows::kHkeyCurrentUser;

// The reads of a detect, each as the display text of its failure. A missing key or value is
// nothing.
base::Result<std::optional<std::uint32_t>, std::string> read_dword(ScriptContext& context,
                                                                   std::uint64_t hive,
                                                                   std::string_view path,
                                                                   std::string_view name);
// A REG_SZ, or a REG_EXPAND_SZ with its variables expanded.
base::Result<std::optional<std::string>, std::string> read_string(ScriptContext& context,
                                                                  std::uint64_t hive,
                                                                  std::string_view path,
                                                                  std::string_view name);
// The same DWORD read with any failure read as nothing, for the values a detect lets pass.
std::optional<std::uint32_t> read_dword_or_absent(ScriptContext& context, std::uint64_t hive,
                                                  std::string_view path, std::string_view name);

// A detect that is true when one DWORD reads as `wanted`; a failed read is its failure.
DetectResult dword_equals(ScriptContext& context, std::uint64_t hive, std::string_view path,
                          std::string_view name, std::uint32_t wanted);

// The data of a value that the tweak's "on" direction deletes and its "off" direction writes.
inline std::optional<std::uint32_t> off_value(bool on, std::uint32_t data) {
  return on ? std::nullopt : std::optional<std::uint32_t>(data);
}

// Whether a read value is present and equal to `wanted`, or absent or equal to it.
inline bool is(const std::optional<std::uint32_t>& value, std::uint32_t wanted) {
  return value && *value == wanted;
}
inline bool absent_or(const std::optional<std::uint32_t>& value, std::uint32_t wanted) {
  return !value || *value == wanted;
}

}  // namespace pelmor::optimizations::scripts
