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

// One instance per session: the named mutex the first launch holds, and the named pipe over which
// a later launch hands its arguments to it.

enum class MutexAcquisition {
  kFirst,           // the mutex is new and held until the process ends
  kAlreadyRunning,  // another process holds it (ERROR_ALREADY_EXISTS); nothing is kept
  kUnavailable,     // it could not be created at all
};

// What one connection of the activation pipe delivered.
struct ActivationRead {
  enum class Kind { kData, kNothing, kTimedOut, kTooLarge, kFailed };
  Kind kind = Kind::kNothing;
  std::string bytes;        // kData
  std::uint32_t error = 0;  // kFailed: the Win32 code of the failed read
};

// The server end with a client connected; closing it disconnects the client.
class ActivationConnection {
 public:
  virtual ~ActivationConnection() = default;
  // Reads until the client closes its end. More than `limit` bytes is kTooLarge, a client that
  // has not closed within `timeout` kTimedOut; either way the rest is not read.
  virtual ActivationRead read_all(std::size_t limit, std::chrono::milliseconds timeout) = 0;
};

struct ListenError {
  bool creating = true;  // the pipe could not be made; false: the connection failed
  WindowsError error;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;

  // Creates the named mutex, owned by the caller, and keeps a new one's handle.
  virtual MutexAcquisition acquire_mutex(std::string_view name) = 0;
  // The Windows session of the process.
  virtual std::uint32_t session_id() = 0;
  // The current directory as display text; empty when it cannot be read.
  virtual std::string current_directory() = 0;

  // One attempt of a later launch: waits up to `wait` for a free instance of the pipe, opens it
  // for writing and writes `bytes` with one write. An error when none was free, the open failed
  // or the write failed or was short.
  virtual base::Result<void, WindowsError> send_once(std::string_view pipe, std::string_view bytes,
                                                     std::chrono::milliseconds wait) = 0;

  // The running instance: makes one inbound byte-stream instance of the pipe (one instance at a
  // time, input buffer 16384 bytes, remote clients refused, open to the current user only) and
  // waits for a client.
  virtual base::Result<std::unique_ptr<ActivationConnection>, ListenError> listen(
      std::string_view pipe) = 0;
};

}  // namespace pelmor::windows
