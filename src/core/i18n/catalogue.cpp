#include "core/i18n/catalogue.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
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

std::size_t MessageCatalogue::key_hash(std::string_view key) noexcept {
  const auto word = [&](std::size_t at) {
    std::uint64_t value = 0;
    std::memcpy(&value, key.data() + at, 8);
    return value;
  };
  std::uint64_t h = key.size() * 0x9E3779B97F4A7C15ull;
  if (key.size() >= 8) {
    h ^= word(0) * 0xC2B2AE3D27D4EB4Full;
    h ^= word((key.size() - 8) / 2) * 0x165667B19E3779F9ull;
    h ^= word(key.size() - 8) * 0xD6E8FEB86659FD93ull;
  } else {
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  }
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void MessageCatalogue::add_texts(std::string_view locale, std::span<const TextPair> pairs) {
  Table* table = table_of(tables_, locale);
  if (table == nullptr) table = &tables_.emplace_back(Table{keep(locale), {}, 0});
  for (const TextPair& pair : pairs) {
    const std::size_t hash = key_hash(pair.key);
    std::size_t slot = 0;
    if (const KeyEntry* known = find_key(pair.key, hash)) {
      slot = known->slot;
    } else {
      slot = key_count_;
      index_key(KeyEntry{keep(pair.key), hash, slot});
    }
    if (table->texts.size() <= slot) table->texts.resize(slot + 1);
    std::optional<CatalogueText>& text = table->texts[slot];
    if (!text) ++table->count;
    text = keep_message(pair.text);
  }
}

std::optional<std::string_view> MessageCatalogue::find_text(std::string_view locale,
                                                            std::string_view key) const {
  const CatalogueText* found = find_message(locale, key);
  if (found == nullptr) return std::nullopt;
  return found->text;
}

const CatalogueText* MessageCatalogue::find_message(std::string_view locale,
                                                    std::string_view key) const {
  const Table* table = find_table(locale);
  if (table == nullptr) return nullptr;
  const auto slot = key_slot(key);
  if (!slot || *slot >= table->texts.size() || !table->texts[*slot]) return nullptr;
  return &*table->texts[*slot];
}

std::optional<std::size_t> MessageCatalogue::key_slot(std::string_view key) const {
  const KeyEntry* found = find_key(key, key_hash(key));
  if (found == nullptr) return std::nullopt;
  return found->slot;
}

const MessageCatalogue::KeyEntry* MessageCatalogue::find_key(std::string_view key,
                                                             std::size_t hash) const {
  if (key_index_.empty()) return nullptr;
  const std::size_t mask = key_index_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const KeyEntry& entry = key_index_[at];
    if (entry.key.data() == nullptr) return nullptr;
    if (entry.hash == hash && entry.key == key) return &entry;
  }
}

void MessageCatalogue::index_key(KeyEntry entry) {
  const auto place = [this](const KeyEntry& placed) {
    const std::size_t mask = key_index_.size() - 1;
    std::size_t at = placed.hash & mask;
    while (key_index_[at].key.data() != nullptr) at = (at + 1) & mask;
    key_index_[at] = placed;
  };
  // Kept at most half full, so a probe always reaches an empty entry.
  if ((key_count_ + 1) * 2 > key_index_.size()) {
    std::vector<KeyEntry> old = std::move(key_index_);
    key_index_.assign(std::max<std::size_t>(64, old.size() * 2), KeyEntry{});
    for (const KeyEntry& kept : old) {
      if (kept.key.data() != nullptr) place(kept);
    }
  }
  place(entry);
  ++key_count_;
}

const CatalogueText* MessageCatalogue::message_at(std::string_view locale,
                                                  std::size_t slot) const {
  const Table* table = find_table(locale);
  if (table == nullptr || slot >= table->texts.size() || !table->texts[slot]) return nullptr;
  return &*table->texts[slot];
}

std::vector<std::string_view> MessageCatalogue::locales() const {
  std::vector<std::string_view> codes;
  for (const Table& table : tables_) codes.push_back(table.locale);
  return codes;
}

std::size_t MessageCatalogue::text_count(std::string_view locale) const {
  const Table* table = find_table(locale);
  return table == nullptr ? 0 : table->count;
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
