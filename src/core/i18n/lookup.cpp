#include "core/i18n/lookup.hpp"

#include <algorithm>

#include "core/i18n/catalogue.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/i18n/locales.hpp"

namespace pelmor::i18n {

std::optional<std::string_view> parent_locale(std::string_view locale) {
  const std::size_t dash = locale.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view parent = locale.substr(0, dash);
  while (parent.ends_with("-x")) parent.remove_suffix(2);
  return parent;
}

std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key) {
  const MessageCatalogue& catalogue = message_catalogue();
  if (auto text = catalogue.find_text(locale, key)) return text;
  // Every parent is shorter than its child, so the chain ends.
  for (auto parent = parent_locale(locale); parent; parent = parent_locale(*parent)) {
    if (auto text = catalogue.find_text(*parent, key)) return text;
  }
  return catalogue.find_text(kDefaultLocale, key);
}

std::string fill_placeholders(std::string_view text, std::span<const std::string_view> names,
                              std::span<const std::string_view> values) {
  const std::size_t pairs = std::min(names.size(), values.size());
  std::size_t size = text.size();
  for (std::size_t i = 0; i < pairs; ++i) size += values[i].size();
  std::string out;
  out.reserve(size);
  std::size_t at = 0;
  for (std::size_t open = text.find('%'); open != std::string_view::npos;
       open = text.find('%', open + 1)) {
    if (open + 1 >= text.size() || text[open + 1] != '{') continue;
    const std::size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;  // no placeholder left: the rest is plain text
    out.append(text.data() + at, open - at);
    const std::string_view name = text.substr(open + 2, close - open - 2);
    std::size_t given = 0;
    while (given < pairs && names[given] != name) ++given;
    if (given < pairs) {
      out.append(values[given]);
    } else {
      out.append(text.data() + open, close + 1 - open);
    }
    at = close + 1;
    open = close;
  }
  out.append(text.data() + at, text.size() - at);
  return out;
}

std::string translate_message(std::string_view key, std::span<const std::string_view> names,
                              std::span<const std::string_view> values) {
  const std::string_view locale = current_locale();
  return fill_placeholders(try_translate(locale, key).value_or(key), names, values);
}

std::string translate_message(std::string_view key, std::initializer_list<std::string_view> names,
                              std::initializer_list<std::string_view> values) {
  return translate_message(key, std::span<const std::string_view>(names.begin(), names.size()),
                           std::span<const std::string_view>(values.begin(), values.size()));
}

std::string translate_message(std::string_view key) { return translate_message(key, {}, {}); }

}  // namespace pelmor::i18n
