// The program's events reach every window's web view through the shell.
#include "core/shell_events.hpp"

#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::core {
namespace {

TEST(ShellEventSinkTest, EmitsToEveryWindow) {
  windows::sim::SimMachine sim;
  // The simulated machine already has the window "main"; a second one shows that emit does not
  // stop at the first.
  ASSERT_TRUE(sim.shell().create_window({.label = "second", .title = "second"}));
  ShellEventSink sink(sim.shell());
  ASSERT_TRUE(sink.emit("cache-invalidation-event", R"({"version":"2"})"));
  for (const char* label : {"main", "second"}) {
    // Comparing the whole list also catches an event delivered twice to one window.
    EXPECT_EQ(sim.shell().recording_web_view(label)->events(),
              (std::vector<windows::RecordingWebView::Delivered>{
                  {"cache-invalidation-event", R"({"version":"2"})"}}))
        << label;
  }
}

}  // namespace
}  // namespace pelmor::core
