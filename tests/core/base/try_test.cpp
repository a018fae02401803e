/*
 * Checks that PELMOR_TRY yields the value of a successful Result and, on an error, leaves the
 * enclosing function with that error. Small helpers that succeed or fail on demand feed two_digits
 * and unbox, which use the macro both as an initializer and as a bare statement.
 */
#include "core/base/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace pelmor::base {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return Unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

Result<void, std::string> check_even(int n) {
  if (n % 2 != 0) return Unexpected(std::string("odd"));
  return {};
}

// Two digits as a number, each checked, with the first error returned unchanged.
Result<int, std::string> two_digits(char tens, char ones, int& steps) {
  // The caller's steps counts the tries that got through, so it shows where the function left: '4'
  // and '3' both parse and bring it to 2, then check_even(3) returns before the third increment.
  const int t = PELMOR_TRY(parse_digit(tens));
  ++steps;
  const int o = PELMOR_TRY(parse_digit(ones));
  ++steps;
  PELMOR_TRY(check_even(o));
  ++steps;
  return t * 10 + o;
}

TEST(Try, ValuesFlowOnAndTheFirstErrorReturnsAtOnce) {
  struct Case {
    char tens, ones;
    Result<int, std::string> expected;
    int steps;
  };
  const Case cases[] = {
      {'4', '2', 42, 3},
      {'x', '2', Unexpected(std::string("not a digit: x")), 0},
      {'4', 'y', Unexpected(std::string("not a digit: y")), 1},
      {'4', '3', Unexpected(std::string("odd")), 2},
  };
  for (const Case& c : cases) {
    int steps = 0;
    EXPECT_EQ(two_digits(c.tens, c.ones, steps), c.expected) << c.tens << c.ones;
    EXPECT_EQ(steps, c.steps) << c.tens << c.ones;
  }
}

struct Wider {
  // Not explicit, so the std::string error of boxed can become a Wider on its way out of unbox.
  Wider(std::string text) : text(std::move(text)) {}
  std::string text;
};

Result<std::unique_ptr<int>, std::string> boxed(bool ok) {
  if (!ok) return Unexpected(std::string("no box"));
  return std::make_unique<int>(7);
}

// A move-only value is moved out, and the error converts to the caller's error type.
Result<int, Wider> unbox(bool ok) {
  std::unique_ptr<int> box = PELMOR_TRY(boxed(ok));
  return *box;
}

TEST(Try, MovesOnlyValuesAndConvertsTheError) {
  EXPECT_EQ(unbox(true).value(), 7);
  EXPECT_EQ(unbox(false).error().text, "no box");
}

}  // namespace
}  // namespace pelmor::base
