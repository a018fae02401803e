#pragma once

// What the files of the optimizer service share: the list with the apply task that changes the
// machine (service.cpp), the apply run with the save (service_apply.cpp) and the revert
// (service_revert.cpp) are files of their own, as one file holding them all was one of the
// heaviest of the build (each a set of coroutines and the cache and codec code of the types they
// answer), and an edit of any of them compiled them all again.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "commands/managed_state.hpp"
#include "core/error.hpp"

namespace pelmor::optimizations {

inline constexpr std::string_view kServiceTarget = "pelmor::features::optimizations";

inline base::Unexpected<core::DomainError> optimization_error(core::AppError error) {
  return base::Unexpected(core::DomainError::optimization(std::move(error)));
}

// The managed object of type T, made on first use; the managed state keeps the first one given,
// so two first uses at once share it.
template <class T>
std::shared_ptr<T> managed_or_new(commands::ManagedState& state) {
  if (auto found = state.get<T>()) return found;
  state.manage(std::make_shared<T>());
  return state.get<T>();
}

inline std::int64_t service_elapsed_ms(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

}  // namespace pelmor::optimizations
