#pragma once

// The record codec: every record that crosses the bridge, or is stored, declares its fields
// once; reading, writing and the type description for the front end's bindings all come from
// that one declaration.
//
//   struct SoftwareTarget {
//     std::string id;
//     std::string name;
//     std::optional<std::string> publisher;
//
//     static auto json_record() {
//       using R = SoftwareTarget;
//       return json::record("SoftwareTarget",
//                           json::required("id", &R::id),
//                           json::required("name", &R::name),
//                           json::nullable("publisher", &R::publisher));
//     }
//   };
//
//   auto target = json::from_value<SoftwareTarget>(args["target"]);   // Result<SoftwareTarget>
//   auto text = json::to_text(*target);                                 // Result<std::string>
//   auto type = json::describe<SoftwareTarget>(catalog);                // TypeDescription

#include <string>
#include <string_view>
#include <vector>

#include "core/json/adapters.hpp"
#include "core/json/codec.hpp"
#include "core/json/enumeration.hpp"
#include "core/json/error.hpp"
#include "core/json/input.hpp"
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/json/type_description.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace pelmor::json {

template <Codable T>
Result<T> read(const Input& in) {
  T out{};
  if (Status s = Codec<T>::read(in, out); !s) return fail(std::move(s.error()));
  return out;
}

// From a value tree (a command argument, a value of a key-value store file): members are
// visited in key order and a key occurs once.
template <Codable T>
Result<T> from_value(const Value& value) {
  return read<T>(Input(value));
}

// From a document read from text: members are visited in written order, a record's repeated
// field fails with "duplicate field `x`" and a map's repeated key with "duplicate key `x`",
// and errors end in " at line L column C". A raw value (`Value`) inside keeps the last value
// of a repeated key, like `parse_value`.
template <Codable T>
Result<T> from_document(const Document& document) {
  return read<T>(Input(document.root, document));
}

template <Codable T>
Result<T> from_text(std::string_view text) {
  auto document = parse_document(text);
  if (!document) return fail(std::move(document.error()));
  return from_document<T>(*document);
}

template <Codable T>
void write(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

// Compact text: replies, event payloads, channel messages.
template <Codable T>
Result<std::string> to_text(const T& value) {
  Writer writer(Writer::Form::kCompact);
  Codec<T>::write(writer, value);
  return writer.take_text();
}

// Indented text: durable snapshots.
template <Codable T>
Result<std::string> to_indented_text(const T& value) {
  Writer writer(Writer::Form::kIndented);
  Codec<T>::write(writer, value);
  return writer.take_text();
}

// A value tree: key-value store files and the snapshot cache.
template <Codable T>
Result<Value> to_value(const T& value) {
  Writer writer(Writer::Form::kTree);
  Codec<T>::write(writer, value);
  return writer.take_value();
}

// Adds the definitions of T and of every record it refers to (once each) and returns T's
// description.
template <Codable T>
TypeDescription describe(TypeCatalog& catalog) {
  return Codec<T>::describe(catalog);
}

// The reply body of a command that returns text: the text as one JSON string.
std::string string_to_invoke_body(std::string text);

// The reply body of a command that returns a list: the JSON array of the records' compact
// forms, "[]" when empty. When one element cannot be written the whole reply is that error.
template <Codable T>
Result<std::string> list_reply_body(std::vector<T> items) {
  return to_text(items);
}

}  // namespace pelmor::json
