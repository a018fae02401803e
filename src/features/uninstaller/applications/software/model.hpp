#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/base/clock.hpp"
#include "core/json/record.hpp"

// The installed desktop applications as their uninstall keys describe them, and the raw entry a
// key gives before it is completed.
namespace pelmor::uninstaller {

// The installer technology behind an application, in this numeric order.
enum class InstallerKind : std::uint8_t {
  kOther = 0,
  kWindowsInstaller = 1,
  kInnoSetup = 2,
  kNullsoft = 3,
  kInstallShield = 4,
  kShimDatabase = 5,
  kPowerShell = 6,
};

struct InstalledSoftware {
  // "HKLM\<enumerated key path>\<subkey>"; the registry view is not part of it.
  std::string id;
  std::string name;
  std::string publisher;
  std::string version;
  std::string install_date;
  std::uint64_t size = 0;  // bytes, 0 when unknown
  std::string location;
  std::string uninstall_string;
  std::string icon_path;
  std::optional<std::string> icon_data;  // Base64 PNG
  bool is_protected = false;
  bool is_valid = false;
  bool system_component = false;

  friend bool operator==(const InstalledSoftware&, const InstalledSoftware&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = InstalledSoftware;
    return json::record("InstalledSoftware", json::required("id", &R::id),
                        json::required("name", &R::name), json::required("publisher", &R::publisher),
                        json::required("version", &R::version),
                        json::required("install_date", &R::install_date),
                        json::required("size", &R::size), json::required("location", &R::location),
                        json::required("uninstall_string", &R::uninstall_string),
                        json::required("icon_path", &R::icon_path),
                        json::nullable("icon_data", &R::icon_data),
                        json::required("is_protected", &R::is_protected),
                        json::required("is_valid", &R::is_valid),
                        json::required("system_component", &R::system_component))
        .doc("Represents detailed information about installed software.");
  }
};

// The application an uninstall acts on: a record's id and display name.
struct SoftwareTarget {
  std::string id;
  std::string name;

  friend bool operator==(const SoftwareTarget&, const SoftwareTarget&) = default;

  static auto json_record() {
    namespace json = pelmor::json;
    using R = SoftwareTarget;
    return json::record("SoftwareTarget", json::required("id", &R::id),
                        json::required("name", &R::name))
        .doc("Identifies a software entry using a stable registry-derived id and display name.");
  }
};

// What a scan may spend per entry: no icon is extracted and no folder measured after `deadline`
// (the scan's monotonic clock), nor at all in quick mode.
struct SoftwareScanOptions {
  base::MonoTime deadline{};
  bool quick = false;
};

// One uninstall subkey as read, before it is completed into an InstalledSoftware record.
struct UninstallRegistryEntry {
  std::string id;
  std::string name;              // trimmed, never empty
  std::string uninstall_string;  // trimmed, never empty
  std::string display_icon;
  std::string install_location;
  std::string publisher;
  std::string version;
  std::string install_date;
  std::optional<std::uint64_t> estimated_size;  // bytes
  std::optional<std::string> product_code;      // braced, upper case; Windows Installer only
  bool system_component = false;
  bool no_remove = false;
  InstallerKind installer_kind = InstallerKind::kOther;

  friend bool operator==(const UninstallRegistryEntry&, const UninstallRegistryEntry&) = default;
};

}  // namespace pelmor::uninstaller
