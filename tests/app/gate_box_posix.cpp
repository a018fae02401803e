// A refused launch on the host, where the start-up error box is a line on standard error.
#include <gtest/gtest.h>

#include <string>

#include "app/entry.hpp"
#include "app/startup.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::app {
namespace {

TEST(StartGates, ARefusedLaunchShowsTheBoxAndExitsWithOne) {
  windows::sim::SimMachine sim;
  ProgramPlatform platform;
  platform.machine = &sim.machine();
  ::testing::internal::CaptureStderr();
  const int code = run({"pelmor.exe"}, platform);
  const std::string box = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(box.find("pelmor startup error: pelmor could not determine your Windows version"),
            std::string::npos)
      << box;
  EXPECT_TRUE(sim.single_instance().held().empty());  // the gates come before the mutex
}

}  // namespace
}  // namespace pelmor::app
