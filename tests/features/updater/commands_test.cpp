// The six updater commands through the real dispatcher: the program's installation offline, and
// the updater over a loopback update service with a simulated machine to install on.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/command_line.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/updater/updater.hpp"
#include "fixture.hpp"
#include "support/scoped_environment.hpp"
#include "tools/pelmorctl/setup.hpp"

namespace pelmor::updater {
namespace {

struct Reply {
  int exit_code = -1;
  std::string out;
  std::string err;
};

Reply invoke_with(std::string_view name, const commands::CommandInstaller& install) {
  std::ostringstream out;
  std::ostringstream err;
  Reply reply;
  reply.exit_code = commands::invoke_from_command_line(name, "{}", out, err, install);
  reply.out = out.str();
  reply.err = err.str();
  return reply;
}

// The whole program as pelmorctl installs it, with every client loopback-only.
Reply invoke_program(std::string_view name) {
  const pelmor::testing::ScopedEnvironment offline("PELMOR_LOOPBACK_ONLY", std::string("1"));
  tools::pelmorctl::CommandLineSetup setup;
  return invoke_with(name, [&setup](auto& table, auto& app) {
    return tools::pelmorctl::install_command_line_run(table, app, setup);
  });
}

TEST(UpdaterCommands, TheProgramAnswersOffline) {
  EXPECT_EQ(invoke_program("get_update_status").out,
            "{\"update_available\":false,\"update_info\":null,\"download_status\":\"idle\"}\n");
  const Reply emergency = invoke_program("get_emergency_update_status");
  EXPECT_EQ(emergency.exit_code, 0);
  EXPECT_NE(emergency.out.find(R"("state":"unknown")"), std::string::npos) << emergency.out;
  const Reply snapshot = invoke_program("get_updater_snapshot");
  EXPECT_EQ(snapshot.out.substr(0, 73),
            R"({"updateStatus":{"update_available":false,"update_info":null,"download_st)");
  EXPECT_EQ(invoke_program("clear_pending_update").out, "null\n");

  const Reply check = invoke_program("check_for_updates");
  EXPECT_EQ(check.exit_code, commands::kExitCommandError);
  EXPECT_NE(check.out.find(R"({"domain":"App","error":{"type":"Operation","message":{"message":"Failed to check for updates: )"),
            std::string::npos)
      << check.out;
  const Reply install = invoke_program("download_and_install_update");
  EXPECT_EQ(install.exit_code, commands::kExitCommandError);
  EXPECT_NE(install.out.find(R"("message":{"message":"Failed to check for updates: )"), std::string::npos)
      << install.out;
}

struct CommandsOverService : testing::UpdaterFixture {
  // One process's worth of calls on one managed state, as a session runs them.
  std::vector<std::string> session(const std::vector<std::string>& names) {
    std::string input;
    for (const auto& name : names) input += R"({"command":")" + name + "\"}\n";
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    commands::run_command_session(in, out, err, [this](auto& table, auto& app) {
      app.state().manage(std::shared_ptr<windows::Machine>(&sim.machine(), [](windows::Machine*) {}));
      UpdaterConfig config;
      config.endpoints = {server->url(std::string(testing::kDescriptionPath))};
      config.public_key = key.setting();
      config.current_version = "1.0.0";
      return install_updater(table, app, std::move(config));
    });
    std::vector<std::string> lines;
    std::istringstream replies(out.str());
    for (std::string line; std::getline(replies, line);) lines.push_back(line);
    return lines;
  }
  void SetUp() override {
    UpdaterFixture::SetUp();
    sim.known_folders().set(windows::KnownFolder::program_files, "C:\\Program Files");
    sim.known_folders().set(windows::KnownFolder::system, "C:\\Windows\\System32");
    ASSERT_TRUE(sim.files().put("C:\\Program Files", windows::sim::SimFileInfo::folder()));
  }
  windows::sim::SimMachine sim;
};

TEST_F(CommandsOverService, CheckThenInstallStartsThePackageFromItsOwnFolder) {
  offer("1.1.0", "MZ the new program");
  const auto replies = session({"check_for_updates", "get_update_status",
                                "download_and_install_update", "get_update_status"});
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_EQ(replies[0],
            R"({"status":"ok","reply":{"available":true,"version":"1.1.0","current_version":"1.0.0",)"
            R"("body":"Fixes","date":"2024-05-01 10:00:00.0 +00:00:00"}})");
  EXPECT_NE(replies[1].find(R"("update_available":true)"), std::string::npos) << replies[1];
  EXPECT_EQ(replies[2], R"({"status":"ok","reply":null})");
  EXPECT_EQ(replies[3],
            R"({"status":"ok","reply":{"update_available":false,"update_info":null,"download_status":"idle"}})");
  const auto starts = sim.installer_launch().launches();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].program.ends_with("\\pelmor-setup.exe")) << starts[0].program;
  // What was started is the verified package, byte for byte.
  const auto written = sim.files().stat(starts[0].program);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->content, "MZ the new program");
  EXPECT_NE(starts[0].program.find("\\pelmor\\updates\\update-"), std::string::npos)
      << starts[0].program;
  EXPECT_TRUE(sim.child_processes().starts().empty());
  // The shell was asked to end with code 0 once the installer ran: its loop ends at once.
  EXPECT_EQ(sim.shell().run(), 0);
  EXPECT_EQ(requests_to(testing::kDescriptionPath), 1u);
}

TEST_F(CommandsOverService, AnUpdateFolderThatIsALinkIsRefused) {
  ASSERT_TRUE(sim.files().put("C:\\Program Files\\pelmor\\updates",
                              windows::sim::SimFileInfo::junction_to("C:\\Users\\Public")));
  offer("1.1.0", "MZ the new program");
  const auto replies = session({"download_and_install_update"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_NE(replies[0].find("is not a plain folder"), std::string::npos) << replies[0];
  EXPECT_TRUE(sim.installer_launch().launches().empty());
}

TEST_F(CommandsOverService, AnMsiGoesThroughMsiexecAndOtherBytesAreRefused) {
  std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 compound file";
  offer("1.1.0", msi, "setup.msi");
  auto replies = session({"download_and_install_update"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], R"({"status":"ok","reply":null})");
  auto starts = sim.installer_launch().launches();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, "C:\\Windows\\System32\\msiexec.exe");
  ASSERT_EQ(starts[0].arguments.size(), 3u);
  EXPECT_EQ(starts[0].arguments[0], "/i");
  EXPECT_TRUE(starts[0].arguments[1].ends_with("\\pelmor-setup.msi"));
  EXPECT_EQ(starts[0].arguments[2], "/passive");

  sim.installer_launch().clear_launches();
  offer("1.2.0", "#!/bin/sh signed but not an installer");
  replies = session({"download_and_install_update", "get_update_status"});
  EXPECT_EQ(replies.at(0),
            R"({"status":"error","reply":{"domain":"App","error":{"type":"Operation","message":)"
            R"({"message":"Failed to download and install update: The package is neither an )"
            R"(executable nor an MSI package"}}}})");
  EXPECT_NE(replies.at(1).find(R"("download_status":"idle")"), std::string::npos);
  EXPECT_TRUE(sim.installer_launch().launches().empty());
}

}  // namespace
}  // namespace pelmor::updater
