#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/windows/windows_error.hpp"

// The records of the booster's services page: one service as listed, its state and start
// configuration, and the error of every service operation.
namespace pelmor::booster {

enum class ServiceStatus : std::uint8_t {
  kStopped,
  kStarting,
  kStopping,
  kRunning,
  kContinuePending,
  kPausePending,
  kPaused,
  kUnknown,
};

inline auto json_enum(std::type_identity<ServiceStatus>) {
  using enum ServiceStatus;
  return json::string_enum<ServiceStatus>("ServiceStatus", {{kStopped, "Stopped"},
                                                            {kStarting, "Starting"},
                                                            {kStopping, "Stopping"},
                                                            {kRunning, "Running"},
                                                            {kContinuePending, "Continue Pending"},
                                                            {kPausePending, "Pause Pending"},
                                                            {kPaused, "Paused"},
                                                            {kUnknown, "Unknown"}})
      .doc(" Represents the running status of a Windows service.");
}

enum class ServiceStartupType : std::uint8_t { kAutomatic, kAutomaticDelayed, kManual, kDisabled };

inline auto json_enum(std::type_identity<ServiceStartupType>) {
  using enum ServiceStartupType;
  return json::string_enum<ServiceStartupType>(
             "ServiceStartupType",
             {{kAutomatic, "Automatic", " Service starts automatically when the system boots."},
              {kAutomaticDelayed, "AutomaticDelayed",
               " Service starts automatically but after a delay."},
              {kManual, "Manual", " Service must be started manually."},
              {kDisabled, "Disabled", " Service is prevented from starting."}})
      .doc(" Represents the different startup configurations available for Windows services.");
}

// The status of a Service Control Manager state code: 1 to 7 in order, anything else Unknown.
ServiceStatus service_status_from_state(std::uint32_t state);
// "Automatic", "AutomaticDelayed", "Manual", "Disabled".
std::string_view startup_type_name(ServiceStartupType type);
// The label of history descriptions: "Automatic (Delayed Start)" for the delayed type, else the
// name.
std::string_view startup_type_label(ServiceStartupType type);
// The start type code and delayed flag a type is written as.
std::uint32_t startup_type_code(ServiceStartupType type);

struct WindowsService {
  std::string name;
  std::string display_name;
  std::string description;
  ServiceStatus status = ServiceStatus::kUnknown;
  std::string binary_path;
  std::optional<std::string> command_line_args;
  ServiceStartupType startup_type = ServiceStartupType::kManual;
  std::optional<std::string> icon_data;
  std::optional<std::string> publisher;

  friend bool operator==(const WindowsService&, const WindowsService&) = default;

  static auto json_record() {
    using R = WindowsService;
    return json::record(
               "WindowsService",
               json::required("name", &R::name)
                   .doc(" The unique name of the service (e.g., `wuauserv`)."),
               json::required("display_name", &R::display_name)
                   .doc(" The user-friendly display name of the service (e.g., `Windows Update`)."),
               json::required("description", &R::description)
                   .doc(" A detailed description of the service's purpose and functionality."),
               json::required("status", &R::status)
                   .doc(" The current running status of the service."),
               json::required("binary_path", &R::binary_path)
                   .doc(" The full path to the service's executable file."),
               json::nullable("command_line_args", &R::command_line_args)
                   .doc(" Optional command line arguments used when starting the service."),
               json::required("startup_type", &R::startup_type)
                   .doc(
                       " The service's startup configuration (e.g., Automatic, Manual, Disabled)."),
               json::nullable("icon_data", &R::icon_data)
                   .doc(" Base64 encoded PNG icon data for the service, if available."),
               json::nullable("publisher", &R::publisher)
                   .doc(" The publisher/company name of the service executable, if available."))
        .doc(" Represents a Windows service with its properties and configuration.");
  }
};

// The error of the service operations. JSON: {"kind": variant name, "details": its fields, or the
// text itself for Cache and Internal}.
class BoosterServiceError {
 public:
  struct WindowsApi {
    std::string operation;
    std::string message;
    std::optional<std::uint32_t> code;
    friend bool operator==(const WindowsApi&, const WindowsApi&) = default;
  };
  struct Timeout {
    std::string service_name;
    std::string action;
    std::uint64_t duration_ms = 0;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct IconExtraction {
    std::string path;
    std::string message;
    friend bool operator==(const IconExtraction&, const IconExtraction&) = default;
  };
  using Variant = std::variant<WindowsApi, Timeout, IconExtraction, std::string, std::string>;

  BoosterServiceError() = default;
  BoosterServiceError(Variant value) : value_(std::move(value)) {}

  // `message` the Windows error's display text; `code` its Win32 code when the HRESULT carries
  // one (0x8007xxxx, or a bare code below 0x10000), none for a success HRESULT.
  static BoosterServiceError windows_api(std::string operation, const windows::WindowsError& error);
  static BoosterServiceError timeout(std::string service_name, std::string action,
                                     std::uint64_t duration_ms) {
    return BoosterServiceError(Timeout{std::move(service_name), std::move(action), duration_ms});
  }
  static BoosterServiceError icon_extraction(std::string path, std::string message) {
    return BoosterServiceError(IconExtraction{std::move(path), std::move(message)});
  }
  static BoosterServiceError cache(std::string message) {
    return BoosterServiceError(Variant(std::in_place_index<3>, std::move(message)));
  }
  static BoosterServiceError internal(std::string message) {
    return BoosterServiceError(Variant(std::in_place_index<4>, std::move(message)));
  }

  const Variant& value() const { return value_; }
  const WindowsApi* windows_api() const { return std::get_if<0>(&value_); }
  const Timeout* timeout() const { return std::get_if<1>(&value_); }
  bool is_cache() const { return value_.index() == 3; }
  bool is_internal() const { return value_.index() == 4; }

  // "Windows API error during {operation}: {message}", "Timed out waiting for service '{name}' to
  // {action}", "Icon extraction failed for '{path}': {message}", or the text of Cache and Internal.
  std::string display() const;
  // The structured form: WindowsApi { operation: "x", message: "y", code: Some(5) }.
  std::string debug() const;
  // The JSON form as a value, as history entries keep it.
  json::Value to_json_value() const;
  // The DomainError of a command: domain Booster, Operation with the display text.
  core::DomainError to_domain_error() const;

  friend bool operator==(const BoosterServiceError&, const BoosterServiceError&) = default;

  static auto json_enum() {
    return json::tagged_enum(
        "BoosterServiceError", &BoosterServiceError::value_,
        json::adjacently_tagged("kind", "details"),
        json::struct_variant("WindowsApi", json::required("operation", &WindowsApi::operation),
                             json::required("message", &WindowsApi::message),
                             json::nullable("code", &WindowsApi::code)),
        json::struct_variant("Timeout", json::required("service_name", &Timeout::service_name),
                             json::required("action", &Timeout::action),
                             json::required("duration_ms", &Timeout::duration_ms)),
        json::struct_variant("IconExtraction", json::required("path", &IconExtraction::path),
                             json::required("message", &IconExtraction::message)),
        json::newtype_variant("Cache"), json::newtype_variant("Internal"));
  }

 private:
  Variant value_;
};

template <class T>
using ServiceResult = base::Result<T, BoosterServiceError>;

}  // namespace pelmor::booster
