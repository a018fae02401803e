#pragma once

// What a command body's C++ signature says: its parameters (JSON arguments or supplied by
// the shell), whether it awaits, and the kind of its reply.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "commands/catalogue.hpp"
#include "commands/managed_state.hpp"
#include "commands/signature.hpp"
#include "core/json/codec.hpp"

namespace pelmor::commands::detail {

// ---- Parameters -----------------------------------------------------------------------------

enum class ParameterKind { kArgument, kApp, kWindow, kState };

template <class P>
struct ParameterTraits {
  static constexpr ParameterKind kKind = ParameterKind::kArgument;
};
template <>
struct ParameterTraits<AppHandle> {
  static constexpr ParameterKind kKind = ParameterKind::kApp;
};
template <>
struct ParameterTraits<CallingWindow> {
  static constexpr ParameterKind kKind = ParameterKind::kWindow;
};
template <class T>
struct ParameterTraits<State<T>> {
  static constexpr ParameterKind kKind = ParameterKind::kState;
  using state_type = T;
};

template <class P>
using Stored = std::remove_cvref_t<P>;

template <class P>
inline constexpr ParameterKind kParameterKind = ParameterTraits<Stored<P>>::kKind;

template <class P>
inline constexpr bool kIsArgument = kParameterKind<P> == ParameterKind::kArgument;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- Bodies ---------------------------------------------------------------------------------

template <class F>
struct Callable : Callable<decltype(&F::operator())> {};
template <class R, class... A>
struct Callable<R (*)(A...)> {
  using Result = R;
  using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Callable<R (*)(A...) noexcept> : Callable<R (*)(A...)> {};
template <class R, class... A>
struct Callable<R(A...)> : Callable<R (*)(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> : Callable<R (*)(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const noexcept> : Callable<R (*)(A...)> {};

template <class R>
struct Awaited {
  static constexpr bool kAsync = false;
  using Type = R;
};
template <class T, class Executor>
struct Awaited<asio::awaitable<T, Executor>> {
  static constexpr bool kAsync = true;
  using Type = T;
};

template <class Body>
struct BodyTraits {
  using Function = Callable<std::remove_cvref_t<Body>>;
  using Params = typename Function::Params;
  using Reply = typename Awaited<typename Function::Result>::Type;
  static constexpr bool kAsync = Awaited<typename Function::Result>::kAsync;
  static constexpr std::size_t kParameterCount = std::tuple_size_v<Params>;
};

// ---- Replies --------------------------------------------------------------------------------

template <class R>
struct ReplyTraits {
  static constexpr ResultKind kKind = ResultKind::kValue;
  using Success = R;
};
template <>
struct ReplyTraits<void> {
  static constexpr ResultKind kKind = ResultKind::kNoValue;
};
template <class T, class E>
struct ReplyTraits<std::expected<T, E>> {
  static constexpr ResultKind kKind = ResultKind::kFallible;
  using Success = T;
  using Error = E;
};

template <class R>
constexpr ResultKind reply_kind() {
  return ReplyTraits<R>::kKind;
}

template <class T>
json::TypeDescription describe_value(json::TypeCatalog& catalog) {
  if constexpr (std::is_void_v<T>) {
    return json::TypeDescription::unit();
  } else {
    return json::Codec<T>::describe(catalog);
  }
}

template <class R>
CommandResult describe_result(json::TypeCatalog& catalog) {
  using Traits = ReplyTraits<R>;
  CommandResult result;
  if constexpr (Traits::kKind == ResultKind::kValue) {
    result.form = CommandResult::Form::kValue;
    result.success = describe_value<typename Traits::Success>(catalog);
  } else if constexpr (Traits::kKind == ResultKind::kFallible) {
    result.form = CommandResult::Form::kFallible;
    result.success = describe_value<typename Traits::Success>(catalog);
    result.error = describe_value<typename Traits::Error>(catalog);
  }
  return result;
}

// ---- Signatures -----------------------------------------------------------------------------

// Walks the parameters with a cursor on the names: each parameter takes the next name; a
// shell-supplied parameter gets no entry although its name was taken; parameters past the
// last name get none.
template <class Params>
std::vector<CommandArgument> describe_arguments(std::span<const std::string> names,
                                                json::TypeCatalog& catalog) {
  std::vector<CommandArgument> arguments;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using P = std::tuple_element_t<I, Params>;
          if constexpr (kIsArgument<P>) {
            if (I < names.size()) {
              arguments.push_back({names[I], json::Codec<Stored<P>>::describe(catalog)});
            }
          }
        }(),
        ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Params>>{});
  return arguments;
}

// The argument-object key of each parameter; empty for those the shell supplies or that
// have no name.
template <class Params>
std::vector<std::string> wire_keys(std::span<const std::string> names) {
  std::vector<std::string> keys(std::tuple_size_v<Params>);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((kIsArgument<std::tuple_element_t<I, Params>> && I < names.size()
          ? void(keys[I] = camel_case_key(names[I]))
          : void()),
     ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Params>>{});
  return keys;
}

}  // namespace pelmor::commands::detail
