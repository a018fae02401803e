#pragma once

#include <expected>

namespace pelmor::base {

// Every fallible operation returns a Result; errors are values, never exceptions across
// module boundaries.
template <class T, class E>
using Result = std::expected<T, E>;

#if defined(__clang__) && __clang_major__ < 19
// clang before 19 cannot deduce through an alias template, and the tree writes
// `Unexpected(error)`: a class of its own there, which converts wherever std::unexpected does.
template <class E>
class Unexpected : public std::unexpected<E> {
 public:
  using std::unexpected<E>::unexpected;
};
template <class E>
Unexpected(E) -> Unexpected<E>;
#else
template <class E>
using Unexpected = std::unexpected<E>;
#endif

}  // namespace pelmor::base
