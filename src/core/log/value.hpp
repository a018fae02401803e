#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log/format.hpp"

namespace pelmor::log {

namespace detail {
// Characters are text, not numbers; std::int8_t and std::uint8_t stay numbers.
template <class T>
concept Character = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;
template <class T>
concept SignedNumber = std::signed_integral<T> && !Character<T>;
template <class T>
concept UnsignedNumber = std::unsigned_integral<T> && !Character<T> && !std::same_as<T, bool>;
template <class T>
concept WideFloat = std::floating_point<T> && !std::same_as<T, float>;
}  // namespace detail

// The value of a named field: a string, a signed or unsigned integer, a float or a bool.
// Strings passed as views or lvalues are borrowed for the length of one log call; whatever
// keeps a value longer (span fields, captured events) holds its own copy (`owned()`).
class Value {
 public:
  enum class Kind : std::uint8_t { string, integer, unsigned_integer, floating, boolean };

  Value(std::string_view text) noexcept : v_(text) {}                           // NOLINT
  Value(const char* text) noexcept : v_(std::string_view(text ? text : "")) {}  // NOLINT
  Value(const std::string& text) noexcept : v_(std::string_view(text)) {}       // NOLINT
  Value(std::string&& text) noexcept : v_(std::move(text)) {}                   // NOLINT

  template <detail::SignedNumber T>
  Value(T number) noexcept : v_(static_cast<std::int64_t>(number)) {}  // NOLINT
  template <detail::UnsignedNumber T>
  Value(T number) noexcept : v_(static_cast<std::uint64_t>(number)) {}  // NOLINT
  // A float stays a float, so that it is shown in its own shortest form (0.1, not
  // 0.10000000149011612).
  template <std::same_as<float> T>
  Value(T number) noexcept : v_(number) {}  // NOLINT
  template <detail::WideFloat T>
  Value(T number) noexcept : v_(static_cast<double>(number)) {}  // NOLINT

  // A template so that pointers never turn into bools on the way in.
  template <std::same_as<bool> T>
  Value(T flag) noexcept : v_(flag) {}  // NOLINT

  Kind kind() const noexcept;
  // Each accessor answers the default (empty, 0, false) for a value of another kind.
  std::string_view string() const noexcept;
  std::int64_t integer() const noexcept;
  std::uint64_t unsigned_integer() const noexcept;
  double floating() const noexcept;
  bool boolean() const noexcept;

  // A copy that borrows nothing.
  Value owned() const;

  // The value as text, without quotes: "abc", "-3", "2.5", "true".
  std::string text() const;

  // Strings compare by content; a signed and an unsigned integer are equal when they hold
  // the same number.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  std::variant<std::string_view, std::string, std::int64_t, std::uint64_t, double, float, bool> v_;
};

struct Field {
  std::string_view key;
  Value value;
};

namespace detail {

std::string path_text(const std::filesystem::path& path) noexcept;

template <class T>
std::string format_value(const T& value) noexcept {
  try {
    return fmt::format("{}", value);
  } catch (...) {
    return "<unformattable>";
  }
}

}  // namespace detail

// A named field. Strings, integers, floats and bools keep their type; paths become their
// UTF-8 text; any other type with a fmt formatter becomes its formatted text. The key is
// borrowed: use a literal or a string that outlives the log call.
template <class T>
Field field(std::string_view key, T&& value) {
  using Plain = std::remove_cvref_t<T>;
  if constexpr (std::same_as<Plain, std::filesystem::path>) {
    return Field{key, Value(detail::path_text(value))};
  } else if constexpr (std::is_constructible_v<Value, T&&>) {
    return Field{key, Value(std::forward<T>(value))};
  } else {
    static_assert(fmt::is_formattable<Plain>::value,
                  "a log field takes a string, number or bool, or a type with a fmt formatter");
    return Field{key, Value(detail::format_value(value))};
  }
}

}  // namespace pelmor::log
