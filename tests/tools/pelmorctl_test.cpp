#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "context/booster_history.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"
#include "tools/pelmorctl/cli.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::tools::pelmorctl {
namespace {

const std::string kPelmorctlDefaultImage = pelmor::checkout::default_image_path();

struct ParseCase {
  std::vector<std::string> args;
  CliOptions expected;
};

TEST(ParseArguments, AcceptsOptionsAnywhere) {
  const ParseCase cases[] = {
      {{"machine", "dump"}, {std::nullopt, std::nullopt, MachineDump{}, std::nullopt}},
      {{"--machine", "m.json", "machine", "dump"}, {std::nullopt, "m.json", MachineDump{}, std::nullopt}},
      {{"machine", "--machine=m.json", "dump", "--data-dir", "D"}, {"D", "m.json", MachineDump{}, std::nullopt}},
      {{"invoke", "get_settings"}, {std::nullopt, std::nullopt, Invoke{"get_settings", "{}"}, std::nullopt}},
      {{"invoke", "scan", R"({"categories":["a b"]})", "--data-dir", "/tmp/d"},
       {"/tmp/d", std::nullopt, Invoke{"scan", R"({"categories":["a b"]})"}, std::nullopt}},
      {{"--", "invoke", "x", "--not-an-option"},
       {std::nullopt, std::nullopt, Invoke{"x", "--not-an-option"}, std::nullopt}},
      {{"--help"}, {std::nullopt, std::nullopt, ShowHelp{}, std::nullopt}},
      {{"machine", "-h", "--bogus"}, {std::nullopt, std::nullopt, ShowHelp{}, std::nullopt}},
      {{"help"}, {std::nullopt, std::nullopt, ShowHelp{}, std::nullopt}},
      {{"invoke", "x", "--feature-flags", "booster,booster_services"},
       {std::nullopt, std::nullopt, Invoke{"x", "{}"}, "booster,booster_services"}},
      {{"session", "--feature-flags=cleaner"}, {std::nullopt, std::nullopt, Session{}, "cleaner"}},
      {{"invoke", "x", "--events"},
       {std::nullopt, std::nullopt, Invoke{"x", "{}"}, std::nullopt, std::nullopt, true}},
      {{"--machine-variable", "A=http://x=y", "session", "--machine-variable=B="},
       {std::nullopt, std::nullopt, Session{}, std::nullopt, std::nullopt, false, false,
        {{"A", "http://x=y"}, {"B", ""}}}},
  };
  for (const ParseCase& c : cases) {
    auto parsed = parse_arguments(c.args);
    ASSERT_TRUE(parsed) << c.args[0] << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.args[0];
  }
}

struct RefusedCase {
  std::vector<std::string> args;
  const char* error_part;
};

TEST(ParseArguments, RefusesWhatItCannotRun) {
  const RefusedCase cases[] = {
      {{}, "no command given"},
      {{"machine"}, "usage: pelmorctl machine dump"},
      {{"machine", "dump", "extra"}, "usage: pelmorctl machine dump"},
      {{"invoke"}, "usage: pelmorctl invoke"},
      {{"invoke", "a", "{}", "more"}, "usage: pelmorctl invoke"},
      {{"launch"}, "unknown command `launch`"},
      {{"session", "now"}, "usage: pelmorctl session"},
      {{"--verbose", "machine", "dump"}, "unknown option --verbose"},
      {{"machine", "dump", "--machine"}, "--machine needs a value"},
      {{"--machine=", "machine", "dump"}, "--machine needs a value"},
      {{"--machine", "a", "--machine", "b", "machine", "dump"}, "--machine given twice"},
      {{"--feature-flags=a", "--feature-flags=b", "invoke", "x"}, "--feature-flags given twice"},
      {{"invoke", "x", "--feature-flags"}, "--feature-flags needs a value"},
      {{"invoke", "x", "--machine-variable"}, "--machine-variable needs NAME=VALUE"},
      {{"invoke", "x", "--machine-variable", "NOVALUE"}, "--machine-variable needs NAME=VALUE"},
      {{"invoke", "x", "--machine-variable=", "y"}, "--machine-variable needs NAME=VALUE"},
      {{"invoke", "x", "--machine-variable", "=v"}, "--machine-variable needs NAME=VALUE"},
  };
  for (const RefusedCase& c : cases) {
    auto parsed = parse_arguments(c.args);
    ASSERT_FALSE(parsed) << ::testing::PrintToString(c.args);
    EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
  }
}

TEST(FeatureFlags, TheStandInUserEnablesExactlyTheKeysGiven) {
  EXPECT_EQ(parse_feature_flag_keys("booster,booster_services"),
            (std::vector<std::string>{"booster", "booster_services"}));
  EXPECT_EQ(parse_feature_flag_keys(",booster,,"), std::vector<std::string>{"booster"});
  // "all" is every key the program knows; inside a list it is no key of its own.
  const std::vector<std::string> all = parse_feature_flag_keys("all");
  EXPECT_EQ(all.size(), 24u);
  EXPECT_EQ(all.front(), "booster");
  EXPECT_EQ(all.back(), "your_pc_windows_fixer");
  EXPECT_EQ(parse_feature_flag_keys("all,booster"), (std::vector<std::string>{"all", "booster"}));
  // The help names every key.
  const std::string help = help_text();
  for (const std::string& key : all) EXPECT_NE(help.find(" " + key), std::string::npos) << key;

  struct Case {
    std::optional<std::vector<std::string>> flags;
    std::vector<std::string> keys;
    std::optional<core::AppError> refusal;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"booster"}, core::AppError::operation("Not authenticated")},
      {std::vector<std::string>{"booster", "booster_services"}, {"booster", "booster_services"},
       std::nullopt},
      // Keys that are no flag keys enable nothing.
      {std::vector<std::string>{"booster", "booster_services", "not_a_flag"},
       {"booster", "booster_task_scheduler", "not_a_flag"},
       core::AppError::feature_unavailable("This feature is not enabled in this beta release yet.",
                                           "feature_unavailable", {"booster_task_scheduler", "not_a_flag"})},
  };
  for (const Case& c : cases) {
    runtime::Runtime runtime;
    commands::CommandTable table(runtime);
    commands::AppHandle app;
    windows::sim::SimMachine machine;
    CommandLineSetup setup;
    setup.machine = &machine.machine();
    setup.feature_flags = c.flags;
    EXPECT_TRUE(install_command_line_run(table, app, setup).empty());
    auto answer = runtime::block_on(runtime, context::require_feature_flag(app, c.keys));
    if (c.refusal) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), *c.refusal);
    } else {
      EXPECT_TRUE(answer);
    }
    runtime.shutdown();
  }
}

