#include "core/system/os_version.hpp"

#include <chrono>
#include <cstdlib>

#include "core/config.hpp"
#include "core/log/format.hpp"
#include "core/runtime/blocking.hpp"
#include "core/system/registry_values.hpp"

namespace pelmor::core {
namespace {

using base::Unexpected;

SystemError read_failure(std::string_view name, const windows::WindowsError& error) {
  return SystemError::windows(
      fmt::format("Failed to read registry value {}: {}", name, error.display()));
}

std::optional<windows::RegKey> open_current_version(windows::Machine& machine) {
  auto key = machine.registry().open_key(windows::RegistryRoot::local_machine, kCurrentVersionKey);
  if (!key) return std::nullopt;
  return std::move(*key);
}

// An unsigned 32-bit decimal with an optional leading "+", surrounded by white space at most.
std::optional<std::uint32_t> parse_build(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

base::Result<std::optional<std::string>, SystemError> read_current_version_value(
    windows::Machine& machine, std::string_view name) {
  auto key = open_current_version(machine);
  if (!key) return std::optional<std::string>();
  auto text = read_registry_string(*key, name, machine.environment());
  if (!text) return Unexpected(read_failure(name, text.error()));
  return std::move(*text);
}

base::Result<std::optional<std::uint32_t>, SystemError> open_current_version_key(
    windows::Machine& machine, std::string_view name) {
  auto key = open_current_version(machine);
  if (!key) return std::optional<std::uint32_t>();
  auto value = read_registry_dword(*key, name);
  if (!value) return Unexpected(read_failure(name, value.error()));
  return *value;
}

std::string compose_os_version(std::optional<std::string> product_name,
                               std::optional<std::string> display_version,
                               std::optional<std::string> build, std::optional<std::uint32_t> ubr) {
  std::string name = non_empty(std::move(product_name)).value_or("Unknown Windows Version");
  const std::string build_text = non_empty(std::move(build)).value_or("Unknown");
  const auto number = parse_build(build_text);
  if (number && *number >= 22000 && lowered(name).find("windows 10") != std::string::npos) {
    for (std::size_t at = name.find("Windows 10"); at != std::string::npos;
         at = name.find("Windows 10", at + 10)) {
      name.replace(at, 10, "Windows 11");
    }
  }
  // Appended piece by piece: g++ 12 at -O3 reports a false overlap in the operator+ chain.
  if (auto label = non_empty(std::move(display_version))) name.append(" ").append(*label);
  name.append(" (Build ").append(build_text);
  if (ubr) name.append(".").append(std::to_string(*ubr));
  return name.append(")");
}

std::string cim_datetime(std::int64_t unix_seconds, std::int32_t offset_minutes) {
  using namespace std::chrono;
  const sys_seconds local{seconds(unix_seconds + std::int64_t{offset_minutes} * 60)};
  const auto day = floor<days>(local);
  const year_month_day date(day);
  const hh_mm_ss time(local - day);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}.000000{}{:03}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     time.hours().count(), time.minutes().count(), time.seconds().count(),
                     offset_minutes <= -1 ? '-' : '+', std::abs(offset_minutes));
}

base::Result<std::optional<std::string>, SystemError> read_os_install_date(
    windows::Machine& machine) {
  auto seconds = open_current_version_key(machine, "InstallDate");
  if (!seconds) return Unexpected(std::move(seconds.error()));
  if (!*seconds) return std::optional<std::string>();
  // A zone whose rules give no offset for that instant is taken as UTC.
  const std::int32_t offset = machine.system_info().utc_offset_minutes(**seconds).value_or(0);
  return std::optional<std::string>(cim_datetime(**seconds, offset));
}

base::Result<OsInfo, SystemError> read_os_version(windows::Machine& machine) {
  auto product = read_current_version_value(machine, "ProductName");
  if (!product) return Unexpected(std::move(product.error()));
  auto display = read_current_version_value(machine, "DisplayVersion");
  if (!display) return Unexpected(std::move(display.error()));
  auto build = read_current_version_value(machine, "CurrentBuildNumber");
  if (!build) return Unexpected(std::move(build.error()));
  auto ubr = open_current_version_key(machine, "UBR");
  if (!ubr) return Unexpected(std::move(ubr.error()));
  auto installed = read_os_install_date(machine);
  if (!installed) return Unexpected(std::move(installed.error()));
  return OsInfo{compose_os_version(std::move(*product), std::move(*display), std::move(*build),
                                   *ubr),
                installed->value_or("Unknown")};
}

asio::awaitable<base::Result<OsInfo, AppError>> fetch_os_info(windows::Machine& machine) {
  auto read = co_await runtime::run_blocking([&machine] { return read_os_version(machine); });
  std::optional<SystemError> failure;
  if (!read) {
    failure = SystemError::system_info("Failed to join OS info task: " + read.error().message);
  } else if (!*read) {
    failure = std::move(read->error());
  }
  if (failure) {
    co_return Unexpected(AppError::operation("Failed to fetch OS info: " + failure->display()));
  }
  co_return std::move(**read);
}

base::Result<std::optional<std::uint32_t>, std::string> read_windows_build_number(
    windows::Machine& machine) {
  auto value = read_current_version_value(machine, "CurrentBuildNumber");
  if (!value) return base::Unexpected(value.error().display());
  if (!*value) return std::optional<std::uint32_t>();
  // Blanks around the number and one leading plus sign are accepted; anything else is no build.
  std::string_view digits = trim_unicode_white_space(**value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::optional<std::uint32_t>();
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::optional<std::uint32_t>();
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    if (number > UINT32_MAX) return std::optional<std::uint32_t>();
  }
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(number));
}

}  // namespace pelmor::core
