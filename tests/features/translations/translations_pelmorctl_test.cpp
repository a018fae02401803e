// The locale commands through the built pelmorctl on the default machine image: each run is a
// process of its own, so what one run saved is what the next one restores at its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

// Starts the built tool once per command, so whatever carries over from one call to the next has
// gone through the data folder. run() builds the command line and trims the output, answer() adds
// the demand for exit code 0, and stored() parses a file that a finished run left behind. Since no
// process lives between two calls, the tests also edit those files by hand and let the next run
// find them.
const std::string kDefaultImage = pelmor::checkout::default_image_path();

class TranslationsPelmorctlTest : public ::testing::Test {
 protected:
  // The carriage returns and one final newline are taken off, so the output can be compared with
  // exact JSON text such as "en" in its quotes. The exit code is left unchecked here, because the
  // refusal test needs runs that fail.
  ToolRun run(std::string_view name, std::string_view arguments = "{}") {
    std::string command = "--data-dir " + data_.path().string() + " --machine " + kDefaultImage +
                          " --feature-flags booster,booster_services invoke " + std::string(name) +
                          " " + quoted_argument(arguments);
    ToolRun done = run_pelmorctl(command);
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }
  std::string answer(std::string_view name, std::string_view arguments = "{}") {
    const ToolRun done = run(name, arguments);
    EXPECT_EQ(done.exit_code, 0) << name << ": " << done.out << done.err;
    return done.out;
  }
  std::filesystem::path file(std::string_view relative) const {
    return data_.path() / std::filesystem::path(std::string(relative));
  }
  json::Value stored(std::string_view relative) const {
    return json::Value::parse(pelmor::testing::read_text(file(relative)));
  }
  // Every description of the booster history (entries of one second have no order).
  std::vector<std::string> descriptions() {
    const json::Value page =
        json::Value::parse(answer("fetch_booster_history", R"({"page":null,"pageSize":null})"));
    std::vector<std::string> texts;
    for (const auto& entry : page["entries"]) {
      texts.push_back(entry["description"].get<std::string>());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
  }

  // Shared by all runs of one test and new for the next test, so each test starts without a saved
  // locale.
  pelmor::testing::TempFolder data_;
};

TEST_F(TranslationsPelmorctlTest, AChosenLocaleHoldsAcrossRunsAndWordsTheHistory) {
  EXPECT_EQ(answer("get_persisted_locale_cmd"), "null");
  EXPECT_EQ(answer("get_locale_cmd"), R"("en")");
  EXPECT_EQ(answer("set_locale_cmd", R"({"locale":"ja"})"), "null");
  EXPECT_EQ(stored("config/app/user_settings.dat")["locale"], "ja");
  // A new process: the saved choice is in force from its start.
  EXPECT_EQ(answer("get_locale_cmd"), R"("ja")");
  EXPECT_EQ(answer("get_persisted_locale_cmd"), R"("ja")");
  EXPECT_EQ(answer("start_windows_service", R"({"serviceName":"GameLauncherUpdate"})"), "null");
  // The start-type descriptions are the feature's own English words in every locale.
  EXPECT_EQ(answer("update_service_startup_type",
                   R"({"serviceName":"GpuDisplayContainer","startupType":"Manual"})"),
            "null");
  // A description keeps the wording of the locale it was made in.
  EXPECT_EQ(answer("set_locale_cmd", R"({"locale":"de"})"), "null");
  EXPECT_EQ(answer("stop_windows_service", R"({"serviceName":"GpuDisplayContainer"})"), "null");
  // Listed in the order descriptions() sorts them, not the order they were made: "A", then "C",
  // then the Japanese text, whose UTF-8 bytes compare above ASCII letters. The later switch to
  // "de" must not reword the earlier Japanese entry.
  EXPECT_EQ(descriptions(),
            (std::vector<std::string>{
                "Aktion 'stop' für Dienst 'GpuDisplayContainer' versucht",
                "Changed service 'GPU Display Container' startup type to Manual",
                "サービス 'GameLauncherUpdate' に対してアクション 'start' を実行しようとしました",
            }));
}

TEST_F(TranslationsPelmorctlTest, RefusalsAndAnUnsupportedCode) {
  // Called through run() and not answer(), since arguments that are refused end the process with
  // code 2 and put the message on the error stream.
  const ToolRun missing = run("set_locale_cmd", "{}");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("command set_locale_cmd missing required key locale"),
            std::string::npos)
      << missing.err;
  const ToolRun number = run("set_locale_cmd", R"({"locale":5})");
  EXPECT_EQ(number.exit_code, 2);
  EXPECT_NE(number.err.find("invalid args `locale` for command `set_locale_cmd`"),
            std::string::npos)
      << number.err;
  // Still null, so neither refusal saved anything. The unsupported "FR" that follows is accepted
  // and stored as "en", which the last check tells apart from an absent entry.
  EXPECT_EQ(answer("get_persisted_locale_cmd"), "null");
  EXPECT_EQ(answer("set_locale_cmd", R"({"locale":"FR"})"), "null");
  EXPECT_EQ(answer("get_persisted_locale_cmd"), R"("en")");
}

