// The Windows build works on the real machine.
#include "core/windows/dns_probes.hpp"
#include "core/windows/real_machine.hpp"
#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {

// Fills only the real side of CliMachine: simulated stays null, so machine() falls through to
// *real.
base::Result<CliMachine, std::string> open_platform_machine(const CliOptions& options) {
  // Options that act only on the simulated machine are refused with a message instead of being
  // ignored, and before the real machine is made.
  if (options.machine_file) {
    return base::Unexpected(
        std::string("--machine seeds the simulated machine; this build works on the real one"));
  }
  if (!options.machine_variables.empty()) {
    return base::Unexpected(std::string(
        "--machine-variable sets the simulated machine's variables; this build works on the "
        "real one, whose own variables an administrator sets"));
  }
  CliMachine machine;
  machine.real = std::make_unique<windows::Machine>(windows::make_real_machine());
  machine.datagram_transport = windows::make_socket_datagram_transport();
  return machine;
}

}  // namespace pelmor::tools::pelmorctl
