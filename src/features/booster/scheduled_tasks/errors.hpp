#pragma once

#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/windows/com_apartment.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::booster {

// The error of the scheduled-task operations. Each kind carries one value: a text or a Windows
// error, shown after the kind's own words.
class ScheduledTaskError {
 public:
  enum class Kind {
    kInvalidTaskId,
    kComInitialization,
    kTaskService,
    kProtectedTaskPath,
    kTaskUpdate,
    kCache,
    kBackgroundTask,
    kInvalidHistoryState,
    kWindows,
  };

  static ScheduledTaskError invalid_task_id(std::string text) {
    return {Kind::kInvalidTaskId, std::move(text)};
  }
  static ScheduledTaskError com_initialization(std::string text) {
    return {Kind::kComInitialization, std::move(text)};
  }
  static ScheduledTaskError task_service(windows::WindowsError error) {
    return {Kind::kTaskService, std::move(error)};
  }
  static ScheduledTaskError protected_task_path(std::string text) {
    return {Kind::kProtectedTaskPath, std::move(text)};
  }
  static ScheduledTaskError task_update(windows::WindowsError error) {
    return {Kind::kTaskUpdate, std::move(error)};
  }
  static ScheduledTaskError cache(std::string text) { return {Kind::kCache, std::move(text)}; }
  static ScheduledTaskError background_task(std::string text) {
    return {Kind::kBackgroundTask, std::move(text)};
  }
  static ScheduledTaskError invalid_history_state(std::string text) {
    return {Kind::kInvalidHistoryState, std::move(text)};
  }
  static ScheduledTaskError windows(windows::WindowsError error) {
    return {Kind::kWindows, std::move(error)};
  }

  Kind kind() const { return kind_; }
  // The carried text, or the carried Windows error's display text.
  std::string value_text() const;
  // "Invalid task id: Task id is empty", "Windows error: Access is denied. (0x80070005)".
  std::string display() const;
  // InvalidTaskId("Task id is empty").
  std::string debug() const;
  // The reply of a command: domain Booster, Operation with the display text.
  core::DomainError to_domain_error() const;

  friend bool operator==(const ScheduledTaskError&, const ScheduledTaskError&) = default;

 private:
  ScheduledTaskError(Kind kind, std::variant<std::string, windows::WindowsError> value)
      : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::variant<std::string, windows::WindowsError> value_;
};

// The ComInitialization error of a job the "windows-sta" worker did not answer.
ScheduledTaskError sta_failure_error(const windows::StaFailure& failure);

}  // namespace pelmor::booster
