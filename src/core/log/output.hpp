#pragma once

#include "core/base/clock.hpp"
#include "core/log/event.hpp"

namespace pelmor::log {

// Where events go: the console, the log file, crash-report forwarding, a test's recorder.
// Outputs are called from any thread, concurrently, so each one guards its own state. A call
// must not block for long: every thread that logs waits for it. An exception thrown here is
// swallowed and the event is lost for this output only. Events logged from inside these
// calls are dropped, since they would loop back into the output.
class Output {
 public:
  virtual ~Output() = default;

  virtual void write(const Event& event) = 0;

  // A span opened or closed (closed = the scope that opened it ended). Only outputs that
  // track spans, such as crash-report forwarding, need these.
  virtual void span_opened(const SpanData& /*span*/) {}
  virtual void span_closed(const SpanData& /*span*/, base::WallTime /*closed_at*/) {}
};

}  // namespace pelmor::log
