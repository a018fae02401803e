#pragma once

#include "core/base/result.hpp"
#include "core/error.hpp"

namespace pelmor::core {

// The program's logon task as the settings see it. The Task Scheduler service implements it and
// start-up registers it as managed state (under this type); the settings command switches it
// before it stores a changed `autostart`, and switches it back when storing fails.
class AutostartControl {
 public:
  virtual ~AutostartControl() = default;
  // Creates or replaces the logon task (true) or deletes it (false), then removes the legacy
  // Run values. Blocking: it waits for the Task Scheduler work to finish.
  virtual base::Result<void, AppError> sync_autostart(bool enabled) = 0;
};

}  // namespace pelmor::core
