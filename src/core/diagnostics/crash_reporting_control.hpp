#pragma once

#include <optional>
#include <string>

namespace pelmor::core {

// The running crash reporting as the settings see it. The crash-reporting manager implements it
// and program entry registers it as managed state (under this type); when it is not registered,
// a change of the privacy settings is only stored.
class CrashReportingControl {
 public:
  virtual ~CrashReportingControl() = default;
  // Starts crash reporting (true) when it is configured and not running yet, or stops the
  // running client (false). Never fails.
  virtual void init_sentry(bool enabled) = 0;
  // The signed-in user's id, or none after sign-out; reports carry it from now on. Never fails.
  virtual void set_user(std::optional<std::string> user_id) = 0;
};

}  // namespace pelmor::core
