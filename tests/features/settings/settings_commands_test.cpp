// The settings and UI-state commands as a user meets them: through the built pelmorctl, on a
// fresh data folder and on seeded ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json/parse.hpp"
#include "core/storage/data_files.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

namespace fs = std::filesystem;
using pelmor::testing::read_text;
using pelmor::testing::TempFolder;
using pelmor::testing::write_text;

// One file holds the "general", "privacy", "monitoring" and "locale" keys side by side, so a
// repair of one record must leave the others in place.
constexpr std::string_view kSettingsFile = "config/app/user_settings.dat";
// The UI state has its own file, with "onboarding" and "app_ratings" as its top-level keys.
constexpr std::string_view kUiStateFile = "state/ui/ui_state.dat";

// Replies are compared with this text character for character, so key order, the lack of spaces
// and the form of numbers count: a scale of one is printed as 1.0, not 1.
constexpr std::string_view kDefaultGeneral =
    R"({"autostart":true,"ui_scale_factor":1.0,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":true})";
constexpr std::string_view kDefaultPrivacy =
    R"({"analytics_enabled":true,"error_tracking_enabled":true})";
// Unlike the scale factor, the interval is an integer and is printed without a fraction; 5.0 would
// not match.
constexpr std::string_view kDefaultMonitoring =
    R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":5})";
constexpr std::string_view kDefaultOnboarding =
    R"({"completed":[],"hasSeenWelcome":false,"isFeatureOnboardingEnabled":true})";

// What one run of the tool leaves behind. The tests below meet three exit codes: 0 for success, 2
// for arguments that are refused, and 3 for a command that ran and failed, which then puts its
// error as JSON on standard output.
struct Reply {
  // Starts at a value no test expects, so a reply that was never filled in cannot pass for a
  // success.
  int exit_code = -1;
  std::string out;  // without the line end
  std::string err;
};

// Gives each test its own data folder and runs the tool once per command. Nothing is kept in
// memory between two commands, so a value that a later command reads back has been through the
// files in that folder.
class SettingsViaPelmorctl : public ::testing::Test {
 protected:
  // A data folder the program made, so the files the tests seed in it are taken as its own.
  void SetUp() override { ASSERT_FALSE(core::mark_data_folder(data.path())); }

  TempFolder data;

  // Runs one command in a new process. The JSON arguments go through quoted_argument because their
  // quotes and spaces have to reach the tool as a single argument; "{}" stands for a command
  // without arguments.
  Reply invoke(std::string_view name, std::string_view arguments = "{}") {
    const ToolRun run = run_pelmorctl("--data-dir " + data.path().string() + " invoke " +
                                      std::string(name) + " " + quoted_argument(arguments));
    // Carriage returns are dropped from both streams so that the same expected texts hold for
    // Windows line ends.
    Reply reply{run.exit_code, without_carriage_returns(run.out),
                without_carriage_returns(run.err)};
    // One line end is taken off standard output, and none off standard error, which is why a test
    // that compares the whole error text includes the final "\n".
    if (reply.out.ends_with('\n')) reply.out.pop_back();
    return reply;
  }
  // Expects a success with exactly this output. Standard error is not compared, it only appears in
  // the failure message, and a mismatch does not stop the test, so the later steps still run.
  void expect_reply(std::string_view name, std::string_view arguments, std::string_view out) {
    const Reply reply = invoke(name, arguments);
    EXPECT_EQ(reply.exit_code, 0) << name << " " << arguments << ": " << reply.err;
    EXPECT_EQ(reply.out, out) << name << " " << arguments;
  }
  // Writes the file directly, past the tool's own checks, which is how corrupt and older forms get
  // into the folder. No tool process is running at that moment, so the next command reads the new
  // text.
  void seed(std::string_view relative, std::string_view text) { write_text(data / relative, text); }
  // Reads the file as it is on disk, without the repairs a load would make. A missing file, or a
  // folder in its place, gives a JSON null; a file that exists must hold valid JSON, since the
  // parse result is used unchecked.
  json::Value stored(std::string_view relative) {
    if (!fs::is_regular_file(data / relative)) return nullptr;
    return *json::parse_value(read_text(data / relative));
  }
};

