#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/cache/cache.hpp"

// Every snapshot cache of the program, with its file, key and lifetime. Entries written by one
// run are read by the next only while these stay as they are: never rename a file or key without
// a version change (which empties the cache folder anyway).
namespace pelmor::core {

// The lifetimes a context hands out, by class (the defaults are the fixed presets).
using CacheLifetimes = std::array<std::chrono::seconds, 6>;

struct CacheDescriptor {
  std::string_view cache_namespace;
  std::string_view store_file;
  std::string_view store_key;
  CacheLifetime lifetime = CacheLifetime::kTenMinutes;
  // A fixed lifetime that is no class (the tweak list's five minutes).
  std::optional<std::chrono::seconds> fixed_ttl;

  std::chrono::nanoseconds ttl(const CacheLifetimes& lifetimes = kCacheLifetimes) const {
    return fixed_ttl ? *fixed_ttl : lifetimes[static_cast<std::size_t>(lifetime)];
  }
  CacheSpec spec(const CacheLifetimes& lifetimes = kCacheLifetimes) const {
    return {std::string(cache_namespace), std::string(store_file), std::string(store_key),
            ttl(lifetimes)};
  }
};

// One row of the system-information table: the namespace is always "system" and the lifetime is
// stored as its class number.
struct SystemCacheDescriptor {
  std::string_view store_file;
  std::string_view store_key;
  std::uint8_t lifetime;

  CacheSpec spec(const CacheLifetimes& lifetimes = kCacheLifetimes) const {
    return {"system", std::string(store_file), std::string(store_key), lifetimes.at(lifetime)};
  }
};

namespace caches {

using enum CacheLifetime;

// Booster.
inline constexpr CacheDescriptor kCurrentDnsServers{
    "booster", "cache/booster/dns_current_dns_cache.bin", "current_dns_servers", kTenMinutes,
    std::nullopt};
inline constexpr CacheDescriptor kStartupApps{"booster", "cache/booster/startup_apps_cache.bin",
                                              "startup_apps_list", kOneHour, std::nullopt};
inline constexpr CacheDescriptor kStartupAppsSummary{
    "booster", "cache/booster/startup_apps_summary_cache.bin", "startup_apps_summary", kOneHour,
    std::nullopt};
inline constexpr CacheDescriptor kScheduledTasks{
    "booster", "cache/booster/scheduled_tasks_cache.bin", "scheduled_tasks_list", kThirtyMinutes,
    std::nullopt};
inline constexpr CacheDescriptor kWindowsServices{"booster",
                                                  "cache/booster/windows_services_cache.bin",
                                                  "services_list", kThirtyMinutes, std::nullopt};

// Optimizer: five minutes, no class. The file has a dot where the others have an underscore.
inline constexpr CacheDescriptor kOptimizations{
    "optimizer", "cache/optimizer/optimizations.cache.bin", "optimizations", kTenMinutes,
    std::chrono::seconds(300)};

// Uninstaller.
inline constexpr CacheDescriptor kInstalledSoftware{
    "uninstaller", "cache/uninstaller/installed_software_cache.bin", "installed_software_list",
    kOneHour, std::nullopt};
inline constexpr CacheDescriptor kInstalledSoftwareCount{
    "uninstaller", "cache/uninstaller/installed_software_count_cache.bin",
    "installed_software_count", kOneHour, std::nullopt};
inline constexpr CacheDescriptor kUwpApps{"uninstaller", "cache/uninstaller/uwp_apps_cache.bin",
                                          "uwp_apps_list", kOneHour, std::nullopt};
// One key per package in one file: see uwp_app_icon_spec.
inline constexpr CacheDescriptor kUwpAppIcons{"uninstaller",
                                              "cache/uninstaller/uwp_icons_cache.bin",
                                              "uwp_app_icon::", kOneDay, std::nullopt};
inline constexpr CacheDescriptor kBrowserExtensions{
    "uninstaller", "cache/uninstaller/browser_extensions_cache.bin", "browser_extensions_list",
    kOneHour, std::nullopt};

// The icon cache of one store package: key "uwp_app_icon::" followed by its full name.
CacheSpec uwp_app_icon_spec(std::string_view package_full_name,
                            const CacheLifetimes& lifetimes = kCacheLifetimes);

// The system-information caches, in table order.
inline constexpr std::array<SystemCacheDescriptor, 17> kSystemCaches{{
    {"cache/system/system_os_cache.bin", "os_info", 3},
    {"cache/system/system_bios_cache.bin", "bios_info", 4},
    {"cache/system/system_memory_cache.bin", "memory_info", 3},
    {"cache/system/system_network_cache.bin", "network_info", 1},
    {"cache/system/system_storage_cache.bin", "storage_info", 2},
    {"cache/system/system_graphics_cache.bin", "graphics_info", 3},
    {"cache/system/system_cpu_cache.bin", "processor_info", 3},
    {"cache/system/system_motherboard_cache.bin", "motherboard_info", 4},
    {"cache/system/system_memory_detailed_cache.bin", "detailed_memory_info", 3},
    {"cache/system/system_network_adapter_cache.bin", "network_adapter_info", 1},
    {"cache/system/system_storage_detailed_cache.bin", "detailed_storage_info", 2},
    {"cache/system/system_gpu_detailed_cache.bin", "detailed_gpu_info", 3},
    {"cache/system/system_cpu_detailed_cache.bin", "detailed_cpu_info", 3},
    {"cache/system/system_architecture_cache.bin", "architecture_info", 5},
    {"cache/system/system_active_network_adapter_cache.bin", "active_network_adapter_info", 0},
    {"cache/system/system_hostname_cache.bin", "hostname", 3},
    {"cache/system/system_gpu_detailed_all_cache.bin", "detailed_gpu_info_all", 3},
}};

// The system row of `store_key`, or nothing.
std::optional<SystemCacheDescriptor> system_cache(std::string_view store_key);

// The eleven caches outside the system table, in catalogue order.
inline constexpr std::array<CacheDescriptor, 11> kFeatureCaches{
    kCurrentDnsServers, kStartupApps,   kStartupAppsSummary, kScheduledTasks,
    kWindowsServices,   kOptimizations, kInstalledSoftware,  kInstalledSoftwareCount,
    kUwpApps,           kUwpAppIcons,   kBrowserExtensions};

}  // namespace caches

}  // namespace pelmor::core
