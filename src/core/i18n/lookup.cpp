#include "core/i18n/lookup.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

namespace {

// The first text of `key` along the chain of `locale`, ending with "en".
const CatalogueText* lookup_chain_text(std::string_view locale, std::string_view key) {
  const MessageCatalogue& catalogue = message_catalogue();
  const auto slot = catalogue.key_slot(key);
  if (!slot) return nullptr;
  if (const CatalogueText* text = catalogue.message_at(locale, *slot)) return text;
  // Every parent is shorter than its child, so the chain ends.
  for (auto parent = parent_locale(locale); parent; parent = parent_locale(*parent)) {
    if (const CatalogueText* text = catalogue.message_at(*parent, *slot)) return text;
  }
  return catalogue.message_at(kDefaultLocale, *slot);
}

// Copies `count` bytes and returns the end of the copy. The pieces of a message are mostly a few
// bytes long, where a call to memcpy costs more than the copy: up to 16 bytes go as two
// overlapping words (or halves, or single bytes).
char* lookup_copy(char* to, const char* from, std::size_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    std::uint64_t head;
    std::uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + count - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + count - 8, &tail, 8);
  } else if (count >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + count - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + count - 4, &tail, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) to[i] = from[i];
  }
  return to + count;
}

// The value given for a placeholder: the first of the `pairs` names equal to its name.
const std::string_view* lookup_value_of(std::string_view name,
                                        std::span<const std::string_view> names,
                                        std::span<const std::string_view> values,
                                        std::size_t pairs) {
  for (std::size_t i = 0; i < pairs; ++i) {
    if (names[i].size() == name.size() && names[i] == name) return &values[i];
  }
  return nullptr;
}

// `text` with the given placeholders of it filled: the size worked out from the placeholders
// alone, then every byte written once into a string of exactly that size.
std::string lookup_fill(std::string_view text, std::span<const Placeholder> placeholders,
                        std::span<const std::string_view> names,
                        std::span<const std::string_view> values) {
  const std::size_t pairs = std::min(names.size(), values.size());
  if (placeholders.empty() || pairs == 0) return std::string(text);
  // At most this many placeholders have their value remembered between the two steps; the
  // values of any further ones are looked up again.
  constexpr std::size_t kRemembered = 8;
  std::array<const std::string_view*, kRemembered> remembered{};
  std::size_t size = text.size();
  for (std::size_t i = 0; i < placeholders.size(); ++i) {
    const Placeholder& placeholder = placeholders[i];
    const std::string_view* value = lookup_value_of(placeholder.name(text), names, values, pairs);
    if (i < kRemembered) remembered[i] = value;
    if (value != nullptr) size = size - (placeholder.close + 1 - placeholder.open) + value->size();
  }
  std::string out;
  out.resize_and_overwrite(size, [&](char* buffer, std::size_t) {
    char* at = buffer;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
      const Placeholder& placeholder = placeholders[i];
      const std::string_view* value =
          i < kRemembered ? remembered[i]
                          : lookup_value_of(placeholder.name(text), names, values, pairs);
      if (value == nullptr) continue;
      at = lookup_copy(at, text.data() + copied, placeholder.open - copied);
      at = lookup_copy(at, value->data(), value->size());
      copied = placeholder.close + 1;
    }
    lookup_copy(at, text.data() + copied, text.size() - copied);
    return size;
  });
  return out;
}

}  // namespace

std::optional<std::string_view> try_translate(std::string_view locale, std::string_view key) {
  if (const CatalogueText* found = lookup_chain_text(locale, key)) return found->text;
  return std::nullopt;
}

std::string fill_placeholders(std::string_view text, std::span<const std::string_view> names,
                              std::span<const std::string_view> values) {
  // The placeholders, found in one pass; a text with more than a few spills to the heap.
  constexpr std::size_t kInline = 16;
  std::array<Placeholder, kInline> inline_found;
  std::vector<Placeholder> spilled;
  std::size_t count = 0;
  for (auto next = next_placeholder(text, 0); next;
       next = next_placeholder(text, next->close + 1)) {
    if (count < kInline) {
      inline_found[count] = *next;
    } else {
      if (spilled.empty()) spilled.assign(inline_found.begin(), inline_found.end());
      spilled.push_back(*next);
    }
    ++count;
  }
  const std::span<const Placeholder> found =
      spilled.empty() ? std::span<const Placeholder>(inline_found.data(), count)
                      : std::span<const Placeholder>(spilled);
  return lookup_fill(text, found, names, values);
}

std::string translate_message(std::string_view key, std::span<const std::string_view> names,
                              std::span<const std::string_view> values) {
  const std::string_view locale = current_locale();
  if (const CatalogueText* found = lookup_chain_text(locale, key)) {
    return lookup_fill(found->text, found->placeholders, names, values);
  }
  return fill_placeholders(key, names, values);
}

std::string translate_message(std::string_view key, std::initializer_list<std::string_view> names,
                              std::initializer_list<std::string_view> values) {
  return translate_message(key, std::span<const std::string_view>(names.begin(), names.size()),
                           std::span<const std::string_view>(values.begin(), values.size()));
}

std::string translate_message(std::string_view key) { return translate_message(key, {}, {}); }

}  // namespace pelmor::i18n
