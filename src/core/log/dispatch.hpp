#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/log/filter.hpp"
#include "core/log/level.hpp"
#include "core/log/output.hpp"
#include "core/log/value.hpp"

namespace pelmor::log {

namespace detail {
// The most verbose level any attached output takes, and whether any output filters by
// target. Read on every log call before anything is evaluated, so they sit inline.
inline std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(Level::off)};
inline std::atomic<bool> g_filter_by_target{false};

bool outputs_accept(Level level, std::string_view target) noexcept;
void deliver(Level level, std::string_view target, std::string_view message,
             std::span<const Field> fields, const std::source_location& location) noexcept;
void notify_span_opened(const SpanData& span) noexcept;
void notify_span_closed(const SpanData& span) noexcept;
}  // namespace detail

// Whether an event of this level and target would reach any output. With no per-target
// filters attached this is one relaxed atomic load.
inline bool enabled(Level level, std::string_view target) noexcept {
  const auto value = static_cast<std::uint8_t>(level);
  if (value >= static_cast<std::uint8_t>(Level::off)) return false;
  if (value < detail::g_max_level.load(std::memory_order_relaxed)) return false;
  return !detail::g_filter_by_target.load(std::memory_order_relaxed) ||
         detail::outputs_accept(level, target);
}

// The most verbose level any attached output takes; `off` when none is attached.
Level max_level() noexcept;

// Keeps an output attached until it is destroyed, `detach`ed or `release`d.
class [[nodiscard]] Attachment {
 public:
  Attachment() noexcept = default;
  Attachment(Attachment&& other) noexcept;
  Attachment& operator=(Attachment&& other) noexcept;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  ~Attachment() { detach(); }

  // Stops delivery to the output. On return no call into the output is running or will
  // start. Called from inside an output's call (an output detaching itself), it cannot wait
  // for that call: it returns at once, and no call starts after it.
  void detach() noexcept;

  // Leaves the output attached for the rest of the process.
  void release() noexcept { id_ = 0; }

  bool attached() const noexcept { return id_ != 0; }

 private:
  friend Attachment attach(std::shared_ptr<Output> output, Filter filter);
  explicit Attachment(std::uint64_t id) noexcept : id_(id) {}

  std::uint64_t id_ = 0;
};

// Starts delivering the events and spans that `filter` lets through to `output`. Safe at
// any time, from any thread, while others log. A null output attaches nothing.
Attachment attach(std::shared_ptr<Output> output, Filter filter);

// Logs a finished message. The PELMOR_LOG_* macros format theirs first; this is for text
// that is already at hand.
void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields = {},
          std::source_location location = std::source_location::current()) noexcept;

// The clock that stamps events and spans; null restores the system clock. For tests.
void set_clock(const base::Clock* clock) noexcept;
base::WallTime now() noexcept;

// Names the calling thread in the events it logs ("worker-2", "windows-sta"); names longer
// than 48 bytes are cut.
void set_thread_name(std::string_view name) noexcept;

}  // namespace pelmor::log
