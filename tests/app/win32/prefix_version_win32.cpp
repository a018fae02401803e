// The Windows version of the prefix the tests run in, which scripts/wine-prefix makes as it makes
// the prefix of scripts/run: the program reads it as a build its start-up accepts.
#include <gtest/gtest.h>

#include "app/startup.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/real_machine.hpp"

namespace pelmor::app {
namespace {

TEST(WinePrefixVersion, TheProgramReadsABuildItsVersionGateAccepts) {
  windows::Machine machine = windows::make_real_machine();
  auto build = core::read_windows_build_number(machine);
  ASSERT_TRUE(build) << build.error();
  ASSERT_TRUE(build->has_value()) << "CurrentBuildNumber is missing or not a number";
  EXPECT_GE(**build, kMinimumWindowsBuild);
  // The gates as the program runs them: none refuses on the version (or on the rights and the
  // apartment, which a prefix gives as it is).
  EXPECT_EQ(check_start_gates(machine), std::nullopt);
}

}  // namespace
}  // namespace pelmor::app