struct CliRun {
  int code;
  std::string out;
  std::string err;
};

CliRun run_cli(std::vector<std::string> args,
               const MachineOpener& opener = open_simulated_machine) {
  std::ostringstream out;
  std::ostringstream err;
  int code = run(args, out, err, opener);
  pelmor::commands::remove_fresh_data_folder(err.str());
  return {code, out.str(), err.str()};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Run, MachineDumpPrintsTheImageBack) {
  CliRun dumped = run_cli({"--machine", kPelmorctlDefaultImage, "machine", "dump"});
  EXPECT_EQ(dumped.code, kExitReply) << dumped.err;
  EXPECT_EQ(dumped.out, read_file(kPelmorctlDefaultImage));
  EXPECT_EQ(dumped.err, "");
}

TEST(Run, MachineVariablesGoToTheMachinesOwnPartOverTheImage) {
  const pelmor::testing::TempFolder folder;
  const std::string path = (folder / "pelmorctl_machine_variables.json").string();
  std::ofstream(path, std::ios::binary)
      << R"({"machine_environment": {"PELMOR_T_A": "image", "PELMOR_T_B": "kept"}})";
  CliRun dumped = run_cli({"--machine", path, "--machine-variable", "PELMOR_T_A=given",
                           "--machine-variable=PELMOR_T_C=new", "machine", "dump"});
  ASSERT_EQ(dumped.code, kExitReply) << dumped.err;
  auto image = windows::sim::SimMachine::from_image(dumped.out);
  ASSERT_TRUE(image) << image.error();
  auto& environment = image->environment();
  EXPECT_EQ(environment.machine_get("PELMOR_T_A").value(), std::optional<std::string>("given"));
  EXPECT_EQ(environment.machine_get("PELMOR_T_B").value(), std::optional<std::string>("kept"));
  EXPECT_EQ(environment.machine_get("PELMOR_T_C").value(), std::optional<std::string>("new"));
  // Nothing of it reaches the process environment.
  EXPECT_EQ(environment.get("PELMOR_T_A").value(), std::nullopt);
}

