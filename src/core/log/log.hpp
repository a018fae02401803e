#pragma once

// The structured log. An event has a level, a target (the module path such as
// `pelmor::core::cache`, or a plain name such as "cache"), a message formatted with fmt,
// and named fields after the message's arguments:
//
//   PELMOR_LOG_INFO("pelmor::core::history", "Inserted entry into history store",
//                   log::field("elapsed_ms", elapsed));
//   PELMOR_LOG_WARN("pelmor::core::settings", "Dropping value of {} that no longer decodes",
//                   key, log::field("error", error.text()));
//
// Nothing after the target is evaluated unless an attached output takes the level and
// target: no formatting, no allocation. The format string is checked at compile time.

#include <array>
#include <concepts>
#include <exception>
#include <source_location>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/log/dispatch.hpp"
#include "core/log/filter.hpp"
#include "core/log/format.hpp"
#include "core/log/level.hpp"
#include "core/log/span.hpp"
#include "core/log/value.hpp"

namespace pelmor::log::detail {

template <class T>
inline constexpr bool kIsField = std::same_as<std::remove_cvref_t<T>, Field>;

template <class... T>
struct Pack {};

// The format string type checked against the message's arguments only, leaving out the
// fields. Used in a non-deduced position, as fmt does itself.
template <class Kept, class... Rest>
struct MessageArgs;
template <class... Kept>
struct MessageArgs<Pack<Kept...>> {
  using Format = fmt::format_string<Kept...>;
};
template <class... Kept, class Head, class... Rest>
struct MessageArgs<Pack<Kept...>, Head, Rest...>
    : std::conditional_t<kIsField<Head>, MessageArgs<Pack<Kept...>, Rest...>,
                         MessageArgs<Pack<Kept..., Head>, Rest...>> {};

template <class... A>
using MessageFormat = typename MessageArgs<Pack<>, A...>::Format;

template <class... A>
constexpr bool fields_come_last() {
  bool seen_field = false;
  bool ordered = true;
  ((kIsField<A> ? void(seen_field = true) : void(ordered = ordered && !seen_field)), ...);
  return ordered;
}

template <class A>
auto message_arg(A& arg) {
  if constexpr (kIsField<A>) {
    return std::tuple<>();
  } else {
    return std::tuple<A&>(arg);
  }
}

template <class A>
auto field_arg(A&& arg) {
  if constexpr (kIsField<A>) {
    return std::tuple<A&&>(std::forward<A>(arg));
  } else {
    return std::tuple<>();
  }
}

void append_format_failure(fmt::memory_buffer& message, std::string_view format,
                           std::string_view what) noexcept;

template <class... A>
void format_and_emit(const std::source_location& location, Level level, std::string_view target,
                     MessageFormat<A...> format, A&&... args) noexcept {
  static_assert(fields_come_last<A...>(), "log fields come after the message's arguments");
  try {
    const auto fields = std::apply(
        [](auto&&... f) {
          return std::array<Field, sizeof...(f)>{std::forward<decltype(f)>(f)...};
        },
        std::tuple_cat(field_arg(std::forward<A>(args))...));
    const fmt::string_view text(format);
    fmt::memory_buffer message;
    try {
      std::apply(
          [&](auto&... a) {
            fmt::vformat_to(fmt::appender(message), text, fmt::make_format_args(a...));
          },
          std::tuple_cat(message_arg(args)...));
    } catch (const std::exception& e) {
      append_format_failure(message, {text.data(), text.size()}, e.what());
    } catch (...) {
      append_format_failure(message, {text.data(), text.size()}, "unknown error");
    }
    deliver(level, target, std::string_view(message.data(), message.size()), fields, location);
  } catch (...) {
    // Out of memory while preparing the event: it is lost, the caller goes on.
  }
}

}  // namespace pelmor::log::detail

#define PELMOR_LOG(level, target, ...)                                                             \
  do {                                                                                             \
    if (::pelmor::log::enabled((level), (target))) {                                               \
      ::pelmor::log::detail::format_and_emit(::std::source_location::current(), (level), (target), \
                                             __VA_ARGS__);                                         \
    }                                                                                              \
  } while (false)

#define PELMOR_LOG_TRACE(target, ...) PELMOR_LOG(::pelmor::log::Level::trace, target, __VA_ARGS__)
#define PELMOR_LOG_DEBUG(target, ...) PELMOR_LOG(::pelmor::log::Level::debug, target, __VA_ARGS__)
#define PELMOR_LOG_INFO(target, ...) PELMOR_LOG(::pelmor::log::Level::info, target, __VA_ARGS__)
#define PELMOR_LOG_WARN(target, ...) PELMOR_LOG(::pelmor::log::Level::warn, target, __VA_ARGS__)
#define PELMOR_LOG_ERROR(target, ...) PELMOR_LOG(::pelmor::log::Level::error, target, __VA_ARGS__)
