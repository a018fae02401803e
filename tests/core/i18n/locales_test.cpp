/*
 * Checks the list of supported locale codes: exact matches are accepted, and a near miss such as
 * "pt" or "en " is refused and replaced by "en".
 */
#include "core/i18n/locales.hpp"

#include <gtest/gtest.h>

namespace pelmor::i18n {
namespace {

TEST(LocalesTest, TheFourteenCodesAreSupportedExactly) {
  for (const char* code :
       {"en", "de", "ar", "fr", "id", "ja", "pl", "ru", "es", "sv", "th", "tr", "pt-BR", "zh-CN"}) {
    EXPECT_TRUE(is_supported_locale(code)) << code;
    EXPECT_EQ(supported_or_default(code), code);
  }
  for (const char* code :
       {"EN", "pt-br", "pt", "zh", "en-US", "de-DE", "", " en", "en ", "xx", "zh-Hant-TW"}) {
    EXPECT_FALSE(is_supported_locale(code)) << code;
    EXPECT_EQ(supported_or_default(code), "en") << code;
  }
}

TEST(LocalesTest, TheCodesStandInByteOrder) {
  for (std::size_t i = 1; i < kSupportedLocales.size(); ++i) {
    // Strictly less, so a code listed twice fails as well.
    EXPECT_LT(kSupportedLocales[i - 1], kSupportedLocales[i]);
  }
}

}  // namespace
}  // namespace pelmor::i18n
