#pragma once

#include <span>
#include <string_view>

// The compiled-in texts of the catalogue, generated from data/i18n by
// scripts/embed-translations.mjs. Included by the catalogue's build and the catalogue's lint
// only: the table itself lives in the one generated source.
namespace pelmor::i18n {

struct CatalogueEntry {
  std::string_view locale;
  std::string_view key;
  std::string_view text;
};

// Locale by locale in the order of kSupportedLocales, and within a locale by byte order of the
// key; no (locale, key) pair twice.
std::span<const CatalogueEntry> compiled_translation_entries();

// The locales whose texts are complete: each holds a text for every key of "en".
std::span<const std::string_view> finished_translation_locales();

}  // namespace pelmor::i18n
