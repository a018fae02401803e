// The item name a scan result gets from its entry's name and subcategory.
#include "features/cleaner/winapp/parser.hpp"

#include <gtest/gtest.h>

namespace pelmor::cleaner {
namespace {

TEST(ExtractItemName, DropsTheApplicationUnlessOnlyAGenericWordIsLeft) {
  struct Case {
    const char* name;
    std::optional<std::string> subcategory;
    const char* item;
  };
  const Case cases[] = {
      {"Google Chrome Caches", "Google Chrome", "Caches"},
      {"Microsoft Edge Caches", "Microsoft", "Edge Caches"},
      // The subcategory is not at the start, and the rest after the first word is generic.
      {"Chromium Caches", "Chromium Web Browser", "Chromium Caches"},
      {"Microsoft PowerToys Advanced Paste", "Microsoft PowerToys", "Advanced Paste"},
      {"Steam", "Steam", "Steam"},
      {".Thumbnails", std::nullopt, ".Thumbnails"},
      {"Discord Cache *", std::nullopt, "Discord Cache"},
      {"Discord CACHE", std::nullopt, "Discord CACHE"},
      {"Discord Logs * *", "Discord", "Logs"},
      {"  Epic Games Launcher Web Cache  ", std::nullopt, "Games Launcher Web Cache"},
      {"Firefox ", std::nullopt, "Firefox"},
      // The subcategory compares byte for byte.
      {"steam Shader Cache", "Steam", "Shader Cache"},
      {"Steam  ", "Steam", "Steam"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_item_name(c.name, c.subcategory), c.item) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace pelmor::cleaner
