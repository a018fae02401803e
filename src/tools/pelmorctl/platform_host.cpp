// The host build works on the simulated machine.
#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {

base::Result<CliMachine, std::string> open_platform_machine(const CliOptions& options) {
  return open_simulated_machine(options);
}

}  // namespace pelmor::tools::pelmorctl
