#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

inline constexpr std::uint32_t kErrorBrokenPipe = 109;
inline constexpr std::uint32_t kErrorPipeBusy = 231;

// The client end of a local named pipe, open for reading and writing. Closed when destroyed.
// One thread at a time.
class LocalPipe {
 public:
  virtual ~LocalPipe() = default;

  // Writes every byte of `bytes`, waiting at most `timeout` for the write to complete; a write
  // still pending then is cancelled and answers 258 (WAIT_TIMEOUT). A peer that closed its end
  // answers 109 (or 232).
  virtual base::Result<void, WindowsError> write(std::string_view bytes,
                                                 std::chrono::milliseconds timeout) = 0;
  // What the peer has written, at most `max_bytes`, waiting at most `timeout` for the first
  // byte; an empty answer means nothing came in time. A peer that closed its end answers 109.
  virtual base::Result<std::string, WindowsError> read(std::size_t max_bytes,
                                                       std::chrono::milliseconds timeout) = 0;
};

// Local named pipes served by other programs of the session (\\.\pipe\<name>).
class LocalPipes {
 public:
  virtual ~LocalPipes() = default;

  // Opens the client end of \\.\pipe\<name> (CreateFileW, OPEN_EXISTING, overlapped). A name
  // nobody serves answers 2; a pipe whose every instance is taken answers 231.
  virtual base::Result<std::unique_ptr<LocalPipe>, WindowsError> open(std::string_view name) = 0;
};

}  // namespace pelmor::windows
