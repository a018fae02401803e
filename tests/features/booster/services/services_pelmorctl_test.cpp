// The five service commands through the built pelmorctl, on the default machine image and a data
// folder that keeps the cache, the snapshot and the history between runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kDefaultImage = pelmor::checkout::default_image_path();

class ServicesPelmorctlTest : public ::testing::Test {
 protected:
  ToolRun run(std::string_view name, std::string_view arguments, bool signed_in = true) {
    std::string command = "--data-dir " + data_.path().string() + " --machine " + kDefaultImage;
    if (signed_in) command += " --feature-flags booster,booster_services";
    command += " invoke " + std::string(name) + " " + quoted_argument(arguments);
    ToolRun done = run_pelmorctl(command);
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }
  // The descriptions of the booster history, newest first.
  std::vector<std::string> descriptions() {
    const ToolRun history = run("fetch_booster_history", R"({"page":null,"pageSize":null})");
    EXPECT_EQ(history.exit_code, 0) << history.out << history.err;
    std::vector<std::string> texts;
    const json::Value page = json::Value::parse(history.out);
    for (const auto& entry : page["entries"]) {
      texts.push_back(entry["description"].get<std::string>() + " / " +
                      entry["status"].get<std::string>());
    }
    return texts;
  }

  pelmor::testing::TempFolder data_;
};

TEST_F(ServicesPelmorctlTest, TheDefaultMachineListsItsFourThirdPartyServices) {
  const ToolRun listed = run("get_all_windows_services", "{}", false);
  ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  const json::Value list = json::Value::parse(listed.out);
  ASSERT_EQ(list.size(), 4u) << listed.out;
  struct Row {
    std::string name, status, path, startup;
    json::Value args, publisher;
    bool icon;
  };
  const Row rows[] = {
      {"GameLauncherUpdate", "Stopped",
       "C:\\Program Files (x86)\\Game Launcher\\LauncherUpdater.exe", "Manual",
       "/service --channel=stable", "Game Launcher Inc.", true},
      {"GpuDisplayContainer", "Running",
       "C:\\Program Files\\GPU Vendor\\Display.Container\\DisplayContainer.exe", "AutomaticDelayed",
       "-s GpuDisplayContainer", "GPU Vendor Corporation", true},
      {"OldBackupAgent", "Stopped", "C:\\Program Files\\Old Backup\\agent.exe", "Automatic",
       "--daemon", nullptr, false},
      {"RgbLightingSync", "Stopped", "C:\\Program Files\\RGB Sync\\RgbSync.exe", "Disabled",
       nullptr, "RGB Sync Ltd.", true},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const json::Value& service = list[i];
    EXPECT_EQ(service["name"], rows[i].name);
    EXPECT_EQ(service["status"], rows[i].status);
    EXPECT_EQ(service["binary_path"], rows[i].path);
    EXPECT_EQ(service["startup_type"], rows[i].startup);
    EXPECT_EQ(service["command_line_args"], rows[i].args);
    EXPECT_EQ(service["publisher"], rows[i].publisher);
    EXPECT_EQ(service["icon_data"].is_string(), rows[i].icon) << rows[i].name;
  }
  EXPECT_EQ(list[1]["description"], "Container service for the graphics driver's display helpers.");
  EXPECT_TRUE(std::filesystem::exists(data_.path() / "state" / "booster" / "services.json"));
  EXPECT_TRUE(
      std::filesystem::exists(data_.path() / "cache" / "booster" / "windows_services_cache.bin"));

  EXPECT_EQ(run("invalidate_services_cache", "{}", false).out, "null");
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "state" / "booster" / "services.json"));
}

TEST_F(ServicesPelmorctlTest, StartStopAndTypeChangesAreRecorded) {
  EXPECT_EQ(run("start_windows_service", R"({"serviceName":"GameLauncherUpdate"})").out, "null");
  EXPECT_EQ(run("stop_windows_service", R"({"serviceName":"GpuDisplayContainer"})").out, "null");
  EXPECT_EQ(run("update_service_startup_type",
                R"({"serviceName":"GpuDisplayContainer","startupType":"Manual"})")
                .out,
            "null");
  EXPECT_EQ(run("start_windows_service", R"({"serviceName":"RgbLightingSync"})").out, "null");
  const ToolRun missing = run("stop_windows_service", R"({"serviceName":"NoSuchService"})");
  EXPECT_EQ(missing.exit_code, 3);
  EXPECT_EQ(
      missing.out,
      R"j({"domain":"Booster","error":{"type":"Operation","message":{"message":"Windows API )j"
      R"j(error during OpenServiceW: The specified service does not exist as an installed )j"
      R"j(service. (0x80070424)"}}})j");
  auto history = descriptions();
  std::sort(history.begin(), history.end());
  EXPECT_EQ(history, (std::vector<std::string>{
                         "Attempted to start service 'GameLauncherUpdate' / success",
                         "Attempted to start service 'RgbLightingSync' / success",
                         "Attempted to stop service 'GpuDisplayContainer' / success",
                         "Attempted to stop service 'NoSuchService' / failed",
                         "Changed service 'GPU Display Container' startup type to Manual / success",
                         "Changed service 'RGB Lighting Sync' startup type to Manual / success",
                     }));
}

TEST_F(ServicesPelmorctlTest, SignedOutChangesAreRefusedAndBadTypesNeverRun) {
  const ToolRun refused =
      run("start_windows_service", R"({"serviceName":"GameLauncherUpdate"})", false);
  EXPECT_EQ(refused.exit_code, 3);
  EXPECT_EQ(refused.out, R"({"domain":"Booster","error":{"type":"Operation","message":{"message":)"
                         R"("Not authenticated"}}})");
  const ToolRun bad = run("update_service_startup_type",
                          R"({"serviceName":"GameLauncherUpdate","startupType":"automatic"})");
  EXPECT_EQ(bad.exit_code, 2) << bad.out << bad.err;
  EXPECT_TRUE(descriptions().empty());
}

}  // namespace
}  // namespace pelmor::commands
