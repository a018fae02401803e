/*
 * Turns a stream of JSON events into either text or a value tree. Each value passes through
 * begin_value(), which settles the separator, and then goes to the text buffer or, in tree form,
 * through place() into the innermost open container. A stack of frames records what is open, and a
 * key must come before each object member. Once an error is stored, later events do nothing, and
 * the take methods hand back that error instead of the result.
 */
#include "core/json/writer.hpp"

#include <charconv>
#include <cmath>

#include "core/base/utf.hpp"
#include "core/json/text.hpp"

namespace pelmor::json {

Writer::Writer(Form form) : form_(form) {
  if (form_ != Form::kTree) text_.reserve(128);
}

// Indents by two spaces for each open frame, so callers must push or pop the frame first: with one
// object open, a key starts two columns in.
void Writer::newline() {
  text_ += '\n';
  text_.append(frames_.size() * 2, ' ');
}

// Separators before a value: nothing after a key, a comma between array elements.
void Writer::begin_value() {
  // key() has already written the comma and line break for this member, so the flag is just
  // consumed here.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty() || form_ == Form::kTree) return;
  Frame& frame = frames_.back();
  if (!frame.empty) text_ += ',';
  frame.empty = false;
  if (form_ == Form::kIndented) newline();
}

// Stores a value in the tree and returns where it landed, so that open() can keep a pointer to a
// new container. That pointer stays good while the container is open, because its parent gains no
// elements until it is closed.
Value& Writer::place(Value value) {
  if (frames_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  Value& parent = *frames_.back().node;
  if (frames_.back().object) {
    // A repeated key replaces the earlier value here, while the text forms write both members.
    Value& slot = parent[pending_key_];
    slot = std::move(value);
    return slot;
  }
  parent.push_back(std::move(value));
  return parent.back();
}

void Writer::null() {
  if (failed()) return;
  begin_value();
  if (form_ == Form::kTree) {
    place(Value(nullptr));
  } else {
    text_ += "null";
  }
}

void Writer::boolean(bool value) {
  if (failed()) return;
  begin_value();
  if (form_ == Form::kTree) {
    place(Value(value));
  } else {
    text_ += value ? "true" : "false";
  }
}

void Writer::integer(std::int64_t value) {
  if (failed()) return;
  begin_value();
  if (form_ == Form::kTree) {
    place(Value(value));
  } else {
    text_ += std::to_string(value);
  }
}

void Writer::unsigned_integer(std::uint64_t value) {
  if (failed()) return;
  begin_value();
  if (form_ == Form::kTree) {
    place(Value(value));
  } else {
    text_ += std::to_string(value);
  }
}

void Writer::float32(float value) {
  if (failed()) return;
  // This check must precede begin_value(), since null() calls it too. Calling it twice for the
  // first element of an array would give "[,null".
  if (!std::isfinite(value)) return null();
  begin_value();
  const std::string text = format_f32(value);
  if (form_ == Form::kTree) {
    // The tree holds doubles; store the double nearest the float's shortest text so the file
    // shows 0.1 rather than the widened 0.10000000149011612.
    double widened = value;
    std::from_chars(text.data(), text.data() + text.size(), widened);
    place(Value(widened));
  } else {
    text_ += text;
  }
}

void Writer::float64(double value) {
  if (failed()) return;
  if (!std::isfinite(value)) return null();
  begin_value();
  if (form_ == Form::kTree) {
    place(Value(value));
  } else {
    text_ += format_f64(value);
  }
}

void Writer::string(std::string_view text) {
  if (failed()) return;
  if (!base::is_valid_utf8(text)) return fail("string contains invalid UTF-8 characters");
  begin_value();
  if (form_ == Form::kTree) {
    place(Value(std::string(text)));
  } else {
    append_quoted(text_, text);
  }
}

void Writer::open(bool object) {
  // Runs before the new frame is pushed, so the separator and the placement are decided by the
  // enclosing container.
  begin_value();
  Frame frame{.object = object};
  if (form_ == Form::kTree) {
    frame.node = &place(object ? Value::object() : Value::array());
  } else {
    text_ += object ? '{' : '[';
  }
  frames_.push_back(frame);
}

void Writer::close() {
  if (frames_.empty()) return fail("a close without an open object or array");
  const Frame frame = frames_.back();
  frames_.pop_back();
  if (form_ == Form::kTree) return;
  // The frame is already popped, so the bracket lines up with the line that opened it. An empty
  // container skips the break and stays "{}" or "[]".
  if (form_ == Form::kIndented && !frame.empty) newline();
  text_ += frame.object ? '}' : ']';
}

void Writer::begin_object() {
  if (!failed()) open(true);
}

void Writer::end_object() {
  if (!failed()) close();
}

void Writer::begin_array() {
  if (!failed()) open(false);
}

void Writer::end_array() {
  if (!failed()) close();
}

void Writer::key(std::string_view name) {
  if (failed()) return;
  if (frames_.empty() || !frames_.back().object) return fail("a key outside an object");
  if (!base::is_valid_utf8(name)) return fail("key contains invalid UTF-8 characters");
  Frame& frame = frames_.back();
  if (form_ == Form::kTree) {
    // The tree has no slot yet; the name waits here until place() receives the value. Nested keys
    // may overwrite it, as the container itself was placed before them.
    pending_key_.assign(name);
  } else {
    if (!frame.empty) text_ += ',';
    if (form_ == Form::kIndented) newline();
    append_quoted(text_, name);
    text_ += form_ == Form::kIndented ? ": " : ":";
  }
  frame.empty = false;
  after_key_ = true;
}

// Replays a tree through the public events, so it can be nested inside other output and takes on
// this writer's form, separators and UTF-8 checks. A discarded value is written as null.
void Writer::value(const Value& value) {
  if (failed()) return;
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return null();
    case Value::value_t::boolean:
      return boolean(value.get<bool>());
    case Value::value_t::number_integer:
      return integer(value.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return unsigned_integer(value.get<std::uint64_t>());
    case Value::value_t::number_float:
      return float64(value.get<double>());
    case Value::value_t::string:
      return string(*value.get_ptr<const Value::string_t*>());
    case Value::value_t::array:
      begin_array();
      for (const Value& element : value) this->value(element);
      return end_array();
    case Value::value_t::object:
      begin_object();
      for (const auto& [name, member] : value.items()) {
        key(name);
        this->value(member);
      }
      return end_object();
    case Value::value_t::binary:
      return fail("binary values have no JSON form");
  }
}

void Writer::fail(std::string message) {
  // Later failures are dropped, so the message names the first cause.
  if (!error_) error_ = Error{std::move(message)};
}

// Meant as the last call, as it moves the buffer or the error out of the writer.
Result<std::string> Writer::take_text() {
  if (!error_ && !frames_.empty()) fail("an object or array was left open");
  // The qualifier is needed because a plain `fail` here would name the member function, which
  // returns nothing.
  if (error_) return json::fail(std::move(*error_));
  return std::move(text_);
}

Result<Value> Writer::take_value() {
  if (!error_ && !frames_.empty()) fail("an object or array was left open");
  if (error_) return json::fail(std::move(*error_));
  return std::move(root_);
}

}  // namespace pelmor::json
