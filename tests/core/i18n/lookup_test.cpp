/*
 * Checks how a message key becomes text. A locale is shortened step by step by parent_locale,
 * try_translate falls back along that chain and then to English, and fill_placeholders puts values
 * into a text; translate_message gives the combined result for the current locale and falls back
 * to the key. The first three take their input as arguments, so their cases use plain TEST, while
 * the cases that change the process-wide locale use the LookupTest fixture, which sets it back to
 * "en".
 */
#include "core/i18n/lookup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/i18n/current_locale.hpp"

namespace pelmor::i18n {
namespace {

constexpr std::string_view kServiceAction = "booster.history.service_action";
constexpr std::string_view kExtension = "uninstaller.extension_uninstalled";

// Every case leaves "en" current, as the process started.
struct LookupTest : ::testing::Test {
  ~LookupTest() override { set_current_locale("en"); }
};

// Collects the locale itself and then its parents until parent_locale returns nothing. An empty
// parent is still a value, so "-x" gives "-x" and "" before the walk ends.
std::vector<std::string_view> chain_of(std::string_view locale) {
  std::vector<std::string_view> chain{locale};
  for (auto parent = parent_locale(locale); parent; parent = parent_locale(*parent)) {
    chain.push_back(*parent);
  }
  return chain;
}

TEST(ParentLocaleTest, TheChainsEndWithTheLanguageOrNothing) {
  struct Case {
    std::string_view locale;
    std::vector<std::string_view> chain;  // before the final "en"
  };
  // The last subtag is cut off, and a single-letter subtag left at the end goes with it:
  // "de-x-custom" loses "custom" and then "x", so "de-x" never appears. In "de-x-x-a" both "x" go
  // too, which leaves "de".
  const Case cases[] = {
      {"pt-BR", {"pt-BR", "pt"}},
      {"zh-CN", {"zh-CN", "zh"}},
      {"de", {"de"}},
      {"de-CH", {"de-CH", "de"}},
      {"zh-Hant-TW", {"zh-Hant-TW", "zh-Hant", "zh"}},
      {"de-x-custom", {"de-x-custom", "de"}},
      {"de-x-x-a", {"de-x-x-a", "de"}},
      {"-x", {"-x", ""}},
      {"", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(chain_of(c.locale), c.chain) << c.locale;
  // A parent is a leading part of the same text.
  const std::string_view code = "zh-Hant-TW";
  // The same start address shows that the parent is a view into the caller's text, which must
  // therefore outlive it.
  EXPECT_EQ(parent_locale(code)->data(), code.data());
}

TEST(TryTranslateTest, TheChainFallsBackToTheLanguageThenToEnglish) {
  const std::string_view de = "Browser-Erweiterung \"%{name}\" aus %{browser} deinstalliert";
  const std::string_view en = "Uninstalled browser extension \"%{name}\" from %{browser}";
  struct Case {
    std::string_view locale;
    std::string_view key;
    std::optional<std::string_view> text;
  };
  // A region does not lead to a sibling: "pt-PT" goes to "pt" and then to English, although
  // "pt-BR" has texts. An unknown key gives nothing rather than an empty text, so the two can be
  // told apart.
  const Case cases[] = {
      {"de", kExtension, de},
      {"de-CH", kExtension, de},
      {"de-x-custom", kExtension, de},
      {"pt-PT", kExtension, en},
      {"zh-Hant-TW", kExtension, en},
      {"EN", kExtension, en},
      {"", kExtension, en},
      {"pt-BR", "categories.ui", "Interface"},
      {"de", "categories.ui", "UI"},
      {"ja", "categories.ui", "UI"},
      {"fr", "categories.ui", "Interface"},
      // A finished locale answers with its own text, never English's.
      {"ja", "restart.pc", "PCの再起動が必要です。"},
      {"zh-CN", "restart.pc", "需要重启 PC。"},
      {"de", "booster.history.no_such_key", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(try_translate(c.locale, c.key), c.text) << c.locale << " / " << c.key;
  }
}

TEST(FillPlaceholdersTest, PlaceholdersAreFilledByNameInOnePass) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> names;
    std::vector<std::string_view> values;
    std::string_view filled;
  };
  // In "%{a %{b}" the first opening runs to the first closing brace, so the name sought is "a %{b"
  // and the "b" given is not used. The row with two names and one value shows that a name without
  // a value counts as not given.
  const Case cases[] = {
      {"Attempted to %{action} service '%{name}'", {"action", "name"}, {"stop", "Spooler"},
       "Attempted to stop service 'Spooler'"},
      // Order of the names does not matter; each placeholder is filled where it stands.
      {"'%{name}' / '%{action}'", {"action", "name"}, {"stop", "Spooler"}, "'Spooler' / 'stop'"},
      {"%{name} and %{name}", {"name"}, {"x"}, "x and x"},
      // A name that is not given stays as written.
      {"Enabled %{title}", {}, {}, "Enabled %{title}"},
      {"Enabled %{title}", {"name"}, {"x"}, "Enabled %{title}"},
      // Values are inserted verbatim and never scanned again.
      {"Enabled %{title}", {"title"}, {"%{title}"}, "Enabled %{title}"},
      {"%{action}: %{name}", {"action", "name"}, {"%{name}", "n"}, "%{name}: n"},
      // The first equal name wins; extra entries of the longer list are ignored.
      {"%{a}", {"a", "a"}, {"1", "2"}, "1"},
      {"%{a}%{b}", {"a", "b"}, {"1"}, "1%{b}"},
      {"%{a}", {"a"}, {"1", "2"}, "1"},
      // Braces that are no placeholder are plain text.
      {"100% {x} }{ %{", {"x"}, {"1"}, "100% {x} }{ %{"},
      {"%{a %{b}", {"b"}, {"1"}, "%{a %{b}"},
      {"%{}", {""}, {"empty"}, "empty"},
      {"", {"a"}, {"1"}, ""},
      {"Uninstalled UWP app %{name}", {"name"}, {""}, "Uninstalled UWP app "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill_placeholders(c.text, c.names, c.values), c.filled) << c.text;
  }
}

// Many placeholders: more than the fill keeps on its stack, given, repeated and unknown ones.
TEST(FillPlaceholdersTest, ALongTextIsFilledWhole) {
  std::string text;
  std::string filled;
  for (int i = 0; i < 40; ++i) {
    // One value is shorter than its placeholder and one is longer. "%{c}" is left out of the lists
    // passed below, so it must come out as written.
    const char* names[] = {"%{a}", "%{bb}", "%{c}"};
    const char* values[] = {"1", "twenty-two", "%{c}"};
    text += names[i % 3];
    filled += values[i % 3];
    text += "-";
    filled += "-";
  }
  const std::vector<std::string_view> names{"a", "bb"};
  const std::vector<std::string_view> values{"1", "twenty-two"};
  EXPECT_EQ(fill_placeholders(text, names, values), filled);
}

TEST_F(LookupTest, ARequestUsesTheCurrentLocaleAndFillsTheText) {
  EXPECT_EQ(translate_message(kServiceAction, {"action", "name"}, {"stop", "Spooler"}),
            "Attempted to stop service 'Spooler'");
  set_current_locale("ja");
  EXPECT_EQ(translate_message(kServiceAction, {"action", "name"}, {"stop", "Spooler"}),
            "サービス 'Spooler' に対してアクション 'stop' を実行しようとしました");
  set_current_locale("zh-CN");
  EXPECT_EQ(translate_message(kExtension, {"name", "browser"}, {"uBlock", "chrome"}),
            "已从 chrome 卸载浏览器扩展 \"uBlock\"");
  // Values go in as they are: the English word "disable" stands untranslated in the Chinese
  // sentence.
  EXPECT_EQ(translate_message("booster.history.startup_failed_toggle", {"action", "name"},
                              {"disable", "Tool"}),
            "无法disable启动项：Tool");
  set_current_locale("tr");
  EXPECT_EQ(translate_message(kServiceAction, {"action", "name"}, {"start", "Spooler"}),
            "'Spooler' hizmeti için 'start' eylemi denendi");
}

TEST_F(LookupTest, AKeyNoLocaleHoldsComesBackAsItself) {
  set_current_locale("de");
  // The German texts and English both lack this key, so the key itself is returned and the values
  // are unused.
  EXPECT_EQ(translate_message("booster.history.startup_deleted_twice", {"name"}, {"x"}),
            "booster.history.startup_deleted_twice");
  EXPECT_EQ(translate_message(""), "");
  // Without values the placeholders stay.
  EXPECT_EQ(translate_message("booster.history.dns_tested"),
            "Aktuelle DNS-Latenz getestet: %{latency}ms");
}

TEST_F(LookupTest, ASnapshotTakenBeforeAChangeKeepsItsLocale) {
  set_current_locale("de");
  const std::string_view snapshot = current_locale();
  set_current_locale("fr");
  EXPECT_EQ(snapshot, "de");
  // The snapshot is passed in explicitly, so this lookup stays German, while the next call reads
  // the current locale again and gets French.
  EXPECT_EQ(try_translate(snapshot, "categories.ui"), "UI");
  EXPECT_EQ(translate_message("categories.ui"), "Interface");
}

}  // namespace
}  // namespace pelmor::i18n
