#pragma once

// Crash-report forwarding: hands warnings and errors, and the spans of INFO and above, to the
// crash-reporting client. The client starts later (and only when the user allows it), so the
// output sends through a slot that is empty until then; events before that go nowhere.

#include <memory>
#include <mutex>

#include "core/base/clock.hpp"
#include "core/log/event.hpp"
#include "core/log/output.hpp"

namespace pelmor::log {

// What the crash-reporting client takes from the log. Called on the logging thread: it must
// only record or queue, never send.
class CrashReportSink {
 public:
  virtual ~CrashReportSink() = default;
  // A WARN or ERROR event.
  virtual void capture_log_event(const Event& event) = 0;
  // A span of INFO, WARN or ERROR opening or closing.
  virtual void record_span_opened(const SpanData& span) = 0;
  virtual void record_span_closed(const SpanData& span, base::WallTime closed_at) = 0;
};

// The slot the running client sits in; shared by the output and the crash-reporting manager.
class CrashReportSlot {
 public:
  void set(std::shared_ptr<CrashReportSink> sink);
  // Takes the sink out; null when there was none.
  std::shared_ptr<CrashReportSink> take();
  std::shared_ptr<CrashReportSink> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<CrashReportSink> sink_;
};

// Attach it at Level::info: its own rules then pick WARN and ERROR events and every span it
// sees; INFO events reach it and are ignored, DEBUG and TRACE never reach it.
std::shared_ptr<Output> make_crash_report_output(std::shared_ptr<CrashReportSlot> slot);

}  // namespace pelmor::log
