// The real ADLX loader under Wine, whose prefix has no AMD driver: amdadlx64.dll is not in
// System32, so the load fails with the loader's error 126, and the AMD runtime answers
// Unavailable with that text on every call.
#include <gtest/gtest.h>

#include <memory>

#include "core/windows/real_machine.hpp"
#include "features/graphics/amd_runtime.hpp"

namespace pelmor::graphics {
namespace {

TEST(AdlxOnTheRealMachine, WithoutTheLibraryTheRuntimeIsUnavailable) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  auto session = machine->adlx().initialize(windows::kAdlxFullVersion);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("amdadlx64.dll could not be loaded from System32: "))
      << session.error();
  EXPECT_TRUE(session.error().ends_with("(error 126)")) << session.error();

  AmdRuntimeManager manager(std::shared_ptr<windows::AdlxBackend>(machine, &machine->adlx()));
  for (int call = 0; call < 2; ++call) {
    auto result = manager.run_amd_adlx_runtime();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), AmdRuntimeError::Kind::kUnavailable);
    EXPECT_EQ(result.error().message(), "Failed to initialize ADLX: " + session.error());
    EXPECT_FALSE(manager.running());
  }
}

}  // namespace
}  // namespace pelmor::graphics