// Wraps a record as the "cfg" argument, so "[false, true]" becomes {"cfg":[false, true]}. Nothing
// in it is specific to the general settings, and the cases for the other records use it too.
std::string general_cfg(std::string_view record) {
  return R"({"cfg":)" + std::string(record) + "}";
}

TEST_F(SettingsViaPelmorctl, AFreshDataFolderAnswersTheDefaultsAndWritesNothing) {
  expect_reply("get_general_settings", "{}", kDefaultGeneral);
  // Asked after a get has already answered with defaults: those must not count as stored settings.
  expect_reply("has_general_settings", "{}", "false");
  expect_reply("get_privacy_settings", "{}", kDefaultPrivacy);
  expect_reply("get_monitoring_settings", "{}", kDefaultMonitoring);
  expect_reply("load_ui_onboarding_state", "{}", kDefaultOnboarding);
  expect_reply("load_ui_app_ratings_state", "{}", "{}");
  // Asked again once all the loads have run, to show that none of them saved the defaults it
  // returned.
  expect_reply("has_general_settings", "{}", "false");
  EXPECT_FALSE(fs::exists(data / kSettingsFile));
  EXPECT_FALSE(fs::exists(data / kUiStateFile));
}

TEST_F(SettingsViaPelmorctl, UpdatesAreStoredAndReadBack) {
  // Autostart keeps its default of true here, so the update does not depend on the logon task,
  // which another test covers. The record leaves out "animations_enabled", which then reads back
  // as true.
  expect_reply("update_general_settings",
               general_cfg(R"({"autostart":true,"ui_scale_factor":1.1,"atlas_mode_enabled":true,
                               "minimize_to_tray":false})"),
               "null");
  expect_reply(
      "get_general_settings", "{}",
      R"({"autostart":true,"ui_scale_factor":1.1,"atlas_mode_enabled":true,"minimize_to_tray":false,"animations_enabled":true})");
  expect_reply("has_general_settings", "{}", "true");
  expect_reply("update_privacy_settings",
               R"({"cfg":{"analytics_enabled":false,"error_tracking_enabled":false}})", "null");
  expect_reply("get_privacy_settings", "{}",
               R"({"analytics_enabled":false,"error_tracking_enabled":false})");
  // An interval of 0 is stored as given and comes back as 0, neither refused nor raised to a
  // minimum.
  expect_reply("update_monitoring_settings",
               R"({"cfg":{"cpu_enabled":false,"ram_enabled":true,"network_enabled":true,
                          "disk_enabled":true,"gpu_enabled":false,"refresh_interval_secs":0}})",
               "null");
  expect_reply(
      "get_monitoring_settings", "{}",
      R"({"cpu_enabled":false,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":false,"refresh_interval_secs":0})");
  // The stored scale factor is the double the float widens to.
  const std::string file = read_text(data / kSettingsFile);
  // The float nearest to 1.1 is a little above it, and as a double it needs the digits
  // 1.100000023841858. The reply to the get command prints the float itself, hence 1.1 there and
  // the long form in the file.
  EXPECT_NE(file.find(R"("ui_scale_factor":1.100000023841858)"), std::string::npos) << file;
  EXPECT_EQ(stored(kSettingsFile)["privacy"],
            (json::Value{{"analytics_enabled", false}, {"error_tracking_enabled", false}}));
}

// An update's "cfg" and what the command layer makes of it: stored (and read back as `reply`)
// or refused before anything is stored (`refusal` is the start of the text on standard error).
struct CfgCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* name;
  const char* command;
  // The bare record as JSON text; general_cfg adds the "cfg" key around it.
  const char* cfg;
  // Null marks a case that must be refused, and the test takes its branch on this field alone.
  const char* reply;    // the get command's reply after a stored update
  // Null when `reply` is set. The comparison is by prefix, so a case may give the whole reason or
  // just the part that names the command.
  const char* refusal;  // for a refused one
};

// Adds the case parameter to the fixture, so each case starts in a fresh folder. The check that a
// refusal leaves no settings file relies on that.
class SettingsDecodeViaPelmorctl : public SettingsViaPelmorctl,
                                   public ::testing::WithParamInterface<CfgCase> {};

