#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Turning a message key into the text to show: the catalogue's text along the fallback chain of
// a locale, the key itself when no locale holds it, and the "%{name}" placeholders filled from
// the caller's values. No request fails and none logs.
namespace pelmor::i18n {

// The next locale of the fallback chain: the code before its last "-", less any trailing "-x"
// pairs ("zh-Hant-TW" -> "zh-Hant", "de-x-custom" -> "de"); nothing for a code without "-".
// A leading part of `locale`.
std::optional<std::string_view> parent_locale(std::string_view locale);

// The first text of `key` along the chain of `locale`, ending with "en"; nothing when no locale
// of the chain holds the key. Builds the catalogue on the first use of the process and
// allocates nothing otherwise.
std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key);

// `text` with every placeholder whose name is given replaced by that name's value, in one pass:
// the value at position i belongs to the name at position i (extra entries of the longer list
// are ignored), a placeholder with no given name stays as written, and inserted values are never
// scanned again.
std::string fill_placeholders(std::string_view text, std::span<const std::string_view> names,
                              std::span<const std::string_view> values);

// The text of `key` in the current locale (one snapshot for the whole request), or the key
// itself, with its placeholders filled. What the features call.
std::string translate_message(std::string_view key, std::span<const std::string_view> names,
                              std::span<const std::string_view> values);
std::string translate_message(std::string_view key, std::initializer_list<std::string_view> names,
                              std::initializer_list<std::string_view> values);
std::string translate_message(std::string_view key);

}  // namespace pelmor::i18n
