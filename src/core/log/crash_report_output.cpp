/*
 * Forwards warnings, errors and span activity to whichever crash report sink the shared slot holds
 * at that moment. While the slot is empty they are dropped, so a sink can be installed or taken
 * out after the output is built.
 */
#include "core/log/crash_report_output.hpp"

#include <utility>

namespace pelmor::log {
namespace {

bool becomes_crash_report(Level level) { return level == Level::warn || level == Level::error; }

bool span_is_recorded(Level level) {
  return level == Level::info || level == Level::warn || level == Level::error;
}

class CrashReportOutput final : public Output {
 public:
  explicit CrashReportOutput(std::shared_ptr<CrashReportSlot> slot) : slot_(std::move(slot)) {}

  void write(const Event& event) override {
    if (!becomes_crash_report(event.level)) return;
    if (const auto sink = slot_->get()) sink->capture_log_event(event);
  }

  void span_opened(const SpanData& span) override {
    if (!span_is_recorded(span.level())) return;
    if (const auto sink = slot_->get()) sink->record_span_opened(span);
  }

  // Each call looks the sink up afresh, so one installed while a span is open can receive its
  // close without its opening.
  void span_closed(const SpanData& span, base::WallTime closed_at) override {
    if (!span_is_recorded(span.level())) return;
    if (const auto sink = slot_->get()) sink->record_span_closed(span, closed_at);
  }

 private:
  std::shared_ptr<CrashReportSlot> slot_;
};

}  // namespace

void CrashReportSlot::set(std::shared_ptr<CrashReportSink> sink) {
  const std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

std::shared_ptr<CrashReportSink> CrashReportSlot::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(sink_, nullptr);
}

// Returns a shared copy, which keeps the sink alive for the caller after the lock is released. A
// call already under way can therefore outlast take().
std::shared_ptr<CrashReportSink> CrashReportSlot::get() const {
  const std::lock_guard lock(mutex_);
  return sink_;
}

std::shared_ptr<Output> make_crash_report_output(std::shared_ptr<CrashReportSlot> slot) {
  if (!slot) return nullptr;
  return std::make_shared<CrashReportOutput>(std::move(slot));
}

}  // namespace pelmor::log
