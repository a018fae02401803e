#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "core/json/enumeration.hpp"
#include "core/json/record.hpp"
#include "core/windows/packages.hpp"

// The event "uwp-packages-changed-event": one change of the current user's packages, as the
// catalog watcher reports it.
namespace pelmor::uninstaller {

enum class UwpPackageChangeKind { kInstalling, kUpdating, kUninstalling, kStatusChanged };

inline auto json_enum(std::type_identity<UwpPackageChangeKind>) {
  using enum UwpPackageChangeKind;
  return json::string_enum<UwpPackageChangeKind>("UwpPackageChangeKind",
                                                 {{kInstalling, "installing"},
                                                  {kUpdating, "updating"},
                                                  {kUninstalling, "uninstalling"},
                                                  {kStatusChanged, "statusChanged"}});
}

struct UwpPackagesChangedEvent {
  UwpPackageChangeKind kind = UwpPackageChangeKind::kInstalling;
  std::string package_full_name{};
  std::optional<bool> is_complete{};
  std::optional<double> progress{};
  std::optional<std::string> activity_id{};
  std::optional<std::int32_t> error_code{};

  friend bool operator==(const UwpPackagesChangedEvent&, const UwpPackagesChangedEvent&) = default;

  static auto json_record() {
    using R = UwpPackagesChangedEvent;
    return json::record("UwpPackagesChangedEvent", json::required("kind", &R::kind),
                        json::required("packageFullName", &R::package_full_name),
                        json::nullable("isComplete", &R::is_complete),
                        json::optional("progress", &R::progress),
                        json::optional("activityId", &R::activity_id),
                        json::optional("errorCode", &R::error_code));
  }
};

inline constexpr std::string_view kUwpPackagesChangedEventName = "uwp-packages-changed-event";

// The change, field for field.
UwpPackagesChangedEvent uwp_packages_changed_event(const windows::PackageChangeEvent& change);

}  // namespace pelmor::uninstaller
