#pragma once

// Checks on a base::Result that print the error's text when it is not a value, instead of a
// bare "false": EXPECT_OK(store.save()); ASSERT_OK(opened);
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace pelmor::testing {

// The error's own words: its display() text where it has one, else what it streams or is.
template <class E>
std::string error_text(const E& error) {
  if constexpr (requires { error.display(); }) {
    return std::string(error.display());
  } else if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else if constexpr (requires(std::ostream & out) { out << error; }) {
    std::ostringstream out;
    out << error;
    return out.str();
  } else if constexpr (requires { error.message; }) {
    return std::string(error.message);
  } else {
    return "(an error without a text)";
  }
}

template <class R>
::testing::AssertionResult is_ok(const char* expression, const R& result) {
  if (result.has_value()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << error_text(result.error());
}

}  // namespace pelmor::testing

#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::pelmor::testing::is_ok, result)
#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::pelmor::testing::is_ok, result)