TEST_P(SettingsDecodeViaPelmorctl, StoresOrRefuses) {
  const CfgCase& c = GetParam();
  const Reply reply = invoke(c.command, general_cfg(c.cfg));
  // The get command is derived from the update command by swapping the prefix:
  // "update_general_settings" loses its first seven characters and becomes "get_general_settings".
  const std::string get =
      "get_" + std::string(c.command).substr(std::string_view("update_").size());
  // A stored update answers "null" and is then judged by what a separate run of the get command
  // reads back, so the case covers decoding, saving and loading together.
  if (c.reply != nullptr) {
    EXPECT_EQ(reply.exit_code, 0) << reply.err;
    EXPECT_EQ(reply.out, "null");
    expect_reply(get, "{}", c.reply);
  } else {
    // A refused argument is reported on standard error with exit code 2, and standard output stays
    // empty, unlike a failed command, which exits with 3 and prints JSON.
    EXPECT_EQ(reply.exit_code, 2) << reply.out;
    EXPECT_EQ(reply.out, "");
    EXPECT_TRUE(reply.err.starts_with(c.refusal)) << reply.err;
    EXPECT_FALSE(fs::exists(data / kSettingsFile));
  }
}

// Used alone by cases that pin down the refusal but not the wording of the reason after the colon.
constexpr const char* kGeneralRefused =
    "invalid args `cfg` for command `update_general_settings`: ";
constexpr const char* kMonitoringRefused =
    "invalid args `cfg` for command `update_monitoring_settings`: ";

