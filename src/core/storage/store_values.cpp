/*
 * Does the untyped work behind the record templates: stores an already encoded value and saves it
 * at once, opens stores, and renders errors and values as text. Errors from the layers below are
 * kept only as their message text.
 */
#include "core/storage/store_values.hpp"

#include <cstddef>

namespace pelmor::core {

std::string StoreValueError::display() const {
  std::string_view verb;
  switch (kind_) {
    case Kind::kSerialize:
      verb = "serialize";
      break;
    case Kind::kDeserialize:
      verb = "deserialize";
      break;
    case Kind::kPersist:
      verb = "persist";
      break;
  }
  return "Failed to " + std::string(verb) + " store value for key '" + key_ + "': " + source_;
}

base::Result<void, StoreValueError> set_store_json(KvStore& store, std::string_view key,
                                                   json::Value value) {
  store.set(key, std::move(value));
  // Writes the store's other pending changes too, not just this key.
  if (auto saved = store.save(); !saved) {
    return base::Unexpected(StoreValueError::persist(std::string(key), std::move(saved.error())));
  }
  return {};
}

std::string text_for_log(std::string text) {
  constexpr std::size_t kLimit = 16 * 1024;
  if (text.size() <= kLimit) return text;
  // text[cut] is in range because the text is longer than kLimit. A three-byte character starting
  // at 16383 moves cut from 16384 to 16383, so it is dropped whole and the result is 16386 bytes
  // with the dots.
  std::size_t cut = kLimit;
  // Back to the start of a character, so the log line stays UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

base::Result<KvStore, std::string> open_store_file(const KvStoreFilesSource& files,
                                                   std::string_view path,
                                                   std::string_view failure_prefix) {
  const std::string prefix(failure_prefix);
  // Calling an empty std::function would throw, so it becomes an ordinary error.
  if (!files) return base::Unexpected(prefix + "no store files");
  auto source = files();
  if (!source) return base::Unexpected(prefix + source.error().display());
  auto store = (*source)->open(std::string(path));
  if (!store) return base::Unexpected(prefix + store.error().message);
  return std::move(*store);
}

std::string stored_value_for_log(const json::Value& value) {
  auto text = json::to_text(value);
  // A value that cannot be encoded logs the reason in angle brackets, uncut.
  if (!text) return "<" + text.error().message + ">";
  return text_for_log(std::move(*text));
}

}  // namespace pelmor::core
