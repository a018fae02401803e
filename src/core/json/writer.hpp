#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace pelmor::json {

// Writes one JSON value as a stream of events, in one of three forms: compact text (replies,
// events, channel messages), indented text (durable snapshots) or a value tree (key-value
// store files, the cache). Text goes straight into one growing buffer. The first failure is
// kept and everything after it is ignored, so codecs write without checking each step.
class Writer {
 public:
  enum class Form : std::uint8_t { kCompact, kIndented, kTree };

  explicit Writer(Form form = Form::kCompact);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void float32(float value);
  void float64(double value);
  // Fails with "string contains invalid UTF-8 characters" when `text` is not UTF-8.
  void string(std::string_view text);
  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();
  // A JSON value written as it is.
  void value(const Value& value);

  void fail(std::string message);
  bool failed() const { return error_.has_value(); }

  Result<std::string> take_text();
  Result<Value> take_value();

 private:
  struct Frame {
    bool object = false;
    bool empty = true;
    Value* node = nullptr;  // tree form only
  };

  void begin_value();
  void newline();
  Value& place(Value value);
  void open(bool object);
  void close();

  Form form_;
  std::string text_;
  Value root_;
  std::vector<Frame> frames_;
  std::string pending_key_;
  bool after_key_ = false;
  std::optional<Error> error_;
};

}  // namespace pelmor::json