// Numbers are judged by type and range: 125e-2 is stored as 1.25, 1e39 is beyond the largest float
// (about 3.4e38), 4294967295 is the largest 32-bit value and 4294967296 one too many, and 5.0 is
// no integer although it is whole. An array fills the fields by position, so [true, 1.5, true,
// false] turns atlas mode on and the tray off and leaves animations at true. For animations
// "Disabled" means false, while another word such as "Reduced" means true. Accepted general
// records keep autostart at true, clear of the logon task.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDecodeViaPelmorctl,
    ::testing::Values(
        CfgCase{
            "IntegerScale", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":2,"atlas_mode_enabled":false,"minimize_to_tray":true})",
            R"({"autostart":true,"ui_scale_factor":2.0,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":true})",
            nullptr},
        CfgCase{
            "FractionScale", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":0.75,"atlas_mode_enabled":false,"minimize_to_tray":true})",
            R"({"autostart":true,"ui_scale_factor":0.75,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":true})",
            nullptr},
        CfgCase{
            "ExponentScale", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":125e-2,"atlas_mode_enabled":false,"minimize_to_tray":true})",
            R"({"autostart":true,"ui_scale_factor":1.25,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":true})",
            nullptr},
        CfgCase{
            "ScaleBeyondFloat", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":1e39,"atlas_mode_enabled":false,"minimize_to_tray":true})",
            nullptr, kGeneralRefused},
        CfgCase{
            "MotionDisabled", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":"Disabled"})",
            R"({"autostart":true,"ui_scale_factor":1.0,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":false})",
            nullptr},
        CfgCase{
            "MotionOtherWord", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":"Reduced"})",
            kDefaultGeneral.data(), nullptr},
        CfgCase{
            "MotionNumber", "update_general_settings",
            R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":0})",
            nullptr,
            "invalid args `cfg` for command `update_general_settings`: invalid type: integer "
            "`0`, expected a boolean or a MotionPreference string"},
        CfgCase{
            "ArrayForm", "update_general_settings", "[true, 1.5, true, false]",
            R"({"autostart":true,"ui_scale_factor":1.5,"atlas_mode_enabled":true,"minimize_to_tray":false,"animations_enabled":true})",
            nullptr},
        CfgCase{"ArrayTooShort", "update_general_settings", "[true, 1.5, true]", nullptr,
                kGeneralRefused},
        CfgCase{"MissingField", "update_general_settings",
                R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false})", nullptr,
                "invalid args `cfg` for command `update_general_settings`: missing field "
                "`minimize_to_tray`"},
        CfgCase{
            "BooleanAsNumber", "update_general_settings",
            R"({"autostart":1,"ui_scale_factor":1,"atlas_mode_enabled":false,"minimize_to_tray":true})",
            nullptr, kGeneralRefused},
        CfgCase{
            "IntervalMax", "update_monitoring_settings",
            R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":4294967295})",
            R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":4294967295})",
            nullptr},
        CfgCase{
            "IntervalWholeFloat", "update_monitoring_settings",
            R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":5.0})",
            nullptr, kMonitoringRefused},
        CfgCase{
            "IntervalNegative", "update_monitoring_settings",
            R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":-1})",
            nullptr, kMonitoringRefused},
        CfgCase{
            "IntervalTooLarge", "update_monitoring_settings",
            R"({"cpu_enabled":true,"ram_enabled":true,"network_enabled":true,"disk_enabled":true,"gpu_enabled":true,"refresh_interval_secs":4294967296})",
            nullptr, kMonitoringRefused},
        CfgCase{"PrivacyArray", "update_privacy_settings", "[false, true]",
                R"({"analytics_enabled":false,"error_tracking_enabled":true})", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Leaving out the whole argument gives a different message from a record that fails to decode: it
// names the missing key and has no "invalid args" prefix.
TEST_F(SettingsViaPelmorctl, AMissingCfgIsRefused) {
  const Reply reply = invoke("update_privacy_settings", "{}");
  EXPECT_EQ(reply.exit_code, 2);
  EXPECT_EQ(reply.err, "command update_privacy_settings missing required key cfg\n");
}

TEST_F(SettingsViaPelmorctl, CorruptStoredValuesAreClearedAndAnsweredWithDefaults) {
  // Three ways to be corrupt: "general" lacks required fields, "privacy" is null, and "monitoring"
  // has a fraction form where an integer is needed. The locale is valid and acts as the neighbour
  // that must survive.
  seed(kSettingsFile, R"({"general": {"autostart": true, "ui_scale_factor": 1},
                          "privacy": null,
                          "monitoring": {"cpu_enabled": true, "ram_enabled": true,
                                         "network_enabled": true, "disk_enabled": true,
                                         "gpu_enabled": true, "refresh_interval_secs": 5.0},
                          "locale": "de"})");
  // The question is whether the key is there, not whether it decodes, so the broken record still
  // counts. This has to run before the first get, which removes the key.
  expect_reply("has_general_settings", "{}", "true");
  expect_reply("get_general_settings", "{}", kDefaultGeneral);
  // The get in between has cleared the record, so the answer changes although no update was made.
  expect_reply("has_general_settings", "{}", "false");
  expect_reply("get_privacy_settings", "{}", kDefaultPrivacy);
  expect_reply("get_monitoring_settings", "{}", kDefaultMonitoring);
  // Each load removed just its own key, and the file was saved without them, leaving the locale
  // alone.
  EXPECT_EQ(stored(kSettingsFile), (json::Value{{"locale", "de"}}));
}

TEST_F(SettingsViaPelmorctl, SeededLegacyFormsLoad) {
  // The long scale factor narrows back to the float printed as 1.1, the word "Disabled" loads as
  // false, and the unknown "theme" key does no harm. The monitoring array is read in field order,
  // so its second and fourth elements switch off RAM and disk, and the last is the interval.
  seed(kSettingsFile, R"({"general": {"autostart": false, "ui_scale_factor": 1.100000023841858,
                                      "atlas_mode_enabled": true, "minimize_to_tray": true,
                                      "animations_enabled": "Disabled", "theme": "dark"},
                          "monitoring": [true, false, true, false, true, 10]})");
  expect_reply(
      "get_general_settings", "{}",
      R"({"autostart":false,"ui_scale_factor":1.1,"atlas_mode_enabled":true,"minimize_to_tray":true,"animations_enabled":false})");
  expect_reply(
      "get_monitoring_settings", "{}",
      R"({"cpu_enabled":true,"ram_enabled":false,"network_enabled":true,"disk_enabled":false,"gpu_enabled":true,"refresh_interval_secs":10})");
}

