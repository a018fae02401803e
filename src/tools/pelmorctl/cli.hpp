#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/dns_probes.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::tools::pelmorctl {

// Exit codes: a reply, a refusal (usage errors and the dispatcher's refusals), a command's own
// error.
inline constexpr int kExitReply = 0;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitCommandError = 3;

struct ShowHelp {
  friend bool operator==(const ShowHelp&, const ShowHelp&) = default;
};
struct MachineDump {
  friend bool operator==(const MachineDump&, const MachineDump&) = default;
};
struct Invoke {
  std::string name;
  std::string arguments = "{}";  // a JSON object
  friend bool operator==(const Invoke&, const Invoke&) = default;
};
// Many calls in one process, one JSON line each on standard input.
struct Session {
  friend bool operator==(const Session&, const Session&) = default;
};
using Action = std::variant<ShowHelp, MachineDump, Invoke, Session>;

struct CliOptions {
  std::optional<std::string> data_dir;
  std::optional<std::string> machine_file;
  Action action;
  // --feature-flags KEYS: run as a signed-in stand-in user whose flags enable exactly these
  // comma-separated keys; without it the run is signed out.
  std::optional<std::string> feature_flags;
  // --machine-out FILE: after an invoke, the simulated machine as an image, for the next run.
  std::optional<std::string> machine_out{};
  // --events: every event a command emits, one line each on standard error before the reply.
  bool events = false;
  // --keep-data-dir: a fresh data folder made for a run given no --data-dir stays after it.
  bool keep_data_dir = false;
  // --machine-variable NAME=VALUE, as often as needed: a variable of the simulated machine's own
  // part (where the program reads its service and update addresses), over the image's.
  std::vector<std::pair<std::string, std::string>> machine_variables{};
  friend bool operator==(const CliOptions&, const CliOptions&) = default;
};

// The arguments after the program name. Options may stand before, between or after the words of the
// command, as "--machine FILE" or "--machine=FILE"; "--" ends the options.
base::Result<CliOptions, std::string> parse_arguments(std::span<const std::string> args);

std::string help_text();

// The machine a run works on: the simulated one, or the real one of the Windows build.
struct CliMachine {
  std::unique_ptr<windows::sim::SimMachine> simulated;
  std::unique_ptr<windows::Machine> real;
  // The DNS probe transport: the real machine's sockets, or the simulated machine's scripted
  // resolvers.
  std::shared_ptr<windows::DatagramTransport> datagram_transport;

  windows::Machine& machine() { return simulated ? simulated->machine() : *real; }
};
using MachineOpener = std::function<base::Result<CliMachine, std::string>(const CliOptions&)>;

// The simulated machine, from the --machine image or empty. Both builds have it.
base::Result<CliMachine, std::string> open_simulated_machine(const CliOptions& options);
// The machine of this build: the simulated one on the host, the real one on Windows.
base::Result<CliMachine, std::string> open_platform_machine(const CliOptions& options);

// Runs one command line and returns the exit code; a session reads its calls from `in`.
int run(std::span<const std::string> args, std::istream& in, std::ostream& out,
        std::ostream& err, const MachineOpener& open_machine);
// The same, a session reading standard input.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const MachineOpener& open_machine);

// `invoke NAME 'JSON'`: prints the reply as one line and returns kExitReply, or prints the command
// error's JSON and returns kExitCommandError, or prints the dispatcher's refusal on `err` and
// returns kExitRefused.
int run_invoke(const Invoke& invoke, const CliOptions& options, CliMachine& machine,
               std::ostream& out, std::ostream& err);

// `session`: the whole program installed once over `machine`, then one reply line per line of
// `in` (see commands::run_command_session).
int run_session(const CliOptions& options, CliMachine& machine, std::istream& in,
                std::ostream& out, std::ostream& err);

}  // namespace pelmor::tools::pelmorctl
