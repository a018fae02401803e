#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/system_error.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::core {

struct OsInfo {
  std::string version;
  std::string install_date;

  friend bool operator==(const OsInfo&, const OsInfo&) = default;

  static auto json_record() {
    using R = OsInfo;
    return json::record(
               "OsInfo",
               json::required("version", &R::version)
                   .doc(" The version string of the operating system, including build number"),
               json::required("install_date", &R::install_date)
                   .doc(" The date when the operating system was installed"))
        .doc(" Represents basic information about the operating system.");
  }
};

inline constexpr std::string_view kCurrentVersionKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// One string value of the CurrentVersion key; nothing when it or the key is missing (a key that
// cannot be opened is not reported), Windows "Failed to read registry value {}: {}" when it
// cannot be read.
base::Result<std::optional<std::string>, SystemError> read_current_version_value(
    windows::Machine& machine, std::string_view name);
// The same for a DWORD value.
base::Result<std::optional<std::uint32_t>, SystemError> open_current_version_key(
    windows::Machine& machine, std::string_view name);

// The CurrentBuildNumber of the machine: nothing when it is missing or not a number; the error's
// text when it cannot be read.
base::Result<std::optional<std::uint32_t>, std::string> read_windows_build_number(
    windows::Machine& machine);

// "Windows 11 Pro 23H2 (Build 22631.3007)" from the edition, feature update, build and
// revision: a build of 22000 or more renames "Windows 10" to "Windows 11".
std::string compose_os_version(std::optional<std::string> product_name,
                               std::optional<std::string> display_version,
                               std::optional<std::string> build, std::optional<std::uint32_t> ubr);

// The CIM datetime of a Unix second at a local offset (minutes east): "20240102030405.000000+060".
std::string cim_datetime(std::int64_t unix_seconds, std::int32_t offset_minutes);

base::Result<std::optional<std::string>, SystemError> read_os_install_date(
    windows::Machine& machine);
base::Result<OsInfo, SystemError> read_os_version(windows::Machine& machine);

// The record read on the pool for blocking work; "Failed to fetch OS info: {}" on failure.
asio::awaitable<base::Result<OsInfo, AppError>> fetch_os_info(windows::Machine& machine);

}  // namespace pelmor::core
