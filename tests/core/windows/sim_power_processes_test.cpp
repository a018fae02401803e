// The simulated power schemes and process priorities, with their image members.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

// Checks the simulated power schemes, process priorities and process table, both as loaded from a
// JSON image and through the interfaces that machine() returns. A test arranges or inspects state
// on the simulator's own objects and makes the calls under test on those interfaces, with faults
// injected to make single calls fail. The process table is read in layers: a walk records its
// entries and why it stopped, and a listing turns that stop into entries or an error text.
constexpr std::string_view kImage = R"({
  "processes": [{"exe": "game.exe", "session": 1, "pid": 900, "protected": false, "priority_class": 32768, "foreground_thread": 904}, {"exe": "System", "session": 0, "pid": 4, "protected": true}],
  "power_schemes": {
    "active": "{381B4222-F694-41F0-9685-FF5BB260DF2E}",
    "schemes": {
      "381b4222-f694-41f0-9685-ff5bb260df2e": "Balanced",
      "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C": "High performance"
    }
  }
})";

TEST(SimPowerSchemes, ImageRoundTripsInNormalForm) {
  auto sim = SimMachine::from_image(kImage);
  ASSERT_TRUE(sim) << sim.error();
  // Loading drops the braces and lowers the case, so the two spellings in the image name the same
  // scheme.
  EXPECT_EQ(sim->power_schemes().active_guid(), "381b4222-f694-41f0-9685-ff5bb260df2e");
  EXPECT_EQ(
      sim->power_schemes().schemes(),
      (std::vector<PowerScheme>{{"381b4222-f694-41f0-9685-ff5bb260df2e", "Balanced"},
                                {"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c", "High performance"}}));
  auto again = SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  // The dump need not equal the input, whose GUIDs are spelled differently, but dumping what was
  // loaded from a dump must give the same text.
  EXPECT_EQ(again->dump_image(), sim->dump_image());
  EXPECT_NE(
      sim->dump_image().find(
          R"({"exe": "game.exe", "session": 1, "pid": 900, "protected": false, "priority_class": 32768, "foreground_thread": 904})"),
      std::string::npos)
      << sim->dump_image();
  EXPECT_EQ(again->processes().priority_class_of(900), 0x8000u);
}

TEST(SimPowerSchemes, BadSectionsAreRefused) {
  // Each case pairs an image with a piece of its error, searched for as a substring. A member the
  // section does not know is refused, not ignored.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"power_schemes": []})", "\"power_schemes\": must be an object"},
      {R"({"power_schemes": {"active": 1}})", "`active` must be a string"},
      {R"({"power_schemes": {"schemes": {"balanced": "Balanced"}}})", "`balanced` is not a GUID"},
      {R"({"power_schemes": {"schemes": {"381b4222-f694-41f0-9685-ff5bb260df2e": 1}}})",
       "must be a string"},
      {R"({"power_schemes": {"current": ""}})", "unknown member `current`"},
      {R"({"processes": [{"exe": "a.exe", "priority_class": "high"}]})",
       "member `priority_class` has the wrong type"},
  };
  for (const auto& [image, error] : cases) {
    auto sim = SimMachine::from_image(image);
    ASSERT_FALSE(sim) << image;
    EXPECT_NE(sim.error().find(error), std::string::npos) << sim.error();
  }
}

