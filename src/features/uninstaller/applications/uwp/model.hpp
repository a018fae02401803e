#pragma once

#include <optional>
#include <string>

#include "core/json/record.hpp"

// One store application of the current user, as the uninstaller's store-app list shows it.
namespace pelmor::uninstaller {

struct UwpApp {
  std::string name{};
  std::string full_name{};
  std::string publisher{};
  std::string version{};
  std::string install_location{};
  std::string logo_path{};
  std::optional<std::string> icon_data{};
  bool is_protected = false;

  friend bool operator==(const UwpApp&, const UwpApp&) = default;

  static auto json_record() {
    using R = UwpApp;
    return json::record(
               "UwpApp", json::required("name", &R::name).doc(" Display name of the application"),
               json::required("full_name", &R::full_name)
                   .doc(" Full package name used for uninstallation (e.g., "
                        "\"Microsoft.WindowsCalculator_11.2210.0.0_x64__8wekyb3d8bbwe\")"),
               json::required("publisher", &R::publisher).doc(" Publisher display name"),
               json::required("version", &R::version).doc(" Application version"),
               json::required("install_location", &R::install_location)
                   .doc(" Installation location path"),
               json::required("logo_path", &R::logo_path).doc(" Path to the application logo"),
               json::nullable("icon_data", &R::icon_data).doc(" Base64 encoded icon data"),
               json::required("is_protected", &R::is_protected)
                   .doc(" Whether this is a protected system app that cannot be uninstalled"))
        .doc(" Represents a UWP (Universal Windows Platform) application installed on the system.");
  }
};

}  // namespace pelmor::uninstaller
