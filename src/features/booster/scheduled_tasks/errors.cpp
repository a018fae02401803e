#include "features/booster/scheduled_tasks/errors.hpp"

#include <array>
#include <string_view>

#include "core/log/format.hpp"

namespace pelmor::booster {
namespace {

struct KindText {
  std::string_view name;
  std::string_view prefix;
};

constexpr std::array<KindText, 9> kKinds{{
    {"InvalidTaskId", "Invalid task id: "},
    {"ComInitialization", "Failed to initialize COM apartment: "},
    {"TaskService", "Failed to connect to Task Scheduler: "},
    {"ProtectedTaskPath", "Protected scheduled task path: "},
    {"TaskUpdate", "Unable to update task state: "},
    {"Cache", "Cache operation failed: "},
    {"BackgroundTask", "Background task failed: "},
    {"InvalidHistoryState", "Invalid scheduled task history state: "},
    {"Windows", "Windows error: "},
}};

}  // namespace

std::string ScheduledTaskError::value_text() const {
  if (const auto* text = std::get_if<std::string>(&value_)) return *text;
  return std::get<windows::WindowsError>(value_).display();
}

std::string ScheduledTaskError::display() const {
  return std::string(kKinds[static_cast<std::size_t>(kind_)].prefix) + value_text();
}

std::string ScheduledTaskError::debug() const {
  const std::string_view name = kKinds[static_cast<std::size_t>(kind_)].name;
  if (const auto* text = std::get_if<std::string>(&value_)) {
    return fmt::format("{}(\"{}\")", name, *text);
  }
  const auto& error = std::get<windows::WindowsError>(value_);
  return fmt::format("{}(WindowsError {{ code: 0x{:08X}, message: \"{}\" }})", name, error.code(),
                     error.message());
}

core::DomainError ScheduledTaskError::to_domain_error() const {
  return core::DomainError::booster(core::AppError::operation(display()));
}

ScheduledTaskError sta_failure_error(const windows::StaFailure& failure) {
  using Kind = windows::StaFailure::Kind;
  switch (failure.kind) {
    case Kind::kStartHresult:
      if (failure.hresult == windows::kRpcEChangedMode) {
        return ScheduledTaskError::com_initialization("Task Scheduler requires an STA thread");
      }
      return ScheduledTaskError::com_initialization(windows::hresult_text(failure.hresult));
    case Kind::kStartThread:
      return ScheduledTaskError::com_initialization(failure.text);
    default:
      break;
  }
  return ScheduledTaskError::com_initialization("scheduled-task-sta thread panicked");
}

}  // namespace pelmor::booster
