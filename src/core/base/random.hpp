#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/result.hpp"

namespace pelmor::base {

struct RandomError {
  std::int64_t code = 0;  // errno on POSIX, NTSTATUS on Windows
  std::string message;
};

// Fills `out` from the operating system's cryptographic random source (getrandom on Linux,
// BCryptGenRandom on Windows). Either the whole buffer is filled or an error is returned.
Result<void, RandomError> fill_random(std::span<std::byte> out);

}  // namespace pelmor::base
