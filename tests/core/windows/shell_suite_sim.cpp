// The shared shell suite on the headless shell of the simulated machine.
#include <memory>

#include "core/windows/sim/sim_machine.hpp"
#include "shell_suite.hpp"

namespace pelmor::windows::testing {

// Runs the ShellTest cases against a simulated machine that each factory call builds afresh; the
// shell pointer and the tray callback both keep that machine alive.
INSTANTIATE_TEST_SUITE_P(Sim, ShellTest,
                         ::testing::Values(ShellFactory{
                             "Sim",
                             [] {
                               auto sim = std::make_shared<sim::SimMachine>();
                               ShellUnderTest made;
                               // Aliasing pointer: it points at the machine's shell but shares
                               // ownership of the whole machine, so the shell stays valid while a
                               // test holds it.
                               made.shell = std::shared_ptr<Shell>(sim, &sim->shell());
                               made.choose_tray_item = [sim](std::string_view id) {
                                 sim->shell().choose_tray_item(id);
                               };
                               return made;
                             }}),
                         shell_factory_name);

}  // namespace pelmor::windows::testing
