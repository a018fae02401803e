/*
 * Turns C++ values into JSON and back through templates chosen at compile time, with container
 * codecs calling the codecs of their element types. A read checks the kind of the Input before
 * taking its value, and the first failed Status travels up through the enclosing containers
 * unchanged. After a failed read the target may be partly filled, so callers must look at the
 * Status before using it. Writes return nothing; a value that cannot be written, such as a path
 * without a UTF-8 form, is reported through the Writer. Descriptions are built by the same
 * recursion, with one TypeCatalog handed down.
 */
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/input.hpp"
#include "core/json/type_description.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace pelmor::json {

// Codec<T> says how one C++ type is read, written and described. It is specialised here for
// primitives and containers, in record.hpp for records and in enumeration.hpp for
// enumerations. A codec, and a field adapter (record.hpp) which has the same shape, provides:
//
//   using value_type = T;
//   Status read(const Input&, T&);               // the first fault met, as its message text
//   void write(Writer&, const T&);
//   TypeDescription describe(TypeCatalog&);       // for the front end's bindings
template <class T>
struct Codec;

// Only the declarations are tested, not the bodies. A type without a codec gives false rather than
// an error, but a std::vector of such a type still satisfies the concept and fails to compile once
// its read or write is instantiated.
template <class T>
concept Codable = requires(const Input& in, T& out, Writer& w, TypeCatalog& c) {
  { Codec<T>::read(in, out) } -> std::same_as<Status>;
  // The const view makes sure that `write` accepts an object it may not change.
  Codec<T>::write(w, std::as_const(out));
  { Codec<T>::describe(c) } -> std::same_as<TypeDescription>;
};

namespace detail {

// True for std::optional itself only: a const or reference-qualified optional matches the primary
// template and gives false, so strip qualifiers first.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The language counts bool and the character types as integral, so they are taken out by name;
// otherwise a char would travel as a number. `signed char` and `unsigned char` stay in, which
// keeps std::int8_t and std::uint8_t working.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// Goes by width and sign, not by type name: `long` gives kI64 where it has 8 bytes and kI32 where
// it has 4.
template <class T>
constexpr Primitive integer_primitive() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? Primitive::kI8 : Primitive::kU8;
    case 2:
      return s ? Primitive::kI16 : Primitive::kU16;
    case 4:
      return s ? Primitive::kI32 : Primitive::kU32;
    default:
      return s ? Primitive::kI64 : Primitive::kU64;
  }
}

// Calls f(std::integral_constant<size_t, I>) for I in [0, N) until one fails.
template <std::size_t N, class F>
Status each_index(F&& f) {
  // A default Status means success, which is also the result for N = 0, where the fold is empty.
  Status status;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((status = f(std::integral_constant<std::size_t, I>{})) && ...);
  }
  (std::make_index_sequence<N>{});
  return status;
}

// Calls f(std::integral_constant<size_t, I>) for the one I equal to `index`.
template <std::size_t N, class F>
void with_index(std::size_t index, F&& f) {
  // Turns a run-time index into a constant that `f` can use as a template argument. The fold stops
  // at the match, and an index of N or more calls nothing and gives no sign of it. The body of `f`
  // is compiled for every I, so it must be valid for each of them.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((index == I ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }
  (std::make_index_sequence<N>{});
}

Status read_path(const Input& in, std::filesystem::path& out);
void write_path(Writer& w, const std::filesystem::path& path);

}  // namespace detail

template <>
struct Codec<bool> {
  using value_type = bool;
  // Nothing is converted: the number 1 and the string "true" both fail.
  static Status read(const Input& in, bool& out) {
    if (in.kind() != Kind::kBool) return fail(in.invalid_type("a boolean"));
    out = in.boolean();
    return {};
  }
  static void write(Writer& w, bool value) { w.boolean(value); }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(Primitive::kBool); }
};

template <detail::Integer T>
struct Codec<T> {
  using value_type = T;
  static constexpr Primitive kPrimitive = detail::integer_primitive<T>();

  static Status read(const Input& in, T& out) {
    switch (in.kind()) {
      case Kind::kUnsigned:
        // std::in_range compares the mathematical values, so 300 read into a std::uint8_t fails
        // here instead of wrapping to 44.
        if (const std::uint64_t v = in.unsigned_value(); std::in_range<T>(v)) {
          out = static_cast<T>(v);
          return {};
        }
        return fail(in.invalid_value(primitive_name(kPrimitive)));
      case Kind::kNegative:
        // For an unsigned T no negative number is in range, so -1 is reported as an invalid value,
        // not as an invalid type.
        if (const std::int64_t v = in.negative(); std::in_range<T>(v)) {
          out = static_cast<T>(v);
          return {};
        }
        return fail(in.invalid_value(primitive_name(kPrimitive)));
      default:
        return fail(in.invalid_type(primitive_name(kPrimitive)));
    }
  }
  static void write(Writer& w, T value) {
    // A std::uint64_t can exceed the signed 64-bit range, so the sign of T decides which writer
    // call takes it.
    if constexpr (std::is_signed_v<T>) {
      w.integer(value);
    } else {
      w.unsigned_integer(value);
    }
  }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(kPrimitive); }
};

