#pragma once

#include <chrono>
#include <string_view>

#include "core/json/codec.hpp"

namespace pelmor::json {

// Field adapters for wire forms that are not their member type's own: use them with
// `json::required("timestamp", &R::timestamp).with(json::unix_seconds)`.

// A date-time as whole seconds since 1970-01-01T00:00:00 UTC, a JSON integer read as a signed
// 64-bit value ("invalid type" for a fraction, "invalid value" above the signed range). A count
// outside the years -262144 to 262143 that a date-time can hold reads as the current time, so a
// damaged stored entry still loads.
struct UnixSeconds {
  using value_type = std::chrono::sys_seconds;
  static Status read(const Input& in, value_type& out);
  static void write(Writer& w, const value_type& value) {
    w.integer(value.time_since_epoch().count());
  }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(Primitive::kI64); }
};
inline constexpr UnixSeconds unix_seconds{};

// A boolean that older versions stored as a word: a JSON boolean is taken as it is; a JSON
// string is false when it is exactly `false_text` and true otherwise; anything else fails with
// "invalid type: <found>, expected <expecting>".
struct BoolOrText {
  using value_type = bool;
  std::string_view false_text;
  std::string_view expecting;

  Status read(const Input& in, bool& out) const;
  static void write(Writer& w, bool value) { w.boolean(value); }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(Primitive::kBool); }
};

}  // namespace pelmor::json