TEST_F(SettingsViaPelmorctl, AGarbledFileIsMovedAsideAndTheSettingsStartOver) {
  // The text breaks off inside the word "false", so the file as a whole is not JSON. No single key
  // can be cleared here, unlike in a file with one bad record.
  seed(kSettingsFile, R"({"general": {"autostart": fal)");
  expect_reply("get_general_settings", "{}", kDefaultGeneral);
  // The unreadable text is kept unchanged under the same name with ".corrupt" added, so its
  // content is not lost when a new file is written.
  EXPECT_EQ(read_text(data / (std::string(kSettingsFile) + ".corrupt")),
            R"({"general": {"autostart": fal)");
  // The new record differs from the defaults in "minimize_to_tray", so finding false in the file
  // shows that this update was written and not a set of defaults.
  expect_reply("update_general_settings",
               general_cfg(R"({"autostart":true,"ui_scale_factor":1,"atlas_mode_enabled":false,
                               "minimize_to_tray":false})"),
               "null");
  EXPECT_EQ(stored(kSettingsFile)["general"]["minimize_to_tray"], false);
}

TEST_F(SettingsViaPelmorctl, AnAutostartChangeIsStoredOnlyWhenTheLogonTaskFollowsIt) {
  // Autostart goes from its default of true to false, which is what brings the logon task into the
  // update.
  const Reply reply = invoke(
      "update_general_settings",
      general_cfg(
          R"({"autostart":false,"ui_scale_factor":1,"atlas_mode_enabled":false,"minimize_to_tray":true})"));
  // The host's simulated machine has no program file, so the logon task cannot be described and
  // the change is refused; the real machine under Wine removes the task, which is not there.
  if (reply.exit_code == 0) {
    EXPECT_EQ(reply.out, "null");
    expect_reply(
        "get_general_settings", "{}",
        R"({"autostart":false,"ui_scale_factor":1.0,"atlas_mode_enabled":false,"minimize_to_tray":true,"animations_enabled":true})");
  } else {
    // The command was understood but failed, so the error comes as JSON on standard output with
    // exit code 3.
    EXPECT_EQ(reply.exit_code, 3) << reply.err;
    EXPECT_EQ(
        reply.out,
        R"json({"domain":"App","error":{"type":"Operation","message":{"message":"Failed to resolve startup executable: The system cannot find the file specified. (0x80070002)"}}})json");
    // The task is dealt with before the record is saved: when that step fails, the file does not
    // exist and the get still answers autostart as true. Saving first would leave a setting the
    // system does not follow.
    EXPECT_FALSE(fs::exists(data / kSettingsFile));
    expect_reply("get_general_settings", "{}", kDefaultGeneral);
  }
}

TEST_F(SettingsViaPelmorctl, AStoreThatCannotBeOpenedIsACommandError) {
  // A folder with the file's name makes the store impossible to open, on any platform and without
  // touching permissions.
  fs::create_directories(data / kSettingsFile);
  const Reply reply = invoke("get_privacy_settings");
  // This is not treated like corrupt content: the caller gets an error instead of defaults,
  // because nothing could be read or repaired.
  EXPECT_EQ(reply.exit_code, 3) << reply.err;
  EXPECT_TRUE(reply.out.starts_with(
      R"({"domain":"App","error":{"type":"Operation","message":{"message":"Failed to access settings store: )"))
      << reply.out;
}

// A run given no data folder works in a fresh one of its own: the settings are the defaults.
TEST(SettingsWithoutDataFolder, ARunAnswersTheDefaultsFromAFreshFolder) {
  const ToolRun run = run_pelmorctl("invoke get_general_settings");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The output is searched for one key, which is enough to show that a general settings record
  // came back.
  EXPECT_NE(run.out.find(R"("minimize_to_tray":)"), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.starts_with("pelmorctl: data folder ")) << run.err;
}

TEST_F(SettingsViaPelmorctl, OnboardingIsCleanedOnSaveAndOnLoad) {
  // Names are trimmed and lower-cased, so " Dashboard " is kept as "dashboard" and "WELCOME" falls
  // together with "welcome". "settings" is dropped, and the result has an order of its own:
  // welcome comes first although it was given second.
  expect_reply("save_ui_onboarding_state",
               R"({"state":{"completed":[" Dashboard ","welcome","WELCOME","settings","your-pc"],
                            "hasSeenWelcome":true,"isFeatureOnboardingEnabled":false}})",
               "null");
  expect_reply(
      "load_ui_onboarding_state", "{}",
      R"({"completed":["welcome","dashboard","your-pc"],"hasSeenWelcome":true,"isFeatureOnboardingEnabled":false})");
  // The file already holds the cleaned list, so the cleaning took place on save and not just in
  // the load above.
  EXPECT_EQ(stored(kUiStateFile)["onboarding"]["completed"],
            json::Value::array({"welcome", "dashboard", "your-pc"}));

  // A stored list is cleaned on the way out, and the file keeps what it holds.
  seed(kUiStateFile, R"({"onboarding": {"completed": ["booster", "Optimizer", "nope"],
                                       "hasSeenWelcome": false, "isFeatureOnboardingEnabled": true}})");
  // "nope" is dropped and "Optimizer" becomes "optimizer", which now comes before "booster"
  // although it was stored after it.
  expect_reply(
      "load_ui_onboarding_state", "{}",
      R"({"completed":["optimizer","booster"],"hasSeenWelcome":false,"isFeatureOnboardingEnabled":true})");
  EXPECT_EQ(stored(kUiStateFile)["onboarding"]["completed"],
            json::Value::array({"booster", "Optimizer", "nope"}));
}

