#pragma once

// The two narrow doors to the application updater: UpdateSource finds a release, PendingUpdate
// downloads, verifies and installs it. Every failure is an AppError of kind Operation.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/error.hpp"

namespace pelmor::updater {

// One release found by a check; never changes after it is made, so holders share it freely.
class PendingUpdate {
 public:
  virtual ~PendingUpdate() = default;
  virtual std::string version() const = 0;
  virtual std::optional<std::string> body() const = 0;
  // The publication date as UpdateInfo writes it.
  virtual std::optional<std::string> date() const = 0;
  // Downloads the package, checks its signature and hands it to the installer.
  virtual base::Result<void, core::AppError> download_update_package() const = 0;
};

using PendingHandle = std::shared_ptr<const PendingUpdate>;
using CheckResult = base::Result<std::optional<PendingHandle>, core::AppError>;

class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // A release newer than the running program from the configured endpoints.
  virtual CheckResult check() const = 0;
  // The release whose version text is exactly `version`, from `endpoints` (the configured ones
  // when empty).
  virtual CheckResult check_rollback(const std::string& version,
                                     const std::vector<std::string>& endpoints) const = 0;
};

// The bare message of an error: its message, or "Operation cancelled".
std::string app_error_message(const core::AppError& error);

}  // namespace pelmor::updater
