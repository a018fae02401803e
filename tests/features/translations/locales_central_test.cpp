// One pelmorctl session per locale on the default machine image: the locale is chosen, a service
// is stopped and Steam's startup entry switched on, and the booster history holds both texts in
// that locale's words, with the English action word and the names put in unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kLocalesCentralImage = pelmor::checkout::default_image_path();

struct LocaleTexts {
  const char* locale;
  const char* service_stopped;  // booster.history.service_action, stop and the service's key
  const char* steam_enabled;    // booster.history.startup_enabled with Steam's entry name
};

// The service texts as the table of the catalogue gives them, filled in; tr sets the name first
// and puts no suffix on either value.
constexpr LocaleTexts kLocaleTexts[] = {
    {"id", "Mencoba melakukan 'stop' pada layanan 'GpuDisplayContainer'",
     "Aplikasi startup diaktifkan: steam"},
    {"pl", "Podjęto próbę wykonania operacji 'stop' na usłudze 'GpuDisplayContainer'",
     "Włączono aplikację autostartu: steam"},
    {"ru", "Попытка выполнить действие 'stop' для службы 'GpuDisplayContainer'",
     "Включено приложение автозагрузки: steam"},
    {"tr", "'GpuDisplayContainer' hizmeti için 'stop' eylemi denendi",
     "Başlangıç uygulaması etkinleştirildi: steam"},
};

class LocalesCentralTest : public ::testing::TestWithParam<LocaleTexts> {
 protected:
  std::string options() const {
    return "--data-dir " + data_.path().string() + " --machine " + kLocalesCentralImage +
           " --feature-flags booster,booster_services,booster_startup_apps";
  }
  // Steam's entry identifier as get_startup_apps gives it.
  json::Value steam_entry_id() {
    ToolRun listed =
        run_pelmorctl(options() + " invoke get_startup_apps " + quoted_argument("{}"));
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    const json::Value list = json::Value::parse(without_carriage_returns(listed.out));
    for (const json::Value& app : list["apps"]) {
      if (app["registry_name"] == "Steam") return app["id"];
    }
    ADD_FAILURE() << "no Steam entry in " << listed.out;
    return {};
  }
  // The replies of one session, one per call.
  std::vector<json::Value> session(const std::vector<json::Value>& calls) {
    const std::filesystem::path input = data_.path() / "calls.jsonl";
    {
      std::ofstream out(input, std::ios::binary);
      for (const json::Value& call : calls) out << call.dump() << "\n";
    }
    const ToolRun run = run_pelmorctl(options() + " session < " + input.string());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<json::Value> replies;
    std::istringstream lines(without_carriage_returns(run.out));
    for (std::string line; std::getline(lines, line);) replies.push_back(json::Value::parse(line));
    return replies;
  }
  static json::Value call(const char* command, json::Value arguments) {
    return {{"command", command}, {"arguments", std::move(arguments)}};
  }

  pelmor::testing::TempFolder data_;
};

TEST_P(LocalesCentralTest, ASessionRecordsTheHistoryInTheChosenLocale) {
  const LocaleTexts& texts = GetParam();
  const json::Value steam = steam_entry_id();
  ASSERT_FALSE(steam.is_null());
  const std::vector<json::Value> replies = session({
      call("get_locale_cmd", json::Value::object()),
      call("set_locale_cmd", {{"locale", texts.locale}}),
      call("stop_windows_service", {{"serviceName", "GpuDisplayContainer"}}),
      call("toggle_startup_app", {{"entryId", steam}, {"enable", true}}),
      call("fetch_booster_history", {{"page", nullptr}, {"pageSize", nullptr}}),
      call("get_locale_cmd", json::Value::object()),
  });
  ASSERT_EQ(replies.size(), 6u);
  EXPECT_EQ(replies[0], (json::Value{{"status", "ok"}, {"reply", "en"}}));
  for (const std::size_t at : {1u, 2u, 3u}) {
    EXPECT_EQ(replies[at], (json::Value{{"status", "ok"}, {"reply", nullptr}})) << at;
  }
  EXPECT_EQ(replies[5], (json::Value{{"status", "ok"}, {"reply", texts.locale}}));
  ASSERT_EQ(replies[4]["status"], "ok");
  // Entries of one tick of the clock have no order between them.
  std::vector<std::string> descriptions;
  for (const json::Value& entry : replies[4]["reply"]["entries"]) {
    descriptions.push_back(entry["description"].get<std::string>());
  }
  std::sort(descriptions.begin(), descriptions.end());
  std::vector<std::string> expected = {texts.service_stopped, texts.steam_enabled};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(descriptions, expected);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocalesCentralTest, ::testing::ValuesIn(kLocaleTexts),
                         [](const ::testing::TestParamInfo<LocaleTexts>& info) {
                           return std::string(info.param.locale);
                         });

}  // namespace
}  // namespace pelmor::commands
