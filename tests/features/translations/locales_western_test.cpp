// German, Spanish, French, Brazilian Portuguese and Swedish through one pelmorctl session each:
// the locale chosen at the start of the session words the history entries the session makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kWesternLocalesImage = pelmor::checkout::default_image_path();
constexpr const char* kWesternLocalesFlags = "booster,booster_services,booster_startup_apps";

struct WesternLocale {
  const char* code;
  const char* service_stop;    // the service text of the locale, filled with stop and the name
  const char* startup_enable;  // the startup entry enabled, with its name
};

// The default machine's Steam entry is turned off at the start; the session turns it on.
constexpr WesternLocale kWesternLocales[] = {
    {"de", "Aktion 'stop' für Dienst 'GpuDisplayContainer' versucht",
     "Autostart-Anwendung aktiviert: steam"},
    {"es", "Se intentó ejecutar la acción 'stop' en el servicio 'GpuDisplayContainer'",
     "Aplicación de inicio habilitada: steam"},
    {"fr", "Tentative d'action 'stop' sur le service 'GpuDisplayContainer'",
     "Application de démarrage activée : steam"},
    {"pt-BR", "Tentativa de executar a ação 'stop' no serviço 'GpuDisplayContainer'",
     "Aplicativo de inicialização ativado: steam"},
    {"sv", "Försökte stop tjänsten 'GpuDisplayContainer'", "Aktiverade startprogram: steam"},
};

class WesternLocalesSessionTest : public ::testing::TestWithParam<WesternLocale> {
 protected:
  std::string tool_options() const {
    return "--data-dir " + data_.path().string() + " --machine " + kWesternLocalesImage +
           " --feature-flags " + kWesternLocalesFlags;
  }
  // The Steam entry's identifier, asked in a run of its own before the session.
  json::Value steam_entry_id() {
    ToolRun listed =
        run_pelmorctl(tool_options() + " invoke get_startup_apps " + quoted_argument("{}"));
    EXPECT_EQ(listed.exit_code, 0) << listed.out << listed.err;
    const json::Value list = json::Value::parse(without_carriage_returns(listed.out));
    for (const json::Value& app : list["apps"]) {
      if (app["registry_name"] == "Steam") return app["id"];
    }
    ADD_FAILURE() << "no Steam entry on the default machine";
    return {};
  }
  // One session over `calls` (one JSON line each); the reply lines.
  std::vector<std::string> session(const std::vector<json::Value>& calls) {
    std::string input;
    for (const json::Value& call : calls) input += call.dump() + "\n";
    const auto input_file = inputs_ / "calls.jsonl";
    pelmor::testing::write_text(input_file, input);
    const ToolRun done =
        run_pelmorctl(tool_options() + " session < \"" + input_file.string() + "\"");
    EXPECT_EQ(done.exit_code, 0) << done.out << done.err;
    std::vector<std::string> lines;
    std::istringstream out(without_carriage_returns(done.out));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
  }

  pelmor::testing::TempFolder data_;
  pelmor::testing::TempFolder inputs_;
};

json::Value western_call(const char* command, json::Value arguments) {
  return json::Value{{"command", command}, {"arguments", std::move(arguments)}};
}

TEST_P(WesternLocalesSessionTest, TheChosenLocaleWordsTheServiceAndStartupHistory) {
  const WesternLocale& locale = GetParam();
  const json::Value steam = steam_entry_id();
  ASSERT_FALSE(steam.is_null());
  const std::vector<std::string> replies = session({
      western_call("set_locale_cmd", {{"locale", locale.code}}),
      western_call("get_locale_cmd", json::Value::object()),
      western_call("stop_windows_service", {{"serviceName", "GpuDisplayContainer"}}),
      western_call("toggle_startup_app", {{"entryId", steam}, {"enable", true}}),
      western_call("fetch_booster_history", {{"page", nullptr}, {"pageSize", nullptr}}),
  });
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(json::Value::parse(replies[0]), (json::Value{{"status", "ok"}, {"reply", nullptr}}));
  EXPECT_EQ(json::Value::parse(replies[1]), (json::Value{{"status", "ok"}, {"reply", locale.code}}));
  EXPECT_EQ(json::Value::parse(replies[2]), (json::Value{{"status", "ok"}, {"reply", nullptr}}));
  EXPECT_EQ(json::Value::parse(replies[3]), (json::Value{{"status", "ok"}, {"reply", nullptr}}));
  const json::Value history = json::Value::parse(replies[4]);
  ASSERT_EQ(history["status"], "ok") << replies[4];
  std::vector<std::string> descriptions;
  for (const json::Value& entry : history["reply"]["entries"]) {
    descriptions.push_back(entry["description"].get<std::string>());
  }
  // Entries of one tick of the clock keep no order between themselves.
  EXPECT_THAT(descriptions, ::testing::UnorderedElementsAre(locale.service_stop,
                                                            locale.startup_enable));
}

INSTANTIATE_TEST_SUITE_P(Locales, WesternLocalesSessionTest, ::testing::ValuesIn(kWesternLocales),
                         [](const ::testing::TestParamInfo<WesternLocale>& info) {
                           std::string name = info.param.code;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace pelmor::commands
