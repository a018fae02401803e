#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/base/rfc3339.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/services.hpp"
#include "features/performance_mode/models.hpp"

// What performance mode keeps in memory between commands, the timer and the foreground worker:
// the power scheme to return to, the boosted process with the worker that tracks the foreground,
// and the settings the mode was switched on with. Each part has its own lock; a task that fails
// (throws) while holding one leaves it poisoned, and every later use of that part reports so
// instead of taking it over.
namespace pelmor::performance_mode {

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";
inline constexpr std::uint32_t kMaxDurationMinutes = 1440;

// A value behind a lock that remembers a failure inside it.
template <class T>
class PoisonableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // Left by an exception: whatever the holder was doing may be half done.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableLock;
    Guard(PoisonableLock& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    PoisonableLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The guard, or nothing when the lock is poisoned (it is released again at once).
  std::optional<Guard> lock() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return std::nullopt;
    return Guard(*this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

// The foreground worker and the process it boosted last.
struct ForegroundPriorityState {
  runtime::TaskHandle worker;
  std::optional<ProcessPriorityRecord> record;
  // Whether the boost is on: cleared under the lock when it is undone, so a refresh already on
  // its way changes nothing afterwards.
  bool active = false;
};

class PerformanceModeError {
 public:
  struct DurationTooLong {
    std::uint32_t limit = kMaxDurationMinutes;
  };
  struct Lock {
    std::string message;
  };
  struct Storage {
    std::string message;
  };
  struct InvalidEndTime {
    std::string message;
  };
  using Variant = std::variant<DurationTooLong, Lock, Storage, InvalidEndTime>;

  PerformanceModeError(Variant value) : value_(std::move(value)) {}  // NOLINT: a variant's value

  const Variant& value() const { return value_; }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }
  // "Duration cannot exceed 24 hours (1440 minutes)", the message alone, or "Failed to parse end
  // time: ...".
  std::string display() const;

 private:
  Variant value_;
};

template <class T>
using ModeResult = base::Result<T, PerformanceModeError>;

// The managed state. Registered empty when the program starts.
class PerformanceModeState {
 public:
  PoisonableLock<std::optional<std::string>> power_scheme;
  PoisonableLock<ForegroundPriorityState> process_priority;
  PoisonableLock<std::optional<PerformanceModeSettings>> settings;

  // Where the store file is opened, and the runtime the worker and the timer run on.
  core::KvStoreFilesSource files;
  runtime::Runtime* runtime = nullptr;
  // How the services' waits read time and pause; tests drive them.
  windows::ServiceWaitClock service_wait;
  // Held by each switch of the mode (enable, disable, the timer's expiry, the start-up restore,
  // the tray's toggle) for its whole run, so two switches never act on the same stored state.
  std::mutex switching;
};

ModeResult<void> store_settings_in_state(PerformanceModeState& state,
                                         const PerformanceModeSettings& settings);
// Takes the settings out, leaving none.
ModeResult<std::optional<PerformanceModeSettings>> get_settings_from_state(
    PerformanceModeState& state);

// A copy of the remembered scheme, left in place.
base::Result<std::optional<std::string>, std::string> get_original_power_scheme(
    PerformanceModeState& state);
// The first scheme remembered wins until the part is emptied; nothing given changes nothing.
base::Result<void, std::string> remember_original_power_scheme(PerformanceModeState& state,
                                                               std::optional<std::string> guid);
// Takes the remembered scheme out, leaving none.
base::Result<std::optional<std::string>, std::string> take_original_power_scheme(
    PerformanceModeState& state);

// Exclusive access to the foreground part, or the poisoned-lock text.
base::Result<PoisonableLock<ForegroundPriorityState>::Guard, std::string>
lock_process_priority_state(PerformanceModeState& state);

// Reads RFC 3339 (any numeric offset or Z); InvalidEndTime with the reader's message otherwise.
ModeResult<base::SysNanos> parse_end_time(std::string_view text);
// The stored form of an end time: UTC, the fewest fraction digits (none when whole), "+00:00".
std::string format_end_time(base::SysNanos time);

}  // namespace pelmor::performance_mode
