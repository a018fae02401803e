#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/activation.hpp"
#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"

// One instance per session: the guard a launch passes before anything else starts, the hand-off
// of a later launch, and the running instance's listener on the activation pipe.
namespace pelmor::app {

// A connection that has not closed within this, or that sends more than this, is dropped.
inline constexpr std::chrono::milliseconds kActivationReadTimeout{2000};
inline constexpr std::size_t kActivationPayloadLimit = 262144;

// What the guard decided.
enum class InstanceDecision { kRun, kHandedOff, kHandOffFailed };

// The guard. kRun: this launch goes on (also when the mutex cannot be made). Otherwise the
// launch's payload was sent (kHandedOff: exit 0) or could not be (kHandOffFailed: the line
// "Failed to hand off activation to existing instance: {}" was written to `errors`; exit 1).
InstanceDecision acquire_single_instance(windows::Machine& machine,
                                         const std::vector<std::string>& args, std::FILE* errors);

ActivationPayload build_activation_payload(windows::Machine& machine,
                                           const std::vector<std::string>& args);

// Attempts until 3 s have passed since the first: "Timed out waiting for the existing instance to
// accept activation" after the last.
base::Result<void, core::AppError> send_activation_payload(windows::Machine& machine,
                                                           const ActivationPayload& payload);

// One pass of the server loop: listen, read, act. Returns after the connection is closed.
void serve_one_activation(const commands::AppHandle& app, windows::Machine& machine);
// The body of the "activation-listener" thread: passes for ever.
[[noreturn]] void run_activation_pipe_server(commands::AppHandle app);
// Starts the listener thread once per process, then applies the launch's own intent (not for an
// autostart launch, whose window is setup's decision).
base::Result<void, core::AppError> start_activation_listener(const commands::AppHandle& app);

}  // namespace pelmor::app
