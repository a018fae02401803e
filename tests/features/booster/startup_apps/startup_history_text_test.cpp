// The startup changes' history descriptions are worded from the catalogue in the locale current
// when they are made; the name and the action word go in verbatim.
#include <gtest/gtest.h>

#include "core/i18n/current_locale.hpp"
#include "features/booster/startup_apps/history.hpp"

namespace pelmor::booster {
namespace {

// Both tests share this fixture only for its clean-up. The current locale is not owned by a test
// object, so whatever one test sets would still be in force for the next.
struct StartupHistoryTextTest : ::testing::Test {
  // The first test ends on pt-BR, while the second sets no locale and expects English wording, so
  // English has to be put back after each test.
  ~StartupHistoryTextTest() override { i18n::set_current_locale("en"); }
};

TEST_F(StartupHistoryTextTest, EachDescriptionInSeveralLocales) {
  struct Case {
    std::string_view locale;
    // A plain function pointer lets the delete descriptions stand in the table directly; the
    // toggle ones need captureless lambdas, which convert to it, to fix their second argument.
    std::string (*describe)(std::string_view);
    std::string_view expected;
  };
  const auto disabled = [](std::string_view name) { return startup_toggle_description(name, false); };
  const auto enabled = [](std::string_view name) { return startup_toggle_description(name, true); };
  const auto failed_disable = [](std::string_view name) {
    return startup_toggle_failure_description(name, false);
  };
  const auto failed_enable = [](std::string_view name) {
    return startup_toggle_failure_description(name, true);
  };
  const Case cases[] = {
      {"en", disabled, "Disabled startup application: Tool"},
      {"en", enabled, "Enabled startup application: Tool"},
      {"en", startup_delete_description, "Deleted startup application: Tool"},
      {"en", failed_disable, "Failed to disable startup application: Tool"},
      {"en", failed_enable, "Failed to enable startup application: Tool"},
      {"en", startup_delete_failure_description, "Failed to delete startup application: Tool"},
      // zh-CN words the failure with the action as a bare verb.
      {"zh-CN", failed_disable, "无法disable启动项：Tool"},
      {"zh-CN", failed_enable, "无法enable启动项：Tool"},
      {"de", disabled, "Autostart-Anwendung deaktiviert: Tool"},
      {"pt-BR", startup_delete_description, "Aplicativo de inicialização excluído: Tool"},
  };
  for (const Case& c : cases) {
    // Must come before the call below, since the wording is chosen when the description is made.
    i18n::set_current_locale(c.locale);
    EXPECT_EQ(c.describe("Tool"), c.expected) << c.locale;
  }
}

TEST_F(StartupHistoryTextTest, ANameIsInsertedAsItIs) {
  // The name looks like a placeholder itself. Were the text scanned again after the name went in,
  // %{action} would come back as "enable".
  EXPECT_EQ(startup_toggle_failure_description("%{action} 100%", true),
            "Failed to enable startup application: %{action} 100%");
  // An empty name is accepted and leaves the space after the colon in place.
  EXPECT_EQ(startup_toggle_description("", true), "Enabled startup application: ");
}

}  // namespace
}  // namespace pelmor::booster
