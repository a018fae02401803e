#pragma once

#include <type_traits>
#include <utility>

#include "core/base/result.hpp"

// Error propagation for base::Result. PELMOR_TRY(expression) evaluates a Result; when it holds
// an error, the enclosing function returns that error (converted to its own error type, which
// must be implicitly convertible from it); otherwise the macro's value is the Result's value
// (nothing for Result<void, E>):
//
//   base::Result<Config, AppError> load(const Path& path) {
//     const std::string text = PELMOR_TRY(read_text(path));
//     PELMOR_TRY(check_header(text));
//     return parse_config(text);
//   }
//
// PELMOR_CO_TRY is the same for coroutines (co_return). Both use a statement expression, which
// g++ and clang accept.
namespace pelmor::base::detail {

// The value by value: the Result is a local of the statement expression and ends with it.
template <class R>
auto take_value(R&& result) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    return;
  } else {
    return std::move(*result);
  }
}

}  // namespace pelmor::base::detail

#define PELMOR_TRY(...)                                                         \
  ({                                                                            \
    auto pelmor_try_result_ = (__VA_ARGS__);                                    \
    if (!pelmor_try_result_.has_value()) {                                      \
      return ::pelmor::base::Unexpected(std::move(pelmor_try_result_).error()); \
    }                                                                           \
    ::pelmor::base::detail::take_value(std::move(pelmor_try_result_));          \
  })

#define PELMOR_CO_TRY(...)                                                         \
  ({                                                                               \
    auto pelmor_try_result_ = (__VA_ARGS__);                                       \
    if (!pelmor_try_result_.has_value()) {                                         \
      co_return ::pelmor::base::Unexpected(std::move(pelmor_try_result_).error()); \
    }                                                                              \
    ::pelmor::base::detail::take_value(std::move(pelmor_try_result_));             \
  })
