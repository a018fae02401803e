// The presence commands through the built pelmorctl on the default machine image, each run a
// process of its own: the settings from no file, a stored file and a corrupt one, the refusal of
// arguments that do not decode, the gate when signed out, and changes once the flag is on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/json/parse.hpp"
#include "core/storage/data_files.hpp"
#include "core/storage/kv_store.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using pelmor::testing::TempFolder;

// The tests open this file themselves, by its path within the data folder, to set up and inspect
// what the processes read and write.
constexpr std::string_view kSettingsFile = "config/features/discord_rpc/settings.dat";
constexpr std::string_view kDefaults =
    R"({"enabled":false,"current_preset":"Default","show_buttons":true,"show_plan_text":true,"current_system_info_metric":"CpuUsage"})";

// Nothing stays in memory between two invocations, so whatever a later one sees must have gone
// through the data folder. Exit codes tell the outcomes apart: 0 for a reply, 2 for arguments that
// do not decode and 3 for an error from the command.
class DiscordRpcViaPelmorctl : public ::testing::Test {
 protected:
  // The call returns something that tests true on failure, hence the inverted assertion. It comes
  // first because every run is pointed at this folder.
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data.path())); }

  ToolRun invoke(std::string_view flags, std::string_view name, std::string_view arguments) {
    std::string line = "--data-dir " + data.path().string() + " --machine " +
                       pelmor::checkout::default_image_path();
    // No flags means that the option is left out entirely, which is the signed-out case and not
    // merely an empty list of flags.
    if (!flags.empty()) line += " --feature-flags " + std::string(flags);
    // The arguments are JSON full of quotes and braces, so they alone are quoted for the command
    // line.
    line += " invoke " + std::string(name) + " " + quoted_argument(arguments);
    ToolRun run = run_pelmorctl(line);
    // Drops the line end the tool prints, so that the output can be compared with the exact JSON
    // text.
    if (run.out.ends_with('\n')) run.out.pop_back();
    return run;
  }
  void store(std::string_view value) {
    // Both objects are gone when the helper returns, so the test process no longer has the file
    // open when the next run starts.
    core::KvStoreFiles files(core::KvStoreOptions{data.path()});
    auto opened = files.open(std::string(kSettingsFile));
    ASSERT_TRUE(opened);
    opened->set("settings", *json::parse_value(value));
    ASSERT_TRUE(opened->save());
  }
  json::Value stored() {
    core::KvStoreFiles files(core::KvStoreOptions{data.path()});
    auto opened = files.open(std::string(kSettingsFile));
    // A fatal assertion cannot be used in a function that returns a value, so a failed open is
    // recorded here and null is returned.
    EXPECT_TRUE(opened);
    return opened ? opened->get("settings").value_or(json::Value()) : json::Value();
  }

  TempFolder data;
};

TEST_F(DiscordRpcViaPelmorctl, TheSettingsFromNoStoredAndCorruptFiles) {
  ToolRun run = invoke("", "get_discord_rpc_settings", "{}");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kDefaults);
  // A preset with a metric is nested inside the array, in second place.
  store(R"([true,{"SystemInfo":"RamUsage"},false,true,"RamUsage"])");
  run = invoke("", "get_discord_rpc_settings", "{}");
  EXPECT_EQ(run.out,
            R"({"enabled":true,"current_preset":{"SystemInfo":"RamUsage"},"show_buttons":false,"show_plan_text":true,"current_system_info_metric":"RamUsage"})");
  // An object with only some of the fields does not count as partly valid: enabled stays false in
  // the reply.
  store(R"({"enabled":true})");
  run = invoke("", "get_discord_rpc_settings", "{}");
  EXPECT_EQ(run.out, kDefaults);
  EXPECT_TRUE(stored().is_null()) << "the corrupt value is deleted";
}

TEST_F(DiscordRpcViaPelmorctl, UndecodableArgumentsAreRefused) {
  // The last two rows cover a plain type mismatch and a missing argument; the others are variants
  // that lack their value.
  const std::pair<const char*, const char*> refused[] = {
      {"update_discord_presence_page", R"({"page":"Other"})"},
      {"update_discord_presence_page", R"({"page":{"Other":null}})"},
      {"update_discord_presence_preset", R"({"preset":"SystemInfo"})"},
      {"update_discord_presence_enabled", R"({"enabled":"yes"})"},
      {"update_discord_presence_buttons", R"({})"},
  };
  for (const auto& [name, arguments] : refused) {
    // The flag is on, so the gate cannot be what turns these down.
    const ToolRun run = invoke("discord_presence", name, arguments);
    EXPECT_EQ(run.exit_code, 2) << name << " " << arguments << ": " << run.out;
  }
}

TEST_F(DiscordRpcViaPelmorctl, SignedOutChangesAreRefusedInTheDiscordRpcDomain) {
  const ToolRun run = invoke("", "update_discord_presence_enabled", R"({"enabled":true})");
  EXPECT_EQ(run.exit_code, 3) << run.err;
  // The whole reply is compared here, because its nesting is part of what a caller has to parse.
  EXPECT_EQ(run.out, R"({"domain":"DiscordRpc","error":{"type":"Operation",)"
                     R"("message":{"message":"Not authenticated"}}})");
  // Having some other flag gets past the sign-in check, and the error then lists the flag that is
  // missing.
  const ToolRun flag_off = invoke("cleaner_junk_cleanup", "update_discord_presence_buttons",
                                  R"({"show":false})");
  EXPECT_EQ(flag_off.exit_code, 3) << flag_off.err;
  EXPECT_EQ(nlohmann::json::parse(flag_off.out)["error"]["message"]["required_flags"],
            nlohmann::json::array({"discord_presence"}));
}

TEST_F(DiscordRpcViaPelmorctl, ChangesWithTheFlagReachTheFile) {
  // Each run builds on the file left by the one before; the final read must show all the changes
  // together.
  ToolRun run = invoke("discord_presence", "update_discord_presence_preset",
                       R"({"preset":{"SystemInfo":"DiskThroughput"}})");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "null");
  run = invoke("discord_presence", "update_discord_presence_plan_text", R"({"show":false})");
  EXPECT_EQ(run.out, "null");
  run = invoke("discord_presence", "update_discord_presence_enabled", R"({"enabled":true})");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "null");
  // The opt-in stored by the previous run is on, so this new process takes the path that starts a
  // service, and it must still reply and end.
  run = invoke("discord_presence", "update_discord_presence_page", R"({"page":{"Other":"profile"}})");
  EXPECT_EQ(run.out, "null");
  run = invoke("", "get_discord_rpc_settings", "{}");
  // The metric followed the preset, the untouched buttons kept their default, and the reported
  // page is not among the settings.
  EXPECT_EQ(run.out,
            R"({"enabled":true,"current_preset":{"SystemInfo":"DiskThroughput"},"show_buttons":true,"show_plan_text":false,"current_system_info_metric":"DiskThroughput"})");
}

}  // namespace
}  // namespace pelmor::commands