template <std::floating_point T>
struct Codec<T> {
  using value_type = T;
  // Any floating type that is not 4 bytes wide counts as kF64, and `write` casts it to double to
  // match.
  static constexpr Primitive kPrimitive = sizeof(T) == 4 ? Primitive::kF32 : Primitive::kF64;

  static Status read(const Input& in, T& out) {
    switch (in.kind()) {
      case Kind::kFloat: {
        // A number beyond the type's range would become infinite, which JSON cannot hold: it
        // would be written back as null and no longer read.
        const T value = static_cast<T>(in.floating());
        // For a 4-byte float the limit is about 3.4e38, so 1e39 fails here although a double holds
        // it.
        if (!std::isfinite(value)) return fail(in.invalid_value(primitive_name(kPrimitive)));
        out = value;
        return {};
      }
      case Kind::kUnsigned:
        // Needs no range check, since the largest 64-bit integer, about 1.8e19, is well inside a
        // float's range. It may round, though: 16777217 read into a 4-byte float becomes 16777216.
        out = static_cast<T>(in.unsigned_value());
        return {};
      case Kind::kNegative:
        out = static_cast<T>(in.negative());
        return {};
      default:
        return fail(in.invalid_type(primitive_name(kPrimitive)));
    }
  }
  static void write(Writer& w, T value) {
    if constexpr (sizeof(T) == 4) {
      w.float32(value);
    } else {
      w.float64(static_cast<double>(value));
    }
  }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(kPrimitive); }
};

template <>
struct Codec<std::string> {
  using value_type = std::string;
  static Status read(const Input& in, std::string& out) {
    if (in.kind() != Kind::kString) return fail(in.invalid_type("a string"));
    // Copies the characters, so the result does not depend on the Input's lifetime.
    out.assign(in.string());
    return {};
  }
  static void write(Writer& w, const std::string& value) { w.string(value); }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(Primitive::kString); }
};

// File-system paths are held natively and travel as JSON strings.
template <>
struct Codec<std::filesystem::path> {
  using value_type = std::filesystem::path;
  static Status read(const Input& in, std::filesystem::path& out) {
    return detail::read_path(in, out);
  }
  // Fails with "path contains invalid UTF-8 characters" for a path with no UTF-8 form.
  static void write(Writer& w, const std::filesystem::path& value) { detail::write_path(w, value); }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::of(Primitive::kString); }
};

// Any JSON value, kept as it is.
template <>
struct Codec<Value> {
  using value_type = Value;
  static Status read(const Input& in, Value& out) {
    auto value = in.to_value();
    if (!value) return fail(std::move(value.error()));
    out = std::move(*value);
    return {};
  }
  static void write(Writer& w, const Value& value) { w.value(value); }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::any(); }
};

// The unit type: JSON null.
template <>
struct Codec<std::monostate> {
  using value_type = std::monostate;
  static Status read(const Input& in, std::monostate&) {
    if (!in.is_null()) return fail(in.invalid_type("unit"));
    return {};
  }
  static void write(Writer& w, std::monostate) { w.null(); }
  static TypeDescription describe(TypeCatalog&) { return TypeDescription::unit(); }
};

