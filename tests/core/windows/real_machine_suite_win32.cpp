// The shared behavioural suite on the real machine (Windows build only, so under Wine).
#include "core/windows/real_machine.hpp"
#include "machine_suite.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::testing {

INSTANTIATE_TEST_SUITE_P(Real, MachineTest,
                         ::testing::Values(MachineFactory{
                             "Real", [] { return std::make_shared<Machine>(make_real_machine()); },
                             pelmor::checkout::built_program("pelmor_stand_in_tool.exe")}),
                         factory_name);

}  // namespace pelmor::windows::testing
