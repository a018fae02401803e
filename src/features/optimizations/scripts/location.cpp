// Location: the location platform, its services and its Settings pages.
#include "features/optimizations/scripts/location.hpp"

#include <algorithm>
#include <array>

#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/system/registry_values.hpp"
#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"
#include "features/optimizations/scripts/service_switch.hpp"
#include "features/optimizations/scripts/system_tools.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kLocationTarget = "pelmor::features::optimizations::scripts::location";

constexpr std::string_view kExplorerPolicies =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
constexpr std::string_view kPageVisibilityValue = "SettingsPageVisibility";
constexpr std::string_view kLfsvcKey = "SYSTEM\\CurrentControlSet\\Services\\lfsvc";
constexpr std::string_view kMapsBrokerKey = "SYSTEM\\CurrentControlSet\\Services\\MapsBroker";
constexpr std::string_view kSensorOverride =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Sensor\\Overrides\\"
    "{BFA794E4-F964-4FDB-90F6-51056BFE4B44}";
constexpr std::string_view kLfsvcConfiguration =
    "SYSTEM\\CurrentControlSet\\Services\\lfsvc\\Service\\Configuration";
constexpr std::string_view kMaps = "SYSTEM\\Maps";
constexpr std::string_view kOwnLocationKey = "SOFTWARE\\pelmorhq\\Location";
constexpr std::string_view kFindMyDevice = "SOFTWARE\\Policies\\Microsoft\\FindMyDevice";
constexpr std::string_view kUserConsent =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
constexpr std::string_view kMachineConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\location";
constexpr std::array<std::string_view, 2> kLocationPages = {"privacy-location", "findmydevice"};

struct LocationService {
  std::string_view name;
  std::string_view open_failed;
  std::string_view start_failed;
  std::string_view stop_failed;
};
constexpr std::array<LocationService, 2> kLocationServices = {{
    {"lfsvc", "Failed to open location service; continuing",
     "Failed to start location service; continuing", "Failed to stop location service; continuing"},
    {"MapsBroker", "Failed to open maps service; continuing",
     "Failed to start maps service; continuing", "Failed to stop maps service; continuing"},
}};

RegistryBatch location_batch(bool on) {
  RegistryBatch batch;
  batch.set_dword(kHklm, kLfsvcKey, "Start", on ? 3 : 4)
      .set_dword(kHklm, kMapsBrokerKey, "Start", on ? 2 : 4)
      .set_dword(kHklm, kSensorOverride, "SensorPermissionState", on ? 1 : 0)
      .set_dword(kHklm, kLfsvcConfiguration, "Status", on ? 1 : 0)
      .set_dword(kHklm, kMaps, "AutoUpdateEnabled", on ? 1 : 0)
      .set_dword(kHklm, kOwnLocationKey, "state", on ? 0 : 1)
      .set_string(kHklm, kOwnLocationKey, "path", "embedded_script")
      .set_dword_or_delete(kHklm, kFindMyDevice, "AllowFindMyDevice", off_value(on, 0))
      .set_dword_or_delete(kHklm, kFindMyDevice, "LocationSyncEnabled", off_value(on, 0))
      .set_string(kHkcu, kUserConsent, "Value", on ? "Allow" : "Deny")
      .set_string(kHklm, kMachineConsent, "Value", on ? "Allow" : "Deny");
  return batch;
}

void switch_location_service(ScriptContext& context, const LocationService& service, bool on) {
  const auto failure = switch_service(context, service.name, on);
  if (!failure) return;
  const std::string_view message =
      failure->opening ? service.open_failed : (on ? service.start_failed : service.stop_failed);
  const std::array fields = {log::field("service", service.name),
                             log::field("error", failure->error)};
  log::emit(log::Level::warn, kLocationTarget, message, fields);
}

// The prefix of a policy value, or nothing when it has neither.
std::optional<std::string_view> visibility_prefix(std::string_view text) {
  for (std::string_view prefix : {std::string_view("hide:"), std::string_view("showonly:")}) {
    if (text.size() >= prefix.size() &&
        base::equals_ascii_lowered(text.substr(0, prefix.size()), prefix)) {
      return text.substr(0, prefix.size());
    }
  }
  return std::nullopt;
}

// Entries are compared without the blanks around them; page names ignore ASCII case.
bool same_page(std::string_view entry, std::string_view page) {
  const std::size_t first = entry.find_first_not_of(" \t");
  const std::size_t last = entry.find_last_not_of(" \t");
  if (first == std::string_view::npos) return false;
  return base::equals_ignoring_ascii_case(entry.substr(first, last - first + 1), page);
}

// taskkill /F /IM SystemSettings.exe; it only matters that the app is gone when it can be ended.
void close_settings_app(ScriptContext& context) {
  (void)run_tool(context, "taskkill", {"/F", "/IM", "SystemSettings.exe"});
}