TEST_F(TranslationsPelmorctlTest, TheOptimizerListLeavesItsCacheFile) {
  EXPECT_EQ(answer("get_locale_cmd"), R"("en")");  // makes the data folder
  pelmor::testing::write_text(
      file("cache/optimizer/optimizations.cache.bin"),
      R"({"optimizations":{"expires_at":99999999999,"value":[]},"kept":true})");
  EXPECT_EQ(answer("set_locale_cmd", R"({"locale":"pl"})"), "null");
  // The locale change removes one entry from the cache file; "kept" shows that the file is not
  // deleted or emptied.
  EXPECT_EQ(stored("cache/optimizer/optimizations.cache.bin"), (json::Value{{"kept", true}}));
}

TEST_F(TranslationsPelmorctlTest, BadEntriesAreClearedAndOtherKeysKept) {
  EXPECT_EQ(answer("get_locale_cmd"), R"("en")");
  // A string that is no supported code, a number and an array. The file is written anew in each
  // round because the run before has cleared its entry, and "monitoring" must come through each
  // time.
  for (const std::string_view entry : {R"("de-DE")", "42", "[]"}) {
    pelmor::testing::write_text(
        file("config/app/user_settings.dat"),
        std::string(R"({"monitoring":{"x":1},"locale":)") + std::string(entry) + "}");
    EXPECT_EQ(answer("get_persisted_locale_cmd"), "null") << entry;
    EXPECT_EQ(stored("config/app/user_settings.dat"), (json::Value{{"monitoring", {{"x", 1}}}}));
  }
}

TEST_F(TranslationsPelmorctlTest, AStoreThatCannotBeOpenedLeavesEnglish) {
  EXPECT_EQ(answer("get_locale_cmd"), R"("en")");
  // remove() returns false and does not throw when there is no file, so this works whether or not
  // the first run wrote one. The folder then created under the file's name makes the store
  // impossible to open.
  std::filesystem::remove(file("config/app/user_settings.dat"));
  std::filesystem::create_directories(file("config/app/user_settings.dat"));
  EXPECT_EQ(answer("get_locale_cmd"), R"("en")");
  EXPECT_EQ(answer("get_persisted_locale_cmd"), "null");
  // Answers null with exit code 0 although nothing can be saved; the next run shows the
  // difference, as it has no "de" to restore.
  EXPECT_EQ(answer("set_locale_cmd", R"({"locale":"de"})"), "null");
  EXPECT_EQ(answer("get_locale_cmd"), R"("en")") << "nothing was saved, so nothing restores";
}

}  // namespace
}  // namespace pelmor::commands
