#pragma once

#include <atomic>
#include <string_view>

#include "core/log/format.hpp"

namespace pelmor::log::test {

// A type whose formatter counts its calls, to see whether a log call formatted anything.
struct Counted {};

inline std::atomic<int> g_format_calls{0};

// A type whose formatter throws.
struct Unformattable {};

}  // namespace pelmor::log::test

template <>
struct fmt::formatter<pelmor::log::test::Counted> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const pelmor::log::test::Counted&, Context& context) const {
    pelmor::log::test::g_format_calls.fetch_add(1);
    return fmt::formatter<std::string_view>::format("counted", context);
  }
};

template <>
struct fmt::formatter<pelmor::log::test::Unformattable> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const pelmor::log::test::Unformattable&, Context&) const
      -> decltype(std::declval<Context&>().out()) {
    throw fmt::format_error("refused");
  }
};
