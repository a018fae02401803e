#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/log/dispatch.hpp"
#include "core/log/filter.hpp"
#include "core/log/level.hpp"
#include "core/log/value.hpp"

// For tests: records what is logged so a test can check it.
//
//   log::testing::CaptureOutput capture;  // attached at TRACE for its scope
//   run_the_code();
//   EXPECT_TRUE(capture.contains(log::Level::warn, entry_id));
//   const auto warnings = capture.find(log::Level::warn, "Dropping");
//   EXPECT_EQ(warnings.at(0).field_text("id"), entry_id);
namespace pelmor::log::testing {

struct CapturedField {
  std::string key;
  Value value;  // owns its text
};

struct CapturedSpan {
  std::uint64_t id = 0;
  std::uint64_t parent_id = 0;
  Level level = Level::info;
  std::string target;
  std::string name;
  std::vector<CapturedField> fields;

  const Value* field(std::string_view key) const;
};

struct CapturedEvent {
  base::WallTime time;
  Level level = Level::info;
  std::string target;
  std::string message;
  std::vector<CapturedField> fields;
  std::vector<CapturedSpan> spans;  // outermost first
  std::uint64_t thread_id = 0;
  std::string thread_name;
  // The event's text line without time, colour or the final newline:
  // "WARN run{job=7}: pelmor::core::cache: Dropped entry id=4".
  std::string line;

  const Value* field(std::string_view key) const;
  // The field's value as text without quotes, or nothing when the event has no such field.
  std::optional<std::string> field_text(std::string_view key) const;
  bool in_span(std::string_view name) const;
};

// A span opening or closing, as crash-report forwarding would see it.
struct CapturedSpanEdge {
  bool opened = true;
  CapturedSpan span;
};

class CaptureOutput {
 public:
  // Attaches itself with `filter` until it is destroyed.
  explicit CaptureOutput(Filter filter = Level::trace);
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;
  ~CaptureOutput();

  std::vector<CapturedEvent> events() const;
  std::vector<CapturedEvent> events(Level level) const;
  // The events of `level` whose line contains `text` (in the message, a field, a span or
  // the target).
  std::vector<CapturedEvent> find(Level level, std::string_view text) const;
  bool contains(Level level, std::string_view text) const;
  std::size_t count(Level level) const;
  std::size_t size() const;
  std::vector<std::string> lines() const;
  std::vector<CapturedSpanEdge> span_edges() const;
  void clear();

  // Stops recording; what was recorded stays readable.
  void detach() noexcept;

 private:
  class Recorder;
  std::shared_ptr<Recorder> recorder_;
  Attachment attachment_;
};

}  // namespace pelmor::log::testing