TEST(SimPowerSchemes, ActivationNeedsAnInstalledSchemeAndFaultsFire) {
  auto sim = SimMachine::from_image(kImage);
  ASSERT_TRUE(sim);
  PowerSchemes& power = sim->machine().power_schemes();
  // Text that is no GUID at all gets the same not-found error as a scheme that is not installed.
  EXPECT_EQ(power.set_active("nonsense").error().win32_code(), kErrorFileNotFound);
  ASSERT_TRUE(power.set_active("8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C"));
  EXPECT_EQ(power.active(), "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
  // The refused attempt is not recorded, and the accepted one is recorded in normal form.
  EXPECT_EQ(sim->power_schemes().activations(),
            std::vector<std::string>{"8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"});
  // The three rules are armed together, and each waits for its own call.
  for (const char* call :
       {"power_schemes.list", "power_schemes.active", "power_schemes.set_active"}) {
    sim->fail_next(call, 120);
  }
  EXPECT_EQ(power.list().error().win32_code(), 120u);
  EXPECT_EQ(power.active().error().win32_code(), 120u);
  EXPECT_EQ(power.set_active("381b4222-f694-41f0-9685-ff5bb260df2e").error().win32_code(), 120u);
  // The refused activation left the earlier scheme in place. This call works again because its own
  // rule was spent two calls before.
  EXPECT_EQ(power.active(), "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
  SimMachine empty;
  EXPECT_EQ(empty.machine().power_schemes().active().error().win32_code(), kErrorFileNotFound);
}

TEST(SimProcesses, PriorityClassesNeedTheirRights) {
  auto sim = SimMachine::from_image(kImage);
  ASSERT_TRUE(sim);
  Processes& processes = sim->machine().processes();
  // The pair is the thread first and then the process, taken from foreground_thread and pid in the
  // image.
  EXPECT_EQ(processes.foreground_window_owner().value(), (WindowOwner{904, 900}));
  // The process is marked protected, so even the limited query right is denied.
  EXPECT_EQ(processes.open_process(4, kProcessQueryLimitedInformation).error().win32_code(),
            kErrorAccessDenied);
  // A handle carries only the right it was opened with: this one reads the priority class but
  // cannot set it, and set_only below is the reverse.
  auto query_only = processes.open_process(900, kProcessQueryLimitedInformation);
  ASSERT_TRUE(query_only);
  EXPECT_EQ(processes.priority_class(**query_only), 0x8000u);
  EXPECT_EQ(processes.set_priority_class(**query_only, 0x20).error().win32_code(),
            kErrorAccessDenied);
  auto set_only = processes.open_process(900, kProcessSetInformation);
  ASSERT_TRUE(set_only);
  EXPECT_EQ(processes.priority_class(**set_only).error().win32_code(), kErrorAccessDenied);
  // The handle has the right here, so the refusal is about the value: 0x21 is not an accepted
  // class, while 0x40 is.
  EXPECT_EQ(processes.set_priority_class(**set_only, 0x21).error().win32_code(),
            kErrorInvalidParameter);
  ASSERT_TRUE(processes.set_priority_class(**set_only, 0x40));
  // Read from the simulator's own table, because set_only may not query.
  EXPECT_EQ(sim->processes().priority_class_of(900), 0x40u);
  sim->fail_next("processes.foreground", 5);
  EXPECT_FALSE(processes.foreground_window_owner());
  ASSERT_TRUE(processes.terminate(900, 1));
  // With the owner gone the call succeeds with an empty value, unlike the injected failure above,
  // which is an error.
  EXPECT_EQ(processes.foreground_window_owner().value(), std::nullopt);
  // The open handle outlives the process, but setting a class through it now fails even with a
  // valid value.
  EXPECT_EQ(processes.set_priority_class(**set_only, 0x20).error().win32_code(),
            kErrorInvalidParameter);
}

TEST(SimProcesses, AWalkTellsItsThreeStopsApart) {
  SimMachine sim;
  Processes& processes = sim.machine().processes();
  // An empty table has no first entry: no error for the snapshot.
  ProcessWalk empty = processes.walk();
  // The walk reports the stop and its code as they are, and the snapshot turns this particular
  // code into an empty list.
  EXPECT_EQ(empty.stop, ProcessWalkStop::first_entry);
  EXPECT_EQ(empty.error->win32_code(), kErrorNoMoreFiles);
  EXPECT_EQ(processes.snapshot(), std::vector<ProcessEntry>{});

  sim.processes().add("a.exe", 1, false, 10);
  sim.processes().add("b.exe", 1, false, 11);
  sim.processes().add("c.exe", 2, false, 12);
  ProcessWalk whole = processes.walk();
  EXPECT_EQ(whole.stop, ProcessWalkStop::complete);
  EXPECT_EQ(whole.error, std::nullopt);
  EXPECT_EQ(whole.entries, processes.snapshot().value());
  ASSERT_EQ(whole.entries.size(), 3u);

  sim.fail_next("processes.snapshot", 8);
  ProcessWalk none = processes.walk();
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.stop, ProcessWalkStop::no_snapshot);
  EXPECT_EQ(none.error->win32_code(), 8u);

  sim.fail_next("processes.first_entry", 5);
  ProcessWalk first = processes.walk();
  // This is the same stop as for the empty table, so only the error code separates a failed read
  // from a table with no entries.
  EXPECT_EQ(first.stop, ProcessWalkStop::first_entry);
  EXPECT_TRUE(first.entries.empty());
  EXPECT_EQ(first.error->win32_code(), 5u);

  // The read that would give c.exe fails: a.exe and b.exe were read before it.
  sim.add_fault({.call = "processes.next_entry", .path = "c.exe", .code = 1, .times = 2});
  // The walk uses one of the rule's two failures. The other is still armed during the snapshot
  // below, so its success shows that it does not go through this call.
  ProcessWalk later = processes.walk();
  EXPECT_EQ(later.stop, ProcessWalkStop::next_entry);
  EXPECT_EQ(later.error->win32_code(), 1u);
  ASSERT_EQ(later.entries.size(), 2u);
  EXPECT_EQ(later.entries[1].exe_file, "b.exe");
  // The snapshot reads the whole table, as before.
  EXPECT_EQ(processes.snapshot()->size(), 3u);
}

// A listing names the call that stopped the walk; the text is chosen by the stop alone, so the
// Windows walk, which sets the same stops, reports the same.
TEST(ProcessListing, EachFailedCallIsReportedWithItsOwnText) {
  SimMachine sim;
  Processes& processes = sim.machine().processes();
  EXPECT_EQ(list_process_table(processes), std::vector<ProcessEntry>{});
  sim.processes().add("a.exe", 1, false, 10);
  sim.processes().add("b.exe", 1, false, 11);
  ASSERT_EQ(list_process_table(processes)->size(), 2u);

  struct Case {
    const char* name;
    FaultRule fault;
    std::optional<std::string> text;  // none: an empty listing
  };
  // Each rule has to be spent by its own listing. A snapshot rule that stayed armed would fail the
  // next case too, because the snapshot is taken before any entry is read.
  const Case cases[] = {
      {"no snapshot", {.call = "processes.snapshot", .path = "", .code = 8},
       "CreateToolhelp32Snapshot failed: " + sim_error(8).display()},
      {"no first entry", {.call = "processes.first_entry", .path = "", .code = 5}, std::nullopt},
      {"a later entry", {.call = "processes.next_entry", .path = "b.exe", .code = 31},
       "Process32NextW failed: " + sim_error(31).display()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.add_fault(c.fault);
    const auto listed = list_process_table(processes);
    if (c.text) {
      ASSERT_FALSE(listed.has_value());
      EXPECT_EQ(listed.error(), *c.text);
    } else {
      // A failed first read is listed like an empty table, so the caller sees no error.
      EXPECT_EQ(listed, std::vector<ProcessEntry>{});
    }
  }

  // Built by hand, because the listing above hides this stop, while the text function still names
  // the call for it. A default walk has no failure and so no text.
  ProcessWalk first;
  first.stop = ProcessWalkStop::first_entry;
  first.error = sim_error(5);
  EXPECT_EQ(process_walk_failure_text(first), "Process32FirstW failed: " + sim_error(5).display());
  EXPECT_EQ(process_walk_failure_text(ProcessWalk{}), std::nullopt);
}

}  // namespace
}  // namespace pelmor::windows::sim
