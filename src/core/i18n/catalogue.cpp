#include "core/i18n/catalogue.hpp"

#include <atomic>
#include <utility>

#include "core/i18n/catalogue_data.hpp"

namespace pelmor::i18n {
namespace {

std::atomic<std::size_t> g_catalogue_builds{0};

}  // namespace

std::optional<Placeholder> next_placeholder(std::string_view text, std::size_t from) {
  for (std::size_t open = text.find('%', from); open != std::string_view::npos;
       open = text.find('%', open + 1)) {
    if (open + 1 >= text.size() || text[open + 1] != '{') continue;
    const std::size_t close = text.find('}', open + 2);
    // No "}" after this "%{", so none after any later one either.
    if (close == std::string_view::npos) return std::nullopt;
    return Placeholder{open, close};
  }
  return std::nullopt;
}

void MessageCatalogue::add_texts(std::string_view locale, std::span<const TextPair> pairs) {
  Table* table = table_of(tables_, locale);
  if (table == nullptr) table = &tables_.emplace_back(Table{keep(locale), {}});
  for (const TextPair& pair : pairs) {
    const CatalogueText text = keep_message(pair.text);
    const auto found = table->texts.find(pair.key);
    if (found != table->texts.end()) {
      found->second = text;
    } else {
      table->texts.emplace(keep(pair.key), text);
    }
  }
}

std::optional<std::string_view> MessageCatalogue::find_text(std::string_view locale,
                                                            std::string_view key) const {
  const Table* table = find_table(locale);
  if (table == nullptr) return std::nullopt;
  const auto found = table->texts.find(key);
  if (found == table->texts.end()) return std::nullopt;
  return found->second.text;
}

const CatalogueText* MessageCatalogue::find_message(std::string_view locale,
                                                    std::string_view key) const {
  const Table* table = find_table(locale);
  if (table == nullptr) return nullptr;
  const auto found = table->texts.find(key);
  if (found == table->texts.end()) return nullptr;
  return &found->second;
}

std::vector<std::string_view> MessageCatalogue::locales() const {
  std::vector<std::string_view> codes;
  for (const Table& table : tables_) codes.push_back(table.locale);
  return codes;
}

std::size_t MessageCatalogue::text_count(std::string_view locale) const {
  const Table* table = find_table(locale);
  return table == nullptr ? 0 : table->texts.size();
}

const MessageCatalogue::Table* MessageCatalogue::find_table(std::string_view locale) const {
  return table_of(tables_, locale);
}

std::string_view MessageCatalogue::keep(std::string_view text) {
  return storage_.emplace_back(text);
}

CatalogueText MessageCatalogue::keep_message(std::string_view text) {
  CatalogueText kept{keep(text), {}};
  std::vector<Placeholder> found;
  for (auto next = next_placeholder(kept.text, 0); next;
       next = next_placeholder(kept.text, next->close + 1)) {
    found.push_back(*next);
  }
  if (!found.empty()) kept.placeholders = placeholder_storage_.emplace_back(std::move(found));
  return kept;
}

MessageCatalogue build_translation_catalogue() {
  MessageCatalogue catalogue;
  for (const CatalogueEntry& entry : compiled_translation_entries()) {
    const TextPair pair{entry.key, entry.text};
    catalogue.add_texts(entry.locale, std::span<const TextPair>(&pair, 1));
  }
  return catalogue;
}

const MessageCatalogue& message_catalogue() {
  // Built by the first caller; the others wait. Kept for the life of the process on purpose, so
  // views of its texts never dangle, even in code that runs while the process exits.
  static const MessageCatalogue* const catalogue = [] {
    auto* built = new MessageCatalogue(build_translation_catalogue());
    g_catalogue_builds.fetch_add(1, std::memory_order_relaxed);
    return built;
  }();
  return *catalogue;
}

std::size_t translation_catalogue_builds() {
  return g_catalogue_builds.load(std::memory_order_relaxed);
}

}  // namespace pelmor::i18n