template <class T>
struct Codec<std::optional<T>> {
  using value_type = std::optional<T>;
  // Null is taken here and never reaches T's codec. An optional whose T itself writes null, such
  // as a nested optional, therefore doesn't survive a round trip: an engaged outer holding an
  // empty inner is written as null and reads back as an empty outer.
  static Status read(const Input& in, std::optional<T>& out) {
    if (in.is_null()) {
      out.reset();
      return {};
    }
    // The value is created first and then read in place, so T must be default-constructible, and
    // after a failure the optional is engaged with whatever was read so far.
    return Codec<T>::read(in, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(w, *value);
    } else {
      w.null();
    }
  }
  static TypeDescription describe(TypeCatalog& c) {
    return TypeDescription::optional(Codec<T>::describe(c));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  using value_type = std::vector<T>;
  static Status read(const Input& in, std::vector<T>& out) {
    if (in.kind() != Kind::kArray) return fail(in.invalid_type("a sequence"));
    // The old contents go before the first element is read, so a failure at position 2 leaves just
    // the new elements 0 and 1.
    out.clear();
    out.reserve(in.size());
    return in.each_element([&](std::size_t, const Input& element) -> Status {
      // Each element is read into a local and appended only on success. Reading straight into the
      // vector would not work for std::vector<bool>, whose elements cannot be bound to a bool&.
      T item{};
      Status s = Codec<T>::read(element, item);
      if (s) out.push_back(std::move(item));
      return s;
    });
  }
  static void write(Writer& w, const std::vector<T>& value) {
    w.begin_array();
    for (const auto& item : value) Codec<T>::write(w, item);
    w.end_array();
  }
  static TypeDescription describe(TypeCatalog& c) {
    return TypeDescription::list(Codec<T>::describe(c));
  }
};

// Maps from text: a JSON object whose values are read by V's codec, keyed by the key text.
template <class V>
struct Codec<std::map<std::string, V>> {
  using value_type = std::map<std::string, V>;
  static Status read(const Input& in, value_type& out) {
    if (in.kind() != Kind::kObject) return fail(in.invalid_type("a map"));
    out.clear();
    return in.each_member([&](std::string_view key, const Input& value, const Spot& at) -> Status {
      // The entry is made before its value is read, so a value that fails leaves its key in the
      // map with a default or partly read value.
      const auto [it, inserted] = out.try_emplace(std::string(key));
      // Only a document read from text can repeat a key; keeping either value would lose one.
      if (!inserted) return fail(at.error(duplicate_key(key)));
      return Codec<V>::read(value, it->second);
    });
  }
  // std::map iterates in ascending key order, so the output does not keep the order of the
  // document: {"b":1,"a":2} is written back with "a" first.
  static void write(Writer& w, const value_type& value) {
    w.begin_object();
    for (const auto& [key, item] : value) {
      w.key(key);
      Codec<V>::write(w, item);
    }
    w.end_object();
  }
  static TypeDescription describe(TypeCatalog& c) {
    return TypeDescription::map(TypeDescription::of(Primitive::kString), Codec<V>::describe(c));
  }
};

// Fixed-size tuples: a JSON array of exactly that many elements.
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  using value_type = std::tuple<Ts...>;
  static constexpr std::size_t kSize = sizeof...(Ts);

  static std::string expecting() { return "a tuple of size " + std::to_string(kSize); }

  // Elements are read before a surplus is looked at, so an element's own fault is reported first.
  // For a tuple of two integers, [1] fails at index 1 with length 1, [1,"x",3] fails on the type
  // of "x", and [1,2,3] passes both reads and then fails with length 3.
  static Status read(const Input& in, value_type& out) {
    if (in.kind() != Kind::kArray) return fail(in.invalid_type(expecting()));
    const std::size_t length = in.size();
    Status s = detail::each_index<kSize>([&](auto index) -> Status {
      // Taken from the type of `index`, because std::get and std::tuple_element_t need a constant
      // and a function parameter is not one.
      constexpr std::size_t i = decltype(index)::value;
      if (i >= length) return fail(in.invalid_length(i, expecting()));
      return Codec<std::tuple_element_t<i, value_type>>::read(in.element(i), std::get<i>(out));
    });
    if (!s) return s;
    if (length > kSize) {
      // The length reported is the full one; just the expectation's wording depends on whether the
      // Input comes from text.
      return fail(in.invalid_length(
          length, in.from_text() ? elements_in_sequence(kSize) : std::string(kFewerElements)));
    }
    return {};
  }
  static void write(Writer& w, const value_type& value) {
    w.begin_array();
    // A fold over the comma operator runs left to right, which keeps the array in tuple order, as
    // `read` expects by position.
    std::apply(
        [&](const auto&... item) {
          (Codec<std::remove_cvref_t<decltype(item)>>::write(w, item), ...);
        },
        value);
    w.end_array();
  }
  static TypeDescription describe(TypeCatalog& c) {
    // The braces matter: a braced list is evaluated left to right, while function arguments have
    // no fixed order, so the catalog meets the element types in tuple order.
    return TypeDescription::tuple({Codec<Ts>::describe(c)...});
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  using value_type = std::pair<A, B>;
  // Goes through the two-element tuple codec, so a pair has the same length rules and messages.
  // Unlike the tuple read, it changes `out` only once both parts have been read.
  static Status read(const Input& in, value_type& out) {
    std::tuple<A, B> t;
    Status s = Codec<std::tuple<A, B>>::read(in, t);
    if (s) out = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return s;
  }
  // Must keep the shape the tuple codec reads: an array of exactly two elements, `first` before
  // `second`.
  static void write(Writer& w, const value_type& value) {
    w.begin_array();
    Codec<A>::write(w, value.first);
    Codec<B>::write(w, value.second);
    w.end_array();
  }
  static TypeDescription describe(TypeCatalog& c) {
    return TypeDescription::tuple({Codec<A>::describe(c), Codec<B>::describe(c)});
  }
};

}  // namespace pelmor::json