TEST(Run, MachineDumpOfNoImageIsAnEmptyMachine) {
  CliRun dumped = run_cli({"machine", "dump"});
  EXPECT_EQ(dumped.code, kExitReply);
  EXPECT_EQ(dumped.out, windows::sim::SimMachine().dump_image());
}

TEST(Run, DumpedImageLoadsAgain) {
  std::string image =
      R"({"registry": {"HKCU\\Software\\T": {"v": {"type": "REG_DWORD", "data": 5}}}})";
  auto loaded = windows::sim::SimMachine::from_image(image);
  ASSERT_TRUE(loaded);
  const pelmor::testing::TempFolder folder;
  const std::string path = (folder / "pelmorctl_round_trip.json").string();
  std::ofstream(path, std::ios::binary) << loaded->dump_image();
  CliRun dumped = run_cli({"machine", "dump", "--machine", path});
  EXPECT_EQ(dumped.code, kExitReply) << dumped.err;
  EXPECT_EQ(dumped.out, loaded->dump_image());
}

TEST(Run, BadImageIsRefused) {
  const pelmor::testing::TempFolder folder;
  const std::string path = (folder / "pelmorctl_bad.json").string();
  std::ofstream(path, std::ios::binary) << R"({"registry": {"HKXX": {}}})";
  CliRun refused = run_cli({"--machine", path, "machine", "dump"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("Unknown registry root `HKXX`"), std::string::npos) << refused.err;
  CliRun missing = run_cli({"--machine", "/nonexistent.json", "machine", "dump"});
  EXPECT_EQ(missing.code, kExitRefused);
  EXPECT_NE(missing.err.find("/nonexistent.json"), std::string::npos);
}

TEST(Run, UsageErrorsExitTwoWithAHint) {
  CliRun refused = run_cli({"frobnicate"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err.find("pelmorctl --help"), std::string::npos);
}

TEST(Run, HelpNamesTheCommandsAndExitCodes) {
  CliRun help = run_cli({"--help"});
  EXPECT_EQ(help.code, kExitReply);
  for (const char* part : {"machine dump", "invoke NAME", "--machine FILE", "--data-dir DIR",
                           "0 reply", "3 the command's error", "2 refused", "real machine"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
}

TEST(Run, MachineDumpNeedsTheSimulatedMachine) {
  MachineOpener real_only = [](const CliOptions&) -> base::Result<CliMachine, std::string> {
    auto sim = open_simulated_machine(CliOptions{});
    // Stands in for the real machine: a machine without the simulation's handle.
    CliMachine machine;
    // Its facilities are taken over, so the list of facilities is not repeated here.
    if (!sim) return base::Unexpected(sim.error());
    machine.real = std::make_unique<windows::Machine>(std::move(sim->simulated->machine()));
    return machine;
  };
  CliRun refused = run_cli({"machine", "dump"}, real_only);
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_NE(refused.err.find("simulated machine"), std::string::npos);
}

TEST(Run, InvokeOfAnUnknownCommandIsRefused) {
  CliRun refused = run_cli({"invoke", "no_such_command", "{}"});
  EXPECT_EQ(refused.code, kExitRefused);
  EXPECT_EQ(refused.out, "");
  EXPECT_NE(refused.err, "");
}

}  // namespace
}  // namespace pelmor::tools::pelmorctl
