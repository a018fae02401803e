/*
 * Gives readers one view of a JSON value that is backed either by parsed content with a document
 * or by a value tree. The accessors look at content_ first and fall back to value_. A caller asks
 * kind() and then uses the accessor for that kind, because get_ptr returns null for a type that
 * does not match. Errors combine a text from the error functions with a spot, which adds line and
 * column only where a document is known.
 */
#include "core/json/input.hpp"

#include <algorithm>

#include "core/json/text.hpp"

namespace pelmor::json {

Error Spot::error(std::string message) const {
  if (!document_) return Error{std::move(message)};
  const auto& breaks = document_->line_breaks;
  const auto before = std::lower_bound(breaks.begin(), breaks.end(), end_) - breaks.begin();
  const std::size_t line_start = before == 0 ? 0 : breaks[before - 1] + 1;
  message +=
      " at line " + std::to_string(before + 1) + " column " + std::to_string(end_ - line_start);
  return Error{std::move(message)};
}

Kind Input::kind() const noexcept {
  if (content_) return content_->kind;
  switch (value_->type()) {
    case Value::value_t::boolean:
      return Kind::kBool;
    case Value::value_t::number_integer:
      // A tree may store 5 as a signed integer. It is reported as unsigned all the same, so
      // kNegative means strictly below zero and readers need not care how the tree holds a number.
      return *value_->get_ptr<const Value::number_integer_t*>() < 0 ? Kind::kNegative
                                                                    : Kind::kUnsigned;
    case Value::value_t::number_unsigned:
      return Kind::kUnsigned;
    case Value::value_t::number_float:
      return Kind::kFloat;
    case Value::value_t::string:
      return Kind::kString;
    case Value::value_t::array:
      return Kind::kArray;
    case Value::value_t::object:
      return Kind::kObject;
    case Value::value_t::binary:
      return Kind::kBytes;
    case Value::value_t::null:
    case Value::value_t::discarded:
      break;
  }
  return Kind::kNull;
}

bool Input::boolean() const {
  return content_ ? content_->boolean : *value_->get_ptr<const Value::boolean_t*>();
}

std::int64_t Input::negative() const {
  return content_ ? content_->negative : *value_->get_ptr<const Value::number_integer_t*>();
}

std::uint64_t Input::unsigned_value() const {
  if (content_) return content_->unsigned_value;
  // Null when the tree holds the number as signed. kind() has then found it to be zero or above,
  // so the cast below keeps its value.
  if (const auto* u = value_->get_ptr<const Value::number_unsigned_t*>()) return *u;
  return static_cast<std::uint64_t>(*value_->get_ptr<const Value::number_integer_t*>());
}

double Input::floating() const {
  return content_ ? content_->floating : *value_->get_ptr<const Value::number_float_t*>();
}

// The result is a view, so the backing content or tree must outlive it.
std::string_view Input::string() const {
  if (content_) return content_->string;
  return *value_->get_ptr<const Value::string_t*>();
}

std::size_t Input::size() const noexcept {
  if (content_) {
    if (content_->kind == Kind::kArray) return content_->elements.size();
    if (content_->kind == Kind::kObject) return content_->members.size();
    return 0;
  }
  // The library's own size() gives 1 for a string or a number, so scalars are sorted out first and
  // count as 0.
  return value_->is_array() || value_->is_object() ? value_->size() : 0;
}

// There is no range check: index must be below size(), and the input must be an array.
Input Input::element(std::size_t index) const {
  if (content_) return Input(content_->elements[index], *document_);
  return Input((*value_->get_ptr<const Value::array_t*>())[index]);
}

Error Input::invalid_type(std::string_view expected) const {
  // The json:: prefix is needed because the member's name hides the free function that builds the
  // text.
  return error(json::invalid_type(found(), expected));
}

Error Input::invalid_value(std::string_view expected) const {
  return error(json::invalid_value(found(), expected));
}

Error Input::invalid_length(std::size_t length, std::string_view expected) const {
  return error(json::invalid_length(length, expected));
}

// Words the found half of a message: -3 becomes "integer `-3`", as in "invalid type: integer `-3`,
// expected unit". Containers are named by kind alone, so a large array does not end up in the
// text.
std::string Input::found() const {
  switch (kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return boolean() ? "boolean `true`" : "boolean `false`";
    case Kind::kNegative:
      return "integer `" + std::to_string(negative()) + "`";
    case Kind::kUnsigned:
      return "integer `" + std::to_string(unsigned_value()) + "`";
    case Kind::kFloat:
      return "floating point `" + format_f64(floating()) + "`";
    case Kind::kString:
      return "string " + debug_quoted(string());
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
    case Kind::kBytes:
      return "byte array";
  }
  return "unknown";
}

Result<Value> Input::to_value() const {
  // A tree is simply copied; only parsed content has to be rebuilt.
  if (!content_) return *value_;
  switch (content_->kind) {
    case Kind::kNull:
      return Value(nullptr);
    case Kind::kBool:
      return Value(content_->boolean);
    case Kind::kNegative:
      return Value(content_->negative);
    case Kind::kUnsigned:
      return Value(content_->unsigned_value);
    case Kind::kFloat:
      return Value(content_->floating);
    case Kind::kString:
      return Value(content_->string);
    case Kind::kBytes:
      return Value::binary({});
    case Kind::kArray: {
      Value array = Value::array();
      // Calls to_value again for each element, so the depth of the recursion follows the nesting
      // of the input. An error inside an element is passed up and the partial array is discarded.
      Status s = each_element([&](std::size_t, const Input& element) -> Status {
        auto item = element.to_value();
        if (!item) return fail(std::move(item.error()));
        array.push_back(std::move(*item));
        return {};
      });
      if (!s) return fail(std::move(s.error()));
      return array;
    }
    case Kind::kObject: {
      Value object = Value::object();
      // A repeated key keeps its last value, as every JSON value tree of the program does.
      Status s = each_member([&](std::string_view key, const Input& member, const Spot&) -> Status {
        auto item = member.to_value();
        if (!item) return fail(std::move(item.error()));
        object[std::string(key)] = std::move(*item);
        return {};
      });
      if (!s) return fail(std::move(s.error()));
      return object;
    }
  }
  return Value();
}

}  // namespace pelmor::json
