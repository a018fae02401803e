/*
 * Both checks go through supported_locale_index, so they can't disagree; `supported_or_default`
 * maps a missing index to that of "en".
 */
#include "core/i18n/locales.hpp"

namespace pelmor::i18n {

bool is_supported_locale(std::string_view locale) {
  return supported_locale_index(locale).has_value();
}

std::string_view supported_or_default(std::string_view locale) {
  return kSupportedLocales[supported_locale_index(locale).value_or(kDefaultLocaleIndex)];
}

}  // namespace pelmor::i18n
