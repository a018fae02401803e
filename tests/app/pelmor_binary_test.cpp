// The host program as a user starts it: over the default machine image against the service
// double, with the headless shell printing every event and quitting when standard input ends;
// and its bindings mode, whose file the TypeScript compiler checks strictly against the front
// end's shell library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/http/testing/loopback_server.hpp"
#include "core/json/parse.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"
#include "tools/service_double/service_double.hpp"

namespace {

using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// Polls `done` (at most `limit`) until it holds.
template <typename Done>
bool wait_until(Done done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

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

// The program started through the shell in `folder` with standard input a pipe the caller
// holds; standard output and error go to out.txt and err.txt.
class RunningChild {
 public:
  RunningChild(const std::filesystem::path& folder, const std::string& command)
      : folder_(folder) {
    const std::string line = "cd '" + folder.string() + "' && " + command + " >'" +
                             (folder / "out.txt").string() + "' 2>'" +
                             (folder / "err.txt").string() + "'";
    input_ = popen(line.c_str(), "w");
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() { (void)finish(); }

  bool started() const { return input_ != nullptr; }
  std::string out() const { return read_text(folder_ / "out.txt"); }
  // Waits (at most `limit`) until standard output holds `text`.
  bool wait_for_output(std::string_view text, std::chrono::seconds limit) const {
    return wait_until([&] { return out().find(text) != std::string::npos; }, limit);
  }
  // Ends standard input and waits for the program: its run.
  ChildRun finish() {
    ChildRun run;
    if (input_ == nullptr) return run;
    const int status = pclose(input_);
    input_ = nullptr;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_text(folder_ / "out.txt");
    run.err = read_text(folder_ / "err.txt");
    return run;
  }

 private:
  std::filesystem::path folder_;
  FILE* input_ = nullptr;
};

// Whether `texts` appear in `log` in this order (other lines may come between them).
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    const std::size_t found = log.find(text, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing, or out of order: " << text;
    }
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

TEST(PelmorProgram, StartsOnTheDefaultImageAndQuitsWhenInputEnds) {
  TempFolder work;
  const std::filesystem::path data = work / "data";
  // The account, analytics and update services: the double. A benign emergency policy and no
  // update, so the start neither retries nor installs.
  auto service = pelmor::service_double::ServiceDouble::start().value();
  service->set_emergency_policy(R"({"minimumVersion":"0.0.1","forceInstall":false})");
  service->serve_file("/windows/latest/exe.json",
                      pelmor::http::testing::ScriptedResponse::text(204, ""));
  const std::string key = "phc_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG";
  service->set_flags_project_key(key);
  const std::string origin = service->origin();
  // The addresses are the machine's own variables, as an administrator sets them. The user's
  // environment names a server of its own for each, which must hear nothing.
  auto image = pelmor::json::parse_value(read_text(pelmor::checkout::default_image_path()));
  ASSERT_TRUE(image && image->is_object());
  (*image)["machine_environment"] = pelmor::json::Value::object();
  for (const char* name :
       {"PELMOR_SERVICE_ORIGIN", "PELMOR_UPDATE_ORIGIN", "PELMOR_ANALYTICS_ORIGIN"}) {
    (*image)["machine_environment"][name] = origin;
  }
  // Two the configuration refuses: no crash reports, and the emergency policy from the update
  // origin.
  (*image)["machine_environment"]["PELMOR_SENTRY_DSN"] = "http://key@errors.example.com/1";
  (*image)["machine_environment"]["PELMOR_EMERGENCY_UPDATE_URL"] = "ftp://updates.example.com/e";
  (*image)["machine_environment"]["PELMOR_ANALYTICS_PROJECT_KEY"] = key;
  write_text(work / "machine.json", image->dump());
  auto planted = pelmor::http::testing::LoopbackServer::start().value();
  const std::string elsewhere = planted->url("");
  std::string user_addresses;
  for (const char* name :
       {"PELMOR_SERVICE_ORIGIN", "PELMOR_UPDATE_ORIGIN", "PELMOR_ANALYTICS_ORIGIN"}) {
    user_addresses += std::string(name) + "='" + elsewhere + "' ";
  }
  user_addresses += "PELMOR_EMERGENCY_UPDATE_URL='" + elsewhere + "/windows/emergency.json' ";
  user_addresses += "PELMOR_SENTRY_DSN='https://key@127.0.0.1:" + std::to_string(planted->port()) +
                    "/1' PELMOR_ENABLE_SENTRY=1 ";
  RunningChild child(
      work.path(),
      user_addresses +
          "PELMOR_ANALYTICS_PROJECT_KEY='phc_userKeyTheProgramNeverTakes0123456789abcdef"
          "' PELMOR_LOG_LEVEL=debug PELMOR_FILE_LOGGING=1 PELMOR_FILE_LOG_LEVEL=debug "
          "PELMOR_SIM_MACHINE='" +
          (work / "machine.json").string() + "' PELMOR_SIM_DATA_DIR='" + data.string() + "' '" +
          pelmor::checkout::built_program("pelmor") + "'");
  ASSERT_TRUE(child.started());
  // Standard input stays open until the start-up has ended, then its end quits the program. The
  // start-up ends with its success marker, written just after the final event.
  EXPECT_TRUE(child.wait_for_output(R"("phase":"completed")", std::chrono::seconds(60)))
      << child.out();
  const std::filesystem::path health_file = data / "runtime/startup-health.json";
  const auto succeeded = [&] {
    if (!std::filesystem::exists(health_file)) return false;
    auto recorded = pelmor::json::parse_value(read_text(health_file));
    return recorded && recorded->is_object() && recorded->contains("last_success_at") &&
           recorded->at("last_success_at").is_number();
  };
  EXPECT_TRUE(wait_until(succeeded, std::chrono::seconds(60)));
  const ChildRun run = child.finish();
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
  // Every row started and completed, and the final event says the whole start did.
  for (const char* phase : {"cacheInvalidation", "authService", "updater"}) {
    for (const char* status : {":started", ":completed"}) {
      EXPECT_EQ(std::count(progress.begin(), progress.end(), std::string(phase) + status), 1)
          << phase << status << "\n" << run.out;
    }
  }
  EXPECT_EQ(progress.back(), "completed:completed") << run.out;

  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  // The start was recorded for rollback detection, and its success once every row had ended.
  EXPECT_TRUE(std::filesystem::exists(data / "runtime/startup-health.json"));
  const std::string health = read_text(data / "runtime/startup-health.json");
  auto recorded = pelmor::json::parse_value(health);
  ASSERT_TRUE(recorded && recorded->is_object()) << health;
  EXPECT_TRUE(recorded->contains("last_success_at") && recorded->at("last_success_at").is_number())
      << health;
  const std::string settings = read_text(data / "config/app/user_settings.dat");
  auto stored = pelmor::json::parse_value(settings);
  ASSERT_TRUE(stored) << settings;
  const auto& general = stored->at("general");
  EXPECT_TRUE(general.at("autostart").get<bool>());
  EXPECT_TRUE(general.at("minimize_to_tray").get<bool>());

  // The console and the file log, both at debug: every start-up hook installed (the console has
  // the lines from before the file was attached); the account row and the updater row each in
  // their order.
  const std::string log = read_text(data / "logs/pelmor.log");
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.find(" DEBUG "), std::string::npos);
  EXPECT_NE((run.out + run.err).find("DEBUG"), std::string::npos) << run.out << run.err;
  for (const std::string& text : {log, run.out, run.err}) {
    EXPECT_EQ(text.find("Start-up hook not installed; skipped"), std::string::npos) << text;
  }
  EXPECT_TRUE(in_order(log, {"AuthService created successfully",
                             "AuthService initialized successfully - cached state loaded",
                             "No authenticated desktop session restored on startup",
                             "FeatureFlagsService created successfully"}))
      << log;
  EXPECT_TRUE(in_order(log, {"Initializing updater - checking for updates on startup...",
                             "No updates available on startup (current version: ",
                             "Updater initialized successfully"}))
      << log;
  EXPECT_EQ(log.find("Failed to initialize authentication services"), std::string::npos) << log;

  // The services asked, all at the double.
  std::vector<std::string> targets;
  for (const auto& request : service->requests()) targets.push_back(request.target);
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.at(0), "/windows/emergency.json");
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/windows/latest/exe.json"), targets.end())
      << ::testing::PrintToString(targets);
  // None at the user's addresses, each of which the start named once, as it named the user's key.
  EXPECT_EQ(planted->request_count(), 0u);
  for (const char* name :
       {"PELMOR_SERVICE_ORIGIN", "PELMOR_UPDATE_ORIGIN", "PELMOR_ANALYTICS_ORIGIN",
        "PELMOR_EMERGENCY_UPDATE_URL", "PELMOR_SENTRY_DSN", "PELMOR_ANALYTICS_PROJECT_KEY"}) {
    const std::string warning = std::string("Ignoring ") + name + " from the user's environment";
    const std::string console = run.out + run.err;
    std::size_t count = 0;
    for (std::size_t at = console.find(warning); at != std::string::npos;
         at = console.find(warning, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << name << "\n" << console;
  }
  // The configuration is read once for the whole start: each of its lines once.
  const std::string console = run.out + run.err;
  for (const char* line :
       {"Release build: skipping backend_config.json and using compiled defaults.",
        "Sentry enabled but no DSN provided; disabling observability.",
        "Ignoring PELMOR_SENTRY_DSN: only https addresses are accepted.",
        "Ignoring PELMOR_EMERGENCY_UPDATE_URL: only https addresses, or http to a loopback host, "
        "are accepted."}) {
    std::size_t count = 0;
    for (std::size_t at = console.find(line); at != std::string::npos;
         at = console.find(line, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << line << "\n" << console;
  }
}

TEST(PelmorProgram, BindingsCompileStrictlyAgainstTheShellLibrary) {
  const std::filesystem::path tsc = pelmor::checkout::source_path("node_modules/.bin/tsc");
  ASSERT_TRUE(std::filesystem::exists(tsc)) << "scripts/setup installs TypeScript with npm ci";
  TempFolder root;
  std::filesystem::create_directories(root / "app");
  std::filesystem::create_directories(root / "src/lib");
  // No image: the empty machine would refuse every other launch at its gates.
  const ChildRun exported = run_in(
      root / "app", "'" + pelmor::checkout::built_program("pelmor") + "' --generate-bindings");
  ASSERT_EQ(exported.code, 0) << exported.err;
  std::string bindings = read_text(root / "src/lib/bindings.ts");
  ASSERT_TRUE(bindings.starts_with("// @ts-nocheck\n"));
  write_text(root / "src/lib/bindings.ts", bindings.substr(bindings.find('\n') + 1));
  // The shell library is the front end's own: the bindings' import of "./shell" reaches its source.
  write_text(root / "src/lib/shell.ts",
             "export * from \"" + pelmor::checkout::source_path("frontend/pelmor") + "\";\n");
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
