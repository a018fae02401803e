// Whether an AtlasOS playbook was applied, over seeded registries, and the command's answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/system/atlas/atlas.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"

namespace pelmor::system {
namespace {

using windows::RegistryRoot;

// Seeds playbook subkeys under this key in a simulated registry, runs the detection over them, and
// checks both the answer and the log lines it leaves. The detection is called directly for the
// matching rules, the early stop and the failures, and through a command table for the reply.
// Faults are added after seeding, so that they meet the scan and not the setup.
constexpr const char* kApplied = "SOFTWARE\\AME\\Playbooks\\Applied";

// A playbook subkey and its "Name" value (none: a subkey without one).
struct Playbook {
  std::string subkey;
  std::optional<windows::RegistryValue> name;
};

// Writing a value also creates the keys above it, so a seeded playbook brings the applied key with
// it. An empty list creates nothing. The assertions here end only this helper, not the test that
// called it.
void seed(windows::sim::SimMachine& sim, const std::vector<Playbook>& playbooks) {
  for (const Playbook& one : playbooks) {
    const std::string path = std::string(kApplied) + "\\" + one.subkey;
    if (one.name) {
      ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(),
                                                RegistryRoot::local_machine, path, "Name", *one.name));
    } else {
      ASSERT_TRUE(sim.machine().registry().create_key(RegistryRoot::local_machine, path));
    }
  }
}

TEST(AtlasDetection, OnlyAPlaybookNamedExactlyAtlasOsCounts) {
  struct Case {
    const char* name;
    bool applied_key;
    std::vector<Playbook> playbooks;
    bool found;
  };
  // The name must match in full: case, a trailing blank or a longer name rules it out. Plain and
  // expandable strings both count. A subkey whose name is a number or is absent is skipped, and
  // the scan goes on to the next one.
  const std::vector<Case> cases = {
      {"no AME key", false, {}, false},
      {"an empty applied key", true, {}, false},
      {"the playbook", true, {{"{A}", windows::RegSz{"AtlasOS"}}}, true},
      {"another letter case", true, {{"{A}", windows::RegSz{"atlasos"}}}, false},
      {"a trailing blank", true, {{"{A}", windows::RegSz{"AtlasOS "}}}, false},
      {"a longer name", true, {{"{A}", windows::RegSz{"AtlasOS Lite"}}}, false},
      {"the second of two", true,
       {{"{A}", windows::RegSz{"ReviOS"}}, {"{B}", windows::RegSz{"AtlasOS"}}}, true},
      {"a number before it is passed by", true,
       {{"{A}", windows::RegDword{1}}, {"{B}", windows::RegSz{"AtlasOS"}}}, true},
      {"a subkey without a name before it", true,
       {{"{A}", std::nullopt}, {"{B}", windows::RegSz{"AtlasOS"}}}, true},
      {"an expandable text", true, {{"{A}", windows::RegExpandSz{"AtlasOS"}}}, true},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // A new machine per row keeps one row's playbooks out of the next.
    windows::sim::SimMachine sim;
    // Needed for the row with an empty applied key, since seeding no playbooks would leave the key
    // absent.
    if (one.applied_key) {
      ASSERT_TRUE(sim.machine().registry().create_key(RegistryRoot::local_machine, kApplied));
    }
    seed(sim, one.playbooks);
    // Starts after seeding, so the counts below cover the scan alone.
    log::testing::CaptureOutput capture;
    EXPECT_EQ(check_atlas_os_registry(sim.machine()), one.found);
    // Absent keys and unusable names are ordinary here and must not warn; a missing applied key
    // leaves only a debug line.
    EXPECT_EQ(capture.count(log::Level::warn), 0u);
    EXPECT_EQ(capture.find(log::Level::debug, "Failed to open AtlasOS registry key").size(),
              one.applied_key ? 0u : 1u);
    EXPECT_EQ(capture.find(log::Level::debug, "AtlasOS detected in registry").size(),
              one.found ? 1u : 0u);
  }
}

TEST(AtlasDetection, TheScanStopsAtTheMatch) {
  windows::sim::SimMachine sim;
  seed(sim, {{"{A}", windows::RegSz{"AtlasOS"}}, {"{B}", windows::RegSz{"Other"}}});
  const std::string later = std::string("HKLM\\") + kApplied + "\\{B}";
  // The final 1 limits the fault to one use. Had the scan opened {B}, it would have spent the
  // fault and the open at the end would succeed; its failure shows that the scan stopped at {A}.
  sim.add_fault({"registry.open_key", later, 5, 1});
  EXPECT_TRUE(check_atlas_os_registry(sim.machine()));
  // The rule is still unspent: the later subkey was never opened.
  EXPECT_FALSE(sim.machine().registry().open_key(RegistryRoot::local_machine,
                                                 std::string(kApplied) + "\\{B}"));
}

TEST(AtlasDetection, FailuresMeanNotInstalled) {
  {
    windows::sim::SimMachine sim;
    seed(sim, {{"{A}", windows::RegSz{"AtlasOS"}}});
    // The match is present, but listing the subkeys fails, so the answer is false and a warning
    // carries the error, with code 5 shown as 0x80070005.
    sim.fail_next("registry.subkey_names", 5);
    log::testing::CaptureOutput capture;
    EXPECT_FALSE(check_atlas_os_registry(sim.machine()));
    const auto warnings = capture.find(log::Level::warn, "Error enumerating AtlasOS registry subkeys");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].field_text("error")->find("0x80070005"), std::string::npos);
  }
  {
    windows::sim::SimMachine sim;
    seed(sim, {{"{A}", windows::RegSz{"AtlasOS"}}});
    // Failing to open the key is logged at debug level with the same message as a missing key,
    // unlike the listing failure above.
    sim.fail_next("registry.open_key", 5);
    log::testing::CaptureOutput capture;
    EXPECT_FALSE(check_atlas_os_registry(sim.machine()));
    EXPECT_EQ(capture.find(log::Level::debug, "Failed to open AtlasOS registry key").size(), 1u);
  }
}

TEST(AtlasDetection, TheCommandAnswersTrueOrFalse) {
  // Declared before the table, which is built on it, so it is destroyed after the table.
  runtime::Runtime runtime;
  commands::CommandTable table{runtime};
  commands::AppHandle app;
  windows::sim::SimMachine sim;
  pelmor::testing::manage_machine(app, sim.machine());
  commands::Registrar commands(table);
  add_atlas_detection(commands);
  // Collecting the failures uses up the registrar, so this comes after the last command is added.
  ASSERT_TRUE(std::move(commands).failures().empty());
  // The front end's arguments are not read.
  EXPECT_EQ(pelmor::testing::call_command(table, app, "is_atlas_os_installed", R"({"x":1})").body,
            "false");
  // The same table answered false a moment ago; seeding now and getting true shows that the
  // registry is read at the time of the call.
  seed(sim, {{"{A}", windows::RegSz{"AtlasOS"}}});
  const commands::InvokeReply reply =
      pelmor::testing::call_command(table, app, "is_atlas_os_installed", "{}");
  EXPECT_EQ(reply.status, commands::ReplyStatus::kOk);
  EXPECT_EQ(reply.body, "true");
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::system
