// The host program as a user starts it: over the default machine image, with the headless shell
// printing every event and quitting when standard input ends; and its bindings mode, whose file
// the TypeScript compiler checks strictly against the front end's shell library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/http/testing/loopback_server.hpp"
#include "core/json/parse.hpp"
#include "support/temp_folder.hpp"

namespace {

using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

struct ChildRun {
  int code = -1;
  std::string out, err;
};

// Runs `command` through the shell in `folder`, standard input closed.
ChildRun run_in(const std::filesystem::path& folder, const std::string& command) {
  const std::string line = "cd '" + folder.string() + "' && " + command + " </dev/null >'" +
                           (folder / "out.txt").string() + "' 2>'" +
                           (folder / "err.txt").string() + "'";
  const int status = std::system(line.c_str());
  ChildRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_text(folder / "out.txt");
  run.err = read_text(folder / "err.txt");
  return run;
}

TEST(PelmorProgram, StartsOnTheDefaultImageAndQuitsWhenInputEnds) {
  TempFolder work;
  const std::filesystem::path data = work / "data";
  // A benign emergency policy and no update, so the start neither retries nor installs.
  using pelmor::http::testing::LoopbackServer;
  using pelmor::http::testing::ScriptedResponse;
  auto updates = LoopbackServer::start().value();
  updates->route("/windows/emergency.json",
                 ScriptedResponse::text(200, R"({"minimumVersion":"0.0.1","forceInstall":false})"));
  updates->route("/windows/latest/exe.json", ScriptedResponse::text(204, ""));
  const ChildRun run = run_in(
      work.path(), "PELMOR_UPDATE_ORIGIN='" + updates->url("") + "' PELMOR_SIM_MACHINE='" +
                       PELMOR_SOURCE_DIR "/tests/machines/default.json' PELMOR_SIM_DATA_DIR='" +
                       data.string() + "' '" PELMOR_PROGRAM "'");
  ASSERT_EQ(run.code, 0) << run.err;

  // Every line of standard output that starts as an event is one {"event","payload"} object.
  std::vector<std::string> progress;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"event\":")) continue;
    auto value = pelmor::json::parse_value(line);
    ASSERT_TRUE(value) << line;
    ASSERT_TRUE(value->is_object()) << line;
    ASSERT_EQ(value->size(), 2u) << line;
    const auto& name = value->at("event");
    ASSERT_TRUE(name.is_string()) << line;
    if (name.get<std::string>() == "startup-progress-event") {
      const auto& payload = value->at("payload");
      progress.push_back(payload.at("phase").get<std::string>() + ":" +
                         payload.at("status").get<std::string>());
    }
  }
  ASSERT_GE(progress.size(), 3u) << run.out;
  EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + 3),
            (std::vector<std::string>{"contextReady:completed", "emergencyUpdate:started",
                                      "emergencyUpdate:completed"}));

  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  // The start was recorded for rollback detection.
  EXPECT_TRUE(std::filesystem::exists(data / "runtime/startup-health.json"));
  ASSERT_GE(updates->request_count(), 1u);
  EXPECT_EQ(updates->requests().at(0).target, "/windows/emergency.json");
  const std::string settings = read_text(data / "config/app/user_settings.dat");
  auto stored = pelmor::json::parse_value(settings);
  ASSERT_TRUE(stored) << settings;
  const auto& general = stored->at("general");
  EXPECT_TRUE(general.at("autostart").get<bool>());
  EXPECT_TRUE(general.at("minimize_to_tray").get<bool>());
}

TEST(PelmorProgram, BindingsCompileStrictlyAgainstTheShellLibrary) {
  const std::filesystem::path tsc = PELMOR_SOURCE_DIR "/node_modules/.bin/tsc";
  ASSERT_TRUE(std::filesystem::exists(tsc)) << "scripts/setup installs TypeScript with npm ci";
  TempFolder root;
  std::filesystem::create_directories(root / "app");
  std::filesystem::create_directories(root / "src/lib");
  // No image: the empty machine would refuse every other launch at its gates.
  const ChildRun exported = run_in(root / "app", "'" PELMOR_PROGRAM "' --generate-bindings");
  ASSERT_EQ(exported.code, 0) << exported.err;
  std::string bindings = read_text(root / "src/lib/bindings.ts");
  ASSERT_TRUE(bindings.starts_with("// @ts-nocheck\n"));
  write_text(root / "src/lib/bindings.ts", bindings.substr(bindings.find('\n') + 1));
  // The shell library is the front end's own: the bindings' import of "./shell" reaches its source.
  write_text(root / "src/lib/shell.ts",
             "export * from \"" PELMOR_SOURCE_DIR "/frontend/pelmor\";\n");
  write_text(root / "src/lib/use.ts", R"(import { commands, events, type StartupProgressEvent } from "./bindings";

export async function use(): Promise<string> {
  const unlisten = await events.startupProgressEvent.listen((event) => {
    const phase: string = event.payload.phase;
    const detail: string | null = event.payload.detail;
    console.log(phase, detail);
  });
  unlisten();
  const general = await commands.getGeneralSettings();
  if (general.status === "ok") {
    const autostart: boolean = general.data.autostart;
    return String(autostart);
  }
  const progress: StartupProgressEvent = { phase: "completed", status: "completed", detail: null };
  return progress.status;
}
)");
  const ChildRun compiled = run_in(root / "src/lib",
                              "'" + tsc.string() +
                                  "' --strict --noEmit --target es2022 --module es2022 "
                                  "--moduleResolution bundler --lib es2022,dom bindings.ts use.ts");
  EXPECT_EQ(compiled.code, 0) << compiled.out << compiled.err;
}

}  // namespace
