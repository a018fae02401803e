#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace pelmor::json {

// Where an error points. In a document read from text it is the offset just past the value
// (or key) at fault, and errors made there end in " at line L column C"; in a value tree
// there is no position and errors carry none.
class Spot {
 public:
  Spot() = default;
  Spot(const Document* document, std::size_t end) : document_(document), end_(end) {}

  Error error(std::string message) const;

 private:
  const Document* document_ = nullptr;
  std::size_t end_ = 0;
};

// A read-only view of one input value: a node of a value tree, or a node of a document read
// from text. Readers are written once against this view and so serve both forms. Object
// members are visited in the order of the form: ascending key order in a value tree, written
// order (repeated keys included) in a document.
class Input {
 public:
  explicit Input(const Value& value) noexcept : value_(&value) {}
  Input(const Content& content, const Document& document) noexcept
      : content_(&content), document_(&document) {}

  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::kNull; }
  // True for a document read from text: repeated keys are possible there, and arrays that are
  // too long report "N elements in sequence" like any other buffered content.
  bool from_text() const noexcept { return document_ != nullptr; }

  // Scalar accessors; each requires the matching kind.
  bool boolean() const;
  std::int64_t negative() const;
  std::uint64_t unsigned_value() const;
  double floating() const;
  std::string_view string() const;

  // Elements of an array or members of an object.
  std::size_t size() const noexcept;
  Input element(std::size_t index) const;

  // Calls f(index, element) for each element of an array, stopping at the first error.
  template <class F>
  Status each_element(F&& f) const;
  // Calls f(key, value, key_spot) for each member of an object, stopping at the first error.
  template <class F>
  Status each_member(F&& f) const;

  Spot spot() const noexcept { return content_ ? Spot(document_, content_->end) : Spot(); }
  Error error(std::string message) const { return spot().error(std::move(message)); }
  Error invalid_type(std::string_view expected) const;
  Error invalid_value(std::string_view expected) const;
  Error invalid_length(std::size_t length, std::string_view expected) const;

  // What was found, for the texts above: "null", "boolean `true`", "integer `-1`",
  // "floating point `2.5`", "string \"x\"", "sequence", "map".
  std::string found() const;

  // A copy of the value as a tree. A key a document repeats keeps its last value, and the
  // tree holds its members in key order.
  Result<Value> to_value() const;

 private:
  const Value* value_ = nullptr;
  const Content* content_ = nullptr;
  const Document* document_ = nullptr;
};

template <class F>
Status Input::each_element(F&& f) const {
  if (content_) {
    for (std::size_t i = 0; i < content_->elements.size(); ++i) {
      if (Status s = f(i, Input(content_->elements[i], *document_)); !s) return s;
    }
    return {};
  }
  const auto* array = value_->get_ptr<const Value::array_t*>();
  if (!array) return {};
  for (std::size_t i = 0; i < array->size(); ++i) {
    if (Status s = f(i, Input((*array)[i])); !s) return s;
  }
  return {};
}

template <class F>
Status Input::each_member(F&& f) const {
  if (content_) {
    for (const Member& member : content_->members) {
      Status s = f(std::string_view(member.key), Input(member.value, *document_),
                   Spot(document_, member.key_end));
      if (!s) return s;
    }
    return {};
  }
  const auto* object = value_->get_ptr<const Value::object_t*>();
  if (!object) return {};
  for (const auto& [key, value] : *object) {
    if (Status s = f(std::string_view(key), Input(value), Spot()); !s) return s;
  }
  return {};
}

}  // namespace pelmor::json
