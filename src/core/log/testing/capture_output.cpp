/*
 * Records log events and span openings and closings in memory so that a test can query them
 * afterwards. An event arrives at the recorder's write(), is deep-copied and rendered to a text
 * line, and joins a list guarded by a mutex. The queries take the same mutex and return copies, so
 * a result stays as it was while logging goes on. Events and span edges sit in two separate lists,
 * so their order relative to each other is not kept.
 */
#include "core/log/testing/capture_output.hpp"

#include <algorithm>
#include <mutex>

#include "core/log/output.hpp"
#include "core/log/text_format.hpp"

namespace pelmor::log::testing {
namespace {

// owned() is what lets the copy outlive the log call: a field's string may be a borrowed view, and
// its key is one too.
std::vector<CapturedField> copy_fields(std::span<const Field> fields) {
  std::vector<CapturedField> copy;
  copy.reserve(fields.size());
  for (const auto& f : fields) copy.push_back(CapturedField{std::string(f.key), f.value.owned()});
  return copy;
}

CapturedSpan copy_span(const SpanData& span) {
  return CapturedSpan{span.id(),
                      span.parent_id(),
                      span.level(),
                      std::string(span.target()),
                      std::string(span.name()),
                      copy_fields(span.fields())};
}

// The first match wins when a key repeats. The pointer leads into the given vector, so it lasts no
// longer than that vector's elements.
const Value* find_field(const std::vector<CapturedField>& fields, std::string_view key) {
  const auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const CapturedField& f) { return f.key == key; });
  return it == fields.end() ? nullptr : &it->value;
}

CapturedEvent copy_event(const Event& event) {
  CapturedEvent copy;
  copy.time = event.time;
  copy.level = event.level;
  copy.target = std::string(event.target);
  copy.message = std::string(event.message);
  copy.fields = copy_fields(event.fields);
  for (const auto* span : event.spans) copy.spans.push_back(copy_span(*span));
  copy.thread_id = event.thread_id;
  copy.thread_name = std::string(event.thread_name);
  // filter_sensitive keeps its default of false, so the line shows values as they were logged.
  copy.line = format_event(event, TextOptions{.colour = false, .time = false, .thread = false});
  if (!copy.line.empty() && copy.line.back() == '\n') copy.line.pop_back();
  // Level names are right-aligned to five columns, so " WARN" loses its leading space here, while
  // a line that begins with "ERROR" stays as it is.
  copy.line.erase(0, copy.line.find_first_not_of(' '));
  return copy;
}

}  // namespace

class CaptureOutput::Recorder final : public Output {
 public:
  void write(const Event& event) override {
    // Copying and formatting happen before the lock is taken, so threads that log at once wait
    // only for the push_back.
    auto copy = copy_event(event);
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(copy));
  }

  void span_opened(const SpanData& span) override { record_edge(true, span); }
  void span_closed(const SpanData& span, base::WallTime) override { record_edge(false, span); }

  // Runs f on the events under the lock. f must not log to this recorder or call its methods,
  // since std::mutex is not recursive, and its result must hold no pointer into the list.
  template <class F>
  auto with_events(F&& f) const {
    const std::lock_guard lock(mutex_);
    return f(events_);
  }

  std::vector<CapturedSpanEdge> edges() const {
    const std::lock_guard lock(mutex_);
    return edges_;
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    events_.clear();
    edges_.clear();
  }

 private:
  void record_edge(bool opened, const SpanData& span) {
    auto edge = CapturedSpanEdge{opened, copy_span(span)};
    const std::lock_guard lock(mutex_);
    edges_.push_back(std::move(edge));
  }

  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
  std::vector<CapturedSpanEdge> edges_;
};

const Value* CapturedSpan::field(std::string_view key) const { return find_field(fields, key); }

const Value* CapturedEvent::field(std::string_view key) const { return find_field(fields, key); }

// A string comes back bare even where the line shows it quoted: for name="a b" the result is a b.
std::optional<std::string> CapturedEvent::field_text(std::string_view key) const {
  const auto* value = field(key);
  if (value == nullptr) return std::nullopt;
  return value->text();
}

bool CapturedEvent::in_span(std::string_view name) const {
  return std::any_of(spans.begin(), spans.end(),
                     [&](const CapturedSpan& span) { return span.name == name; });
}

// recorder_ is declared before attachment_, so it exists by the time it is attached, and on
// destruction the attachment goes first.
CaptureOutput::CaptureOutput(Filter filter)
    : recorder_(std::make_shared<Recorder>()), attachment_(attach(recorder_, std::move(filter))) {}

CaptureOutput::~CaptureOutput() = default;

std::vector<CapturedEvent> CaptureOutput::events() const {
  return recorder_->with_events([](const auto& events) { return events; });
}

std::vector<CapturedEvent> CaptureOutput::events(Level level) const { return find(level, ""); }

std::vector<CapturedEvent> CaptureOutput::find(Level level, std::string_view text) const {
  return recorder_->with_events([&](const auto& events) {
    std::vector<CapturedEvent> found;
    for (const auto& event : events) {
      if (event.level == level && event.line.find(text) != std::string::npos) {
        found.push_back(event);
      }
    }
    return found;
  });
}

bool CaptureOutput::contains(Level level, std::string_view text) const {
  return recorder_->with_events([&](const auto& events) {
    return std::any_of(events.begin(), events.end(), [&](const CapturedEvent& event) {
      return event.level == level && event.line.find(text) != std::string::npos;
    });
  });
}

std::size_t CaptureOutput::count(Level level) const {
  return recorder_->with_events([&](const auto& events) {
    return static_cast<std::size_t>(
        std::count_if(events.begin(), events.end(),
                      [&](const CapturedEvent& event) { return event.level == level; }));
  });
}

std::size_t CaptureOutput::size() const {
  return recorder_->with_events([](const auto& events) { return events.size(); });
}

std::vector<std::string> CaptureOutput::lines() const {
  return recorder_->with_events([](const auto& events) {
    std::vector<std::string> lines;
    lines.reserve(events.size());
    for (const auto& event : events) lines.push_back(event.line);
    return lines;
  });
}

std::vector<CapturedSpanEdge> CaptureOutput::span_edges() const { return recorder_->edges(); }

void CaptureOutput::clear() { recorder_->clear(); }

void CaptureOutput::detach() noexcept { attachment_.detach(); }

}  // namespace pelmor::log::testing
