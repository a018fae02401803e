#include "features/booster/services/types.hpp"

#include "core/windows/services.hpp"

namespace pelmor::booster {
namespace {

// A text as the structured form quotes it.
std::string debug_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

ServiceStatus service_status_from_state(std::uint32_t state) {
  switch (state) {
    case windows::kServiceStopped:
      return ServiceStatus::kStopped;
    case windows::kServiceStartPending:
      return ServiceStatus::kStarting;
    case windows::kServiceStopPending:
      return ServiceStatus::kStopping;
    case windows::kServiceRunning:
      return ServiceStatus::kRunning;
    case windows::kServiceContinuePending:
      return ServiceStatus::kContinuePending;
    case windows::kServicePausePending:
      return ServiceStatus::kPausePending;
    case windows::kServicePaused:
      return ServiceStatus::kPaused;
    default:
      return ServiceStatus::kUnknown;
  }
}

std::string_view startup_type_name(ServiceStartupType type) {
  switch (type) {
    case ServiceStartupType::kAutomatic:
      return "Automatic";
    case ServiceStartupType::kAutomaticDelayed:
      return "AutomaticDelayed";
    case ServiceStartupType::kManual:
      return "Manual";
    case ServiceStartupType::kDisabled:
      return "Disabled";
  }
  return "Manual";
}

std::string_view startup_type_label(ServiceStartupType type) {
  return type == ServiceStartupType::kAutomaticDelayed ? "Automatic (Delayed Start)"
                                                       : startup_type_name(type);
}

std::uint32_t startup_type_code(ServiceStartupType type) {
  switch (type) {
    case ServiceStartupType::kAutomatic:
    case ServiceStartupType::kAutomaticDelayed:
      return windows::kServiceAutoStart;
    case ServiceStartupType::kManual:
      return windows::kServiceDemandStart;
    case ServiceStartupType::kDisabled:
      return windows::kServiceDisabled;
  }
  return windows::kServiceDemandStart;
}

BoosterServiceError BoosterServiceError::windows_api(std::string operation,
                                                     const windows::WindowsError& error) {
  const std::uint32_t h = error.code();
  std::optional<std::uint32_t> code;
  if (h != 0) {  // 0 is success: no failure information at all
    if ((h >> 16) == 0x8007u) {
      code = h & 0xFFFFu;
    } else if (h < 0x10000u) {
      code = h;
    }
  }
  return BoosterServiceError(WindowsApi{std::move(operation), error.display(), code});
}

std::string BoosterServiceError::display() const {
  switch (value_.index()) {
    case 0: {
      const auto& e = std::get<0>(value_);
      return "Windows API error during " + e.operation + ": " + e.message;
    }
    case 1: {
      const auto& e = std::get<1>(value_);
      return "Timed out waiting for service '" + e.service_name + "' to " + e.action;
    }
    case 2: {
      const auto& e = std::get<2>(value_);
      return "Icon extraction failed for '" + e.path + "': " + e.message;
    }
    case 3:
      return std::get<3>(value_);
    default:
      return std::get<4>(value_);
  }
}

std::string BoosterServiceError::debug() const {
  switch (value_.index()) {
    case 0: {
      const auto& e = std::get<0>(value_);
      return "WindowsApi { operation: " + debug_text(e.operation) +
             ", message: " + debug_text(e.message) +
             ", code: " + (e.code ? "Some(" + std::to_string(*e.code) + ")" : "None") + " }";
    }
    case 1: {
      const auto& e = std::get<1>(value_);
      return "Timeout { service_name: " + debug_text(e.service_name) +
             ", action: " + debug_text(e.action) +
             ", duration_ms: " + std::to_string(e.duration_ms) + " }";
    }
    case 2: {
      const auto& e = std::get<2>(value_);
      return "IconExtraction { path: " + debug_text(e.path) +
             ", message: " + debug_text(e.message) + " }";
    }
    case 3:
      return "Cache(" + debug_text(std::get<3>(value_)) + ")";
    default:
      return "Internal(" + debug_text(std::get<4>(value_)) + ")";
  }
}

json::Value BoosterServiceError::to_json_value() const {
  if (auto value = json::to_value(*this)) return std::move(*value);
  json::Value fallback = json::Value::object();
  fallback["message"] = display();
  return fallback;
}

core::DomainError BoosterServiceError::to_domain_error() const {
  return core::DomainError::booster(core::AppError::operation(display()));
}

}  // namespace pelmor::booster