TEST_F(SettingsViaPelmorctl, RatingsKeepCleanKeysAndOneToFive) {
  // Ratings are filtered entry by entry: 0, 6 and -1 fall outside one to five, and the blank key
  // is dropped although its 3 is a valid rating. The save still succeeds with the one entry that
  // is left.
  expect_reply("save_ui_app_ratings_state",
               R"({"ratings":{" Cleaner ":4,"booster":0,"   ":3,"fourth":6,"fifth":-1}})", "null");
  expect_reply("load_ui_app_ratings_state", "{}", R"({"cleaner":4})");
  // The dropped entries are missing from the file as well, and saving ratings adds no "onboarding"
  // key.
  EXPECT_EQ(stored(kUiStateFile), (json::Value{{"app_ratings", {{"cleaner", 4}}}}));
}

TEST_F(SettingsViaPelmorctl, BadUiArgumentsAreRefusedAndCorruptStateCleared) {
  // Puts a known rating in the file, so that a refused save which wrote anything would show in the
  // comparison below.
  expect_reply("save_ui_app_ratings_state", R"({"ratings":{"cleaner":3}})", "null");
  // The first case lacks the "state" argument, the second has a word where a boolean is needed;
  // both are refused as arguments.
  for (const char* arguments :
       {R"({})",
        R"({"state":{"completed":[],"hasSeenWelcome":"yes","isFeatureOnboardingEnabled":true}})"}) {
    const Reply reply = invoke("save_ui_onboarding_state", arguments);
    EXPECT_EQ(reply.exit_code, 2) << arguments;
  }
  // A fraction is the wrong type and refuses the whole call, whereas an integer out of range
  // merely loses its own entry.
  EXPECT_EQ(invoke("save_ui_app_ratings_state", R"({"ratings":{"cleaner":4.5}})").exit_code, 2);
  EXPECT_EQ(stored(kUiStateFile), (json::Value{{"app_ratings", {{"cleaner", 3}}}}));

  // The same kinds of damage, now in the file: a fractional rating, and an onboarding record
  // without "isFeatureOnboardingEnabled". Stored data is cleared and answered with defaults where
  // arguments are refused.
  seed(kUiStateFile, R"({"app_ratings": {"cleaner": 4.5},
                         "onboarding": {"completed": [], "hasSeenWelcome": true}})");
  expect_reply("load_ui_app_ratings_state", "{}", "{}");
  expect_reply("load_ui_onboarding_state", "{}", kDefaultOnboarding);
  // Both keys are gone but the file stays, as an empty object.
  EXPECT_EQ(stored(kUiStateFile), json::Value::object());
}

}  // namespace
}  // namespace pelmor::commands
