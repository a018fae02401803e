#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The message catalogue: for each locale code a table of message key to text. The process-wide
// one is built from the compiled-in texts by the first lookup of the process (never at start-up)
// and then stays, unchanged and undestroyed, until the process ends, so a text it hands out may
// be kept as a view for good and read from any thread without a lock.
namespace pelmor::i18n {

struct TextPair {
  std::string_view key;
  std::string_view text;
};

// One "%{name}" of a text: the offsets of its "%" and of its "}".
struct Placeholder {
  std::size_t open = 0;
  std::size_t close = 0;

  // Its name in the text it was found in.
  std::string_view name(std::string_view text) const {
    return std::string_view(text.data() + open + 2, close - open - 2);
  }
  friend bool operator==(const Placeholder&, const Placeholder&) = default;
};

// The first placeholder of `text` at or after `from`: a "%" followed by "{", up to the first "}"
// after that; nothing when no "%{" with a "}" after it follows. The next search starts after its
// "}", so what a placeholder spans is never looked at again.
std::optional<Placeholder> next_placeholder(std::string_view text, std::size_t from);

// A stored text with its placeholders, found when the text was added, in order.
struct CatalogueText {
  std::string_view text;
  std::span<const Placeholder> placeholders;
};

class MessageCatalogue {
 public:
  MessageCatalogue() = default;
  MessageCatalogue(MessageCatalogue&&) = default;
  MessageCatalogue& operator=(MessageCatalogue&&) = default;
  MessageCatalogue(const MessageCatalogue&) = delete;
  MessageCatalogue& operator=(const MessageCatalogue&) = delete;

  // Merges copies of the pairs into the locale's table, creating the table when the locale has
  // none; a key the table already holds takes the new text (the last add wins).
  void add_texts(std::string_view locale, std::span<const TextPair> pairs);

  // The stored text of exactly this locale and key, or nothing: no case folding, trimming or
  // fallback. Allocates nothing; the view lives as long as the catalogue.
  std::optional<std::string_view> find_text(std::string_view locale, std::string_view key) const;
  // The same, with the text's placeholders; null when there is none.
  const CatalogueText* find_message(std::string_view locale, std::string_view key) const;

  // A key's place in every table, or nothing when no table holds it: looking a key up along a
  // chain of locales hashes it once.
  std::optional<std::size_t> key_slot(std::string_view key) const;
  // The text of the key in that place in the locale's table; null when there is none.
  const CatalogueText* message_at(std::string_view locale, std::size_t slot) const;

  // The locale codes that have a table, in the order their tables were made.
  std::vector<std::string_view> locales() const;
  // The number of keys in the locale's table (0 without a table).
  std::size_t text_count(std::string_view locale) const;

 private:
  // A table holds its texts by the key's slot; a slot the locale has no text for is empty.
  struct Table {
    std::string_view locale;
    std::vector<std::optional<CatalogueText>> texts;
    std::size_t count = 0;
  };

  const Table* find_table(std::string_view locale) const;
  // At most 14 short codes: a scan beats hashing the code.
  template <class Tables>
  static auto* table_of(Tables& tables, std::string_view locale) {
    for (auto& table : tables) {
      // The size and first byte settle almost every comparison without a call to memcmp.
      if (table.locale.size() == locale.size() && !locale.empty() &&
          table.locale.front() == locale.front() && table.locale == locale) {
        return &table;
      }
    }
    return static_cast<decltype(&tables.front())>(nullptr);
  }
  std::string_view keep(std::string_view text);
  // A kept copy of the text with its placeholders.
  CatalogueText keep_message(std::string_view text);

  std::vector<Table> tables_;
  // Every key any table holds, with its slot, in an open-addressed index: a power-of-two array
  // at most half full, probed linearly, each entry keeping its key's hash so that a probe
  // compares bytes only on a hash that matches.
  struct KeyEntry {
    std::string_view key;
    std::size_t hash = 0;
    std::size_t slot = 0;
  };
  // Message keys are a few dozen bytes that often share their first ones ("booster.history."):
  // three word loads spread over the key tell them apart for a fraction of a full hash.
  static std::size_t key_hash(std::string_view key) noexcept;
  const KeyEntry* find_key(std::string_view key, std::size_t hash) const;
  void index_key(KeyEntry entry);
  std::vector<KeyEntry> key_index_;
  std::size_t key_count_ = 0;
  // The bytes the tables' views point into; a deque never moves what it already holds.
  std::deque<std::string> storage_;
  // The placeholders of the texts that have any; the vectors' elements never move either.
  std::deque<std::vector<Placeholder>> placeholder_storage_;
};

// A new catalogue of every compiled-in text. Leaves the current locale alone and logs nothing.
MessageCatalogue build_translation_catalogue();

// The process-wide catalogue. The first call builds it (threads that come meanwhile wait for that
// build); every later call returns the same one.
const MessageCatalogue& message_catalogue();

// How often this process built its catalogue: 0 before the first lookup, 1 after (diagnostics).
std::size_t translation_catalogue_builds();

}  // namespace pelmor::i18n
