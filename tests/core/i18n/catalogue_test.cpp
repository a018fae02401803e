/*
 * Checks the message catalogue both on the texts compiled into the program and on small catalogues
 * filled by hand. The compiled entries serve as the reference: they are looked up one by one in a
 * fresh build, counted, checked for order and compared across locales. The hand-made catalogues
 * use the invented locales "xx" and "yy" to show how adding, replacing and moving texts behave.
 * The tests share no fixture, so they can run in any order.
 */
#include "core/i18n/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/i18n/catalogue_data.hpp"
#include "core/i18n/locales.hpp"

namespace pelmor::i18n {
namespace {

TEST(MessageCatalogueTest, FindTextIsAnExactMatchOfLocaleAndKey) {
  const MessageCatalogue& catalogue = message_catalogue();
  struct Case {
    std::string_view locale;
    std::string_view key;
    // No value means the pair is absent, which is a different result from a text that is present
    // but empty.
    std::optional<std::string_view> text;
  };
  // The misses pin down that nothing is folded, trimmed or fallen back on: "en-US" does not find
  // the "en" text, and "pt" does not find "pt-BR".
  const Case cases[] = {
      {"en", "categories.ui", "UI"},
      {"de", "categories.ui", "UI"},
      {"pt-BR", "categories.ui", "Interface"},
      {"zh-CN", "categories.battery", "电池"},
      {"EN", "categories.ui", std::nullopt},
      {"pt", "categories.ui", std::nullopt},
      {"en-US", "categories.ui", std::nullopt},
      {"en ", "categories.ui", std::nullopt},
      {"", "categories.ui", std::nullopt},
      {"en", "", std::nullopt},
      {"en", "categories.network", std::nullopt},
      {"en", "Categories.ui", std::nullopt},
      {"en", "categories.ui ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(catalogue.find_text(c.locale, c.key), c.text) << c.locale << " / " << c.key;
  }
}

TEST(MessageCatalogueTest, TheBuildHoldsEveryCompiledTextInFourteenTables) {
  const MessageCatalogue catalogue = build_translation_catalogue();
  const std::vector<std::string_view> locales = catalogue.locales();
  EXPECT_EQ(locales, std::vector<std::string_view>(kSupportedLocales.begin(),
                                                   kSupportedLocales.end()));
  std::size_t total = 0;
  for (const CatalogueEntry& entry : compiled_translation_entries()) {
    EXPECT_EQ(catalogue.find_text(entry.locale, entry.key), entry.text) << entry.key;
    ++total;
  }
  // A repeated pair takes one slot in the catalogue but is counted twice in the table: three
  // entries with one repeat give a total of 3 and a count of 2. The lookups above would miss a
  // repeat with the same text.
  std::size_t counted = 0;
  for (const std::string_view locale : locales) counted += catalogue.text_count(locale);
  EXPECT_EQ(counted, total) << "a (locale, key) pair stands twice in the compiled table";
  // Pinned by hand, so adding or removing an English key means changing this number too.
  EXPECT_EQ(catalogue.text_count("en"), 167u);
}

TEST(MessageCatalogueTest, TheCompiledTableIsInLocaleThenKeyOrder) {
  const auto entries = compiled_translation_entries();
  for (std::size_t i = 1; i < entries.size(); ++i) {
    // Ranks a locale by its position in kSupportedLocales, not by its spelling. A locale not
    // listed there ranks after all the others.
    const auto at = [](std::string_view locale) {
      return std::find(kSupportedLocales.begin(), kSupportedLocales.end(), locale) -
             kSupportedLocales.begin();
    };
    const auto previous = std::pair(at(entries[i - 1].locale), entries[i - 1].key);
    const auto current = std::pair(at(entries[i].locale), entries[i].key);
    // Strictly less, so two neighbouring entries with the same locale and key fail as well.
    EXPECT_LT(previous, current) << entries[i].locale << " " << entries[i].key;
  }
}

TEST(MessageCatalogueTest, EveryFinishedLocaleHoldsEveryEnglishKey) {
  const MessageCatalogue& catalogue = message_catalogue();
  // With an empty list the loops below would check nothing and still pass.
  ASSERT_FALSE(finished_translation_locales().empty());
  for (const std::string_view locale : finished_translation_locales()) {
    for (const CatalogueEntry& entry : compiled_translation_entries()) {
      if (entry.locale != "en") continue;
      // Asks only that a text exists; keys that a locale has beyond the English ones go unnoticed
      // here.
      EXPECT_TRUE(catalogue.find_text(locale, entry.key)) << locale << " lacks " << entry.key;
    }
  }
}

TEST(MessageCatalogueTest, AddTextsMergesAndTheLastAddWins) {
  MessageCatalogue catalogue;
  std::string key = "a.b";
  std::string text = "first";
  const TextPair first[] = {{key, text}, {"a.c", "other"}};
  catalogue.add_texts("xx", first);
  // The catalogue keeps copies: the caller's texts may change or go.
  key = "zzz";
  text = "changed";
  EXPECT_EQ(catalogue.find_text("xx", "a.b"), "first");
  const TextPair second[] = {{"a.b", "second"}};
  catalogue.add_texts("xx", second);
  catalogue.add_texts("yy", second);
  EXPECT_EQ(catalogue.find_text("xx", "a.b"), "second");
  EXPECT_EQ(catalogue.find_text("xx", "a.c"), "other");
  EXPECT_EQ(catalogue.find_text("yy", "a.b"), "second");
  EXPECT_EQ(catalogue.find_text("yy", "a.c"), std::nullopt);
  // Two, not three, because the second "a.b" replaced the first.
  EXPECT_EQ(catalogue.text_count("xx"), 2u);
  EXPECT_EQ(catalogue.locales(), (std::vector<std::string_view>{"xx", "yy"}));
}

// The placeholders kept with each text, by name, as the fill reads them.
std::vector<std::string_view> stored_names(const MessageCatalogue& catalogue,
                                           std::string_view key) {
  std::vector<std::string_view> names;
  const CatalogueText* found = catalogue.find_message("xx", key);
  // ASSERT_NE needs a function returning void, so this check does not stop the helper and the null
  // case returns an empty list below.
  EXPECT_NE(found, nullptr) << key;
  if (!found) return names;
  for (const Placeholder& placeholder : found->placeholders) {
    names.push_back(placeholder.name(found->text));
  }
  return names;
}

TEST(MessageCatalogueTest, EachTextKeepsItsPlaceholdersThroughReplacementAndMoves) {
  // A name runs from "%{" to the next "}", whatever lies between, so "%{a %{b}" gives the single
  // name "a %{b". An empty name counts, repeats are kept in order, and an opening that is never
  // closed gives nothing.
  const struct {
    std::string_view text;
    std::vector<std::string_view> names;
  } cases[] = {
      {"Attempted to %{action} service '%{name}'", {"action", "name"}},
      {"%{name} and %{name}", {"name", "name"}},
      {"100% {x} }{ %{", {}},
      {"%{a %{b}", {"a %{b"}},
      {"%%{a}%{}", {"a", ""}},
      {"%{a}}%{b", {"a"}},
      {"", {}},
  };
  MessageCatalogue built;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < std::size(cases); ++i) keys.push_back("k." + std::to_string(i));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TextPair pair{keys[i], cases[i].text};
    // Adding one text per call makes the earlier texts and their placeholders survive each later
    // add to the same locale.
    built.add_texts("xx", std::span<const TextPair>(&pair, 1));
  }
  // A later text of a key brings its own placeholders.
  const TextPair replaced[] = {{"k.0", "Tried '%{name}'"}};
  built.add_texts("xx", replaced);
  // A moved catalogue keeps every view.
  const MessageCatalogue catalogue = std::move(built);
  EXPECT_EQ(stored_names(catalogue, "k.0"), (std::vector<std::string_view>{"name"}));
  EXPECT_EQ(catalogue.find_message("xx", "k.0")->text, "Tried '%{name}'");
  // Starts at 1 because "k.0" no longer holds the text of its case.
  for (std::size_t i = 1; i < std::size(cases); ++i) {
    EXPECT_EQ(stored_names(catalogue, keys[i]), cases[i].names) << cases[i].text;
  }
  EXPECT_EQ(catalogue.find_message("yy", "k.1"), nullptr);
  EXPECT_EQ(catalogue.find_message("xx", "k.99"), nullptr);
}

TEST(MessageCatalogueTest, EveryLookupGetsTheSameCatalogue) {
  // Compares addresses, so an equal copy would not pass.
  EXPECT_EQ(&message_catalogue(), &message_catalogue());
  EXPECT_EQ(translation_catalogue_builds(), 1u);
}

}  // namespace
}  // namespace pelmor::i18n