ApplyResult write_settings_page_visibility(ScriptContext& context, const std::string& text) {
  auto key = context.machine.registry().create_key(windows::RegistryRoot::local_machine,
                                                   kExplorerPolicies);
  if (!key) return base::Unexpected(key.error().display());
  auto written = text.empty() ? core::delete_registry_value_if_present(*key, kPageVisibilityValue)
                              : key->set_value(kPageVisibilityValue, windows::RegSz{text});
  if (!written) return base::Unexpected(written.error().display());
  return {};
}

}  // namespace

bool SettingsPageVisibility::hides() const { return base::equals_ascii_lowered(prefix, "hide:"); }

SettingsPageVisibility parse_settings_page_visibility(std::string_view text) {
  SettingsPageVisibility visibility;
  const auto prefix = visibility_prefix(text);
  if (!prefix) return visibility;
  visibility.prefix = std::string(*prefix);
  std::string_view rest = text.substr(prefix->size());
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(';'), rest.size());
    std::string_view page = rest.substr(0, end);
    // A blank entry names no page.
    if (page.find_first_not_of(" \t") != std::string_view::npos) {
      visibility.pages.emplace_back(page);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return visibility;
}

std::string format_settings_page_visibility(const SettingsPageVisibility& visibility) {
  if (visibility.pages.empty()) return {};
  std::string text = visibility.prefix;
  for (std::size_t i = 0; i < visibility.pages.size(); ++i) {
    if (i > 0) text += ';';
    text += visibility.pages[i];
  }
  return text;
}

base::Result<SettingsPageVisibility, std::string> read_settings_page_visibility(
    ScriptContext& context) {
  auto text = read_string(context, kHklm, kExplorerPolicies, kPageVisibilityValue);
  if (!text) return base::Unexpected(std::move(text.error()));
  if (!*text) return SettingsPageVisibility{};
  return parse_settings_page_visibility(**text);
}

ApplyResult set_settings_page_hidden(ScriptContext& context, std::string_view page, bool hidden) {
  auto visibility = read_settings_page_visibility(context);
  if (!visibility) return base::Unexpected(std::move(visibility.error()));
  std::vector<std::string>& pages = visibility->pages;
  const auto listed = std::find_if(
      pages.begin(), pages.end(), [&](const std::string& entry) { return same_page(entry, page); });
  if (visibility->prefix.empty()) {
    if (!hidden) return {};
    visibility->prefix = "hide:";
  }
  // A hide list names what is hidden, a showonly list what is shown.
  const bool listing_wanted = hidden == visibility->hides();
  if (listing_wanted == (listed != pages.end())) return {};
  if (listing_wanted) {
    pages.emplace_back(page);
  } else {
    pages.erase(listed);
  }
  if (auto written =
          write_settings_page_visibility(context, format_settings_page_visibility(*visibility));
      !written) {
    return written;
  }
  close_settings_app(context);
  return {};
}

ApplyResult apply_location(ScriptContext& context, bool on) {
  if (auto written = apply_registry_batch(context.machine.registry(), location_batch(on));
      !written) {
    return written;
  }
  for (const LocationService& service : kLocationServices) {
    switch_location_service(context, service, on);
  }
  for (std::string_view page : kLocationPages) {
    if (auto set = set_settings_page_hidden(context, page, !on); !set) return set;
  }
  return {};
}

DetectResult detect_location(ScriptContext& context) {
  auto find_my_device = read_dword(context, kHklm, kFindMyDevice, "AllowFindMyDevice");
  if (!find_my_device) return base::Unexpected(std::move(find_my_device.error()));
  bool platform_off = true;
  for (const auto& [key, name] : std::array<std::pair<std::string_view, std::string_view>, 3>{{
           {kSensorOverride, "SensorPermissionState"},
           {kLfsvcConfiguration, "Status"},
           {kMaps, "AutoUpdateEnabled"},
       }}) {
    auto value = read_dword(context, kHklm, key, name);
    if (!value) return base::Unexpected(std::move(value.error()));
    platform_off = platform_off && is(*value, 0);
  }
  auto machine_consent = read_string(context, kHklm, kMachineConsent, "Value");
  if (!machine_consent) return base::Unexpected(std::move(machine_consent.error()));
  auto user_consent = read_string(context, kHkcu, kUserConsent, "Value");
  if (!user_consent) return base::Unexpected(std::move(user_consent.error()));
  const auto denies = [](const std::optional<std::string>& consent) {
    return consent && *consent == "Deny";
  };
  return platform_off && denies(*machine_consent) &&
         (is(*find_my_device, 0) || denies(*user_consent));
}

}  // namespace pelmor::optimizations::scripts
