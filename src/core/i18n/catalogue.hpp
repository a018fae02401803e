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

  // The locale codes that have a table, in the order their tables were made.
  std::vector<std::string_view> locales() const;
  // The number of keys in the locale's table (0 without a table).
  std::size_t text_count(std::string_view locale) const;

 private:
  struct Table {
    std::string_view locale;
    std::unordered_map<std::string_view, std::string_view> texts;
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

  std::vector<Table> tables_;
  // The bytes the tables' views point into; a deque never moves what it already holds.
  std::deque<std::string> storage_;
};

// A new catalogue of every compiled-in text. Leaves the current locale alone and logs nothing.
MessageCatalogue build_translation_catalogue();

// The process-wide catalogue. The first call builds it (threads that come meanwhile wait for that
// build); every later call returns the same one.
const MessageCatalogue& message_catalogue();

// How often this process built its catalogue: 0 before the first lookup, 1 after (diagnostics).
std::size_t translation_catalogue_builds();

}  // namespace pelmor::i18n
