#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/log/level.hpp"
#include "core/log/value.hpp"

namespace pelmor::log {

// One open span as outputs see it. Everything here is owned by the span and never changes,
// so a span can be shared with the tasks that carry it to other threads.
class SpanData {
 public:
  SpanData(std::uint64_t id, std::uint64_t parent_id, Level level, std::string_view target,
           std::string_view name, std::span<const Field> fields, base::WallTime opened_at);
  SpanData(const SpanData&) = delete;
  SpanData& operator=(const SpanData&) = delete;

  // Unique within the process, never 0.
  std::uint64_t id() const noexcept { return id_; }
  // The span that was current when this one opened, or 0.
  std::uint64_t parent_id() const noexcept { return parent_id_; }
  Level level() const noexcept { return level_; }
  std::string_view target() const noexcept { return target_; }
  std::string_view name() const noexcept { return name_; }
  std::span<const Field> fields() const noexcept { return fields_; }
  base::WallTime opened_at() const noexcept { return opened_at_; }

 private:
  std::uint64_t id_;
  std::uint64_t parent_id_;
  Level level_;
  std::string target_;
  std::string name_;
  std::vector<std::string> keys_;  // filled once; the keys of fields_ point into it
  std::vector<Field> fields_;
  base::WallTime opened_at_;
};

// One event as outputs see it. The views are valid only during the output's call; an
// output that keeps anything copies it.
struct Event {
  base::WallTime time;
  Level level = Level::info;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  // The spans the event happened in, outermost first.
  std::span<const SpanData* const> spans;
  // A small number given to each thread the first time it logs, and the name it was given
  // with `set_thread_name` (empty when none).
  std::uint64_t thread_id = 0;
  std::string_view thread_name;
  std::source_location location;
};

}  // namespace pelmor::log
