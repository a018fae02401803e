#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

// The locales of the program's own texts: 14 codes, compared as exact bytes (no case folding, no
// trimming, no match on a language alone). "en" is the default, the last fallback of every
// lookup, and the code that takes the place of any unsupported one.
namespace pelmor::i18n {

// In the order of the catalogue's table: ascending byte order of the code.
inline constexpr std::array<std::string_view, 14> kSupportedLocales = {
    "ar", "de", "en", "es", "fr", "id", "ja", "pl", "pt-BR", "ru", "sv", "th", "tr", "zh-CN"};

inline constexpr std::string_view kDefaultLocale = "en";
inline constexpr std::size_t kDefaultLocaleIndex = 2;
static_assert(kSupportedLocales[kDefaultLocaleIndex] == kDefaultLocale);

// The position of `locale` in kSupportedLocales, or nothing for any other text.
constexpr std::optional<std::size_t> supported_locale_index(std::string_view locale) {
  for (std::size_t i = 0; i < kSupportedLocales.size(); ++i) {
    if (kSupportedLocales[i] == locale) return i;
  }
  return std::nullopt;
}

// Whether `locale` is one of the 14 codes, byte for byte.
bool is_supported_locale(std::string_view locale);

// `locale` when it is supported, else "en"; a view of the static code either way.
std::string_view supported_or_default(std::string_view locale);

}  // namespace pelmor::i18n
