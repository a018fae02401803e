#pragma once

#include <expected>

namespace pelmor::base {

// Every fallible operation returns a Result; errors are values, never exceptions across
// module boundaries.
template <class T, class E>
using Result = std::expected<T, E>;

template <class E>
using Unexpected = std::unexpected<E>;

}  // namespace pelmor::base
