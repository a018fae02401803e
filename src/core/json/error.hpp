#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace pelmor::json {

// The error of a reader or a writer: one message text, exactly as callers show it.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

using Status = base::Result<void, Error>;
template <class T>
using Result = base::Result<T, Error>;

inline base::Unexpected<Error> fail(Error error) {
  return base::Unexpected<Error>(std::move(error));
}

// The message texts that callers and stored files rely on. Names are wrapped in backticks.
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string duplicate_key(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

// Expected-texts of the array form: "struct X with 2 elements" ("1 element" for one field),
// "2 elements in sequence", and the one of a value tree array that is too long.
std::string with_elements(std::string_view what, std::size_t count);
std::string elements_in_sequence(std::size_t count);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

}  // namespace pelmor::json
