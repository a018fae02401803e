#include "tools/pelmorctl/cli.hpp"

namespace pelmor::tools::pelmorctl {

// The command dispatcher is not part of this build yet. When it is, this runs it in this process
// over `machine` and `options.data_dir`, and maps its outcome to the exit codes.
int run_invoke(const Invoke& invoke, const CliOptions&, CliMachine&, std::ostream&,
               std::ostream& err) {
  err << "pelmorctl: cannot invoke `" << invoke.name
      << "`: this build has no command dispatcher yet\n";
  return kExitRefused;
}

}  // namespace pelmor::tools::pelmorctl
