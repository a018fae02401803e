/*
 * Reads the display configuration, the monitor class of SetupAPI and the display devices list
 * through the Displays facility, and joins them into display records for one adapter at a time.
 * gather_display_sources runs the collectors once and keeps their results in a DisplaySources;
 * adapter_display_list then works on that same object for adapter after adapter, so gathering has
 * to come first. A read that fails becomes an empty optional, a skipped device or a shorter list,
 * and no collector hands an error to its caller.
 */
#include "core/windows/display/collect.hpp"

#include <algorithm>
#include <utility>

#include "core/log/log.hpp"
#include "core/windows/display/edid.hpp"
#include "core/windows/display/names.hpp"
#include "core/windows/display/properties.hpp"

namespace pelmor::windows::display {
namespace {

constexpr std::string_view kCollectTarget = "pelmor::core::windows::display";

// Room for the first instance identifier read.
constexpr std::uint32_t kInstanceIdFirstUnits = 256;

// Takes the upper 16 bits as the mode index: 0x00020005 gives 2, while 0xFFFF0005 gives
// kNoModeIndex, because the 16-bit "none" mark would otherwise pass for the real index 65535.
std::uint32_t plain_half(std::uint32_t virtual_index) {
  const std::uint32_t high = virtual_index >> 16;
  return high == kNoVirtualModeIndex ? kNoModeIndex : high;
}

// Drops the error of a read whose failure needs no log event and moves the value out of the
// result.
template <class T>
std::optional<T> value_or_none(base::Result<T, WindowsError> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace

std::optional<DisplayConfig> query_display_config(Displays& displays, std::uint32_t flags) {
  auto sizes = displays.display_config_buffer_sizes(flags);
  if (!sizes) {
    const std::uint32_t error = sizes.error().win32_code();
    // A system that does not know one of the flags answers with this code. That is expected on
    // older systems, and collect_display_paths has a second set of flags to try, so it is logged
    // below a warning.
    if (error == kErrorInvalidParameter) {
      PELMOR_LOG_DEBUG(kCollectTarget, "GetDisplayConfigBufferSizes rejected display config flags",
                       log::field("flags", flags));
    } else {
      PELMOR_LOG_WARN(kCollectTarget, "GetDisplayConfigBufferSizes failed",
                      log::field("error", error), log::field("flags", flags));
    }
    return std::nullopt;
  }
  // An empty configuration is a successful answer, distinct from nullopt: collect_display_paths
  // does not retry after it.
  if (sizes->path_count == 0) return DisplayConfig{};
  auto config = displays.query_display_config(flags, sizes->path_count, sizes->mode_count);
  if (!config) {
    const std::uint32_t error = config.error().win32_code();
    if (error == kErrorInvalidParameter) {
      PELMOR_LOG_DEBUG(kCollectTarget, "QueryDisplayConfig rejected display config flags",
                       log::field("flags", flags));
    } else {
      PELMOR_LOG_WARN(kCollectTarget, "QueryDisplayConfig failed", log::field("error", error),
                      log::field("flags", flags));
    }
    return std::nullopt;
  }
  // The query never hands back more than it was given room for.
  if (config->paths.size() > sizes->path_count) config->paths.resize(sizes->path_count);
  if (config->modes.size() > sizes->mode_count) config->modes.resize(sizes->mode_count);
  return std::move(*config);
}

DisplayConfigPath plain_mode_indexes(const DisplayConfigPath& path) {
  DisplayConfigPath plain = path;
  // Without this flag the index is a full 32-bit number, and shifting it would turn a valid index
  // such as 3 into 0. With it, the low half carries other data and has to be dropped before the
  // index is used on the mode list.
  if ((path.flags & kPathSupportVirtualMode) != 0) {
    plain.source.mode_index = plain_half(path.source.mode_index);
    plain.target.mode_index = plain_half(path.target.mode_index);
  }
  return plain;
}

std::vector<DisplayPath> collect_display_paths(Displays& displays) {
  std::optional<DisplayConfig> config = query_display_config(displays, kPathQueryFlags);
  // Any failure leads to the second attempt, not just rejected flags.
  if (!config) {
    PELMOR_LOG_DEBUG(kCollectTarget,
                     "Retrying QueryDisplayConfig without QDC_VIRTUAL_REFRESH_RATE_AWARE for "
                     "compatibility");
    config = query_display_config(displays, kPathQueryFallbackFlags);
  }
  std::vector<DisplayPath> paths;
  if (!config) return paths;
  for (const DisplayConfigPath& raw : config->paths) {
    // The indexes are made plain before build_display_path, which gets them together with the mode
    // list they refer to.
    const DisplayConfigPath path = plain_mode_indexes(raw);
    DisplayPathNames names;
    names.gdi_device_name =
        value_or_none(displays.source_device_name(path.source.adapter_luid, path.source.id));
    // The friendly name and the device path come from two requests of the target name, so one
    // that fails leaves only its own field unknown.
    if (auto target = displays.target_device_name(path.target.adapter_luid, path.target.id)) {
      names.friendly_name = std::move(target->friendly_name);
    }
    if (auto target = displays.target_device_name(path.target.adapter_luid, path.target.id)) {
      names.device_path = std::move(target->device_path);
    }
    // The path is kept even when every name request failed, so the result has one entry per
    // queried path, in the same order.
    paths.push_back(build_display_path(path, config->modes, names));
  }
  return paths;
}

std::vector<std::uint32_t> collect_refresh_rates(Displays& displays, std::string_view device_name,
                                                 std::optional<Resolution> resolution) {
  // Hands the work to the overload that takes a mode reader; this function only supplies the
  // system call behind it.
  return collect_refresh_rates(device_name, resolution,
                               [&](std::string_view device, std::uint32_t index) {
                                 return displays.display_settings(device, index);
                               });
}

std::optional<DeviceProperty> read_device_property(Displays& displays, DeviceInfoSet& set,
                                                   std::uint32_t index,
                                                   const DevicePropertyKey& key) {
  auto property = displays.device_property(set, index, key);
  // Callers can count on at least one byte in a property they get.
  if (!property || property->bytes.empty()) return std::nullopt;
  return std::move(*property);
}

std::optional<std::string> read_device_text_property(Displays& displays, DeviceInfoSet& set,
                                                     std::uint32_t index,
                                                     const DevicePropertyKey& key) {
  auto property = read_device_property(displays, set, index, key);
  if (!property) return std::nullopt;
  // The type is checked first because the bytes of a number or a date would otherwise be read as
  // characters.
  if (property->type != kDevicePropertyTypeString &&
      property->type != kDevicePropertyTypeStringList) {
    return std::nullopt;
  }
  return property_text(property->bytes);
}

std::optional<std::string> read_device_instance_id(Displays& displays, DeviceInfoSet& set,
                                                   std::uint32_t index) {
  std::uint32_t units = kInstanceIdFirstUnits;
  // The error of a failed read is the number of units wanted. If the first call with 256 units
  // reports 300, the second gets 300; a report of 5000 is past the bound of 4096 and ends the
  // search. The attempt count stops a driver whose answers stay within the bound but never
  // suffice.
  for (std::uint32_t attempt = 0; attempt < kInstanceIdAttempts; ++attempt) {
    auto id = displays.device_instance_id(set, index, units);
    if (id) return std::move(*id);
    // A driver may name a size of 0, or keep asking for more however much it gets.
    if (id.error() == 0 || id.error() > kMaxInstanceIdUnits) return std::nullopt;
    units = id.error();
  }
  return std::nullopt;
}

MonitorEdidMap collect_monitor_edid(Displays& displays) {
  MonitorEdidMap records;
  auto set = displays.present_devices(kMonitorDeviceClass);
  if (!set) {
    PELMOR_LOG_WARN(kCollectTarget, "Failed to enumerate monitor devices via SetupAPI");
    return records;
  }
  // The walk ends at the first index without a device, while a device that lacks an identifier or
  // EDID is merely skipped.
  for (std::uint32_t index = 0; displays.has_device(**set, index); ++index) {
    std::optional<std::string> instance_id = read_device_instance_id(displays, **set, index);
    if (!instance_id) continue;
    auto edid = displays.device_registry_value(**set, index, "EDID");
    if (!edid || edid->empty()) continue;
    // The maker is derived from the normalised identifier, the same text that becomes the map key,
    // so the key may be moved away only at the end.
    std::string key = normalize_monitor_device_id(*instance_id);
    MonitorMaker maker = monitor_maker_from_device_id(key);
    MonitorEdidInfo info;
    info.manufacturer = std::move(maker.manufacturer);
    info.product_code = std::move(maker.product_code);
    std::optional<std::string> name =
        read_device_text_property(displays, **set, index, kDevicePropertyFriendlyName);
    // The bus description is asked for only when the friendly name gives no text; when both are
    // missing, the name stays empty.
    if (!name) {
      name =
          read_device_text_property(displays, **set, index, kDevicePropertyBusReportedDeviceDesc);
    }
    info.friendly_name = name.value_or("");
    // Bytes without a valid EDID header still yield a record: the year stays 0 and the rates
    // absent, while maker and name come from the device.
    const EdidFacts facts = parse_edid(*edid);
    info.manufacture_year = facts.manufacture_year;
    // Both rates are set together, which keeps the rule that one is never present without the
    // other.
    if (facts.range) {
      info.vrr_min_hz = facts.range->min_hz;
      info.vrr_max_hz = facts.range->max_hz;
      PELMOR_LOG_DEBUG(kCollectTarget, "EDID Display Range Limits found",
                       log::field("instance_id", *instance_id),
                       log::field("min_hz", facts.range->min_hz),
                       log::field("max_hz", facts.range->max_hz));
    }
    records.insert_or_assign(std::move(key), std::move(info));
  }
  return records;
}

std::vector<DisplaySourceDevice> list_display_source_devices(Displays& displays) {
  std::vector<DisplaySourceDevice> sources;
  for (std::uint32_t index = 0;; ++index) {
    std::optional<DisplayDevice> device =
        displays.display_device("", index, kGetDeviceInterfaceName);
    if (!device) break;
    DisplaySourceDevice source{device->state_flags, std::move(device->device_name), {}};
    // The test reads `source`, since the name has already been moved out of `device`. A source
    // that is detached or unnamed still enters the list, with no monitors.
    if ((source.state_flags & kDisplayDeviceAttachedToDesktop) != 0 &&
        !source.device_name.empty()) {
      for (std::uint32_t number = 0;; ++number) {
        std::optional<DisplayDevice> monitor =
            displays.display_device(source.device_name, number, kGetDeviceInterfaceName);
        if (!monitor) break;
        source.monitors.push_back(
            DisplayMonitorDevice{monitor->state_flags, std::move(monitor->device_string),
                                 std::move(monitor->device_name), std::move(monitor->device_id)});
      }
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

MonitorCandidateLists collect_source_monitors(Displays& displays) {
  return source_monitor_lists(list_display_source_devices(displays));
}

DisplaySources gather_display_sources(Displays& displays) {
  DisplaySources sources;
  sources.paths = collect_display_paths(displays);
  sources.edid = collect_monitor_edid(displays);
  sources.source_lists = collect_source_monitors(displays);
  // This has to follow collect_monitor_edid, because the name lists are built from its records;
  // run earlier, it would see an empty map.
  sources.name_lists = collect_named_monitors(sources.edid);
  return sources;
}

std::vector<DisplayPath> adapter_paths(const DisplaySources& sources, std::uint64_t adapter_luid) {
  std::vector<DisplayPath> paths;
  for (const DisplayPath& path : sources.paths) {
    if (path.adapter_luid == adapter_luid) paths.push_back(path);
  }
  return paths;
}

// Matching takes candidates out of the lists in `sources`, so the order in which adapters are
// handled matters, and a second call for the same adapter may give other records.
std::vector<DisplayInformation> adapter_display_list(DisplaySources& sources,
                                                     std::uint64_t adapter_luid) {
  const std::vector<DisplayPath> paths = adapter_paths(sources, adapter_luid);
  std::vector<DisplayInformation> displays =
      adapter_displays(paths, sources.source_lists, sources.name_lists, sources.edid);
  // The stable form matters: displays A, B (primary), C become B, A, C, with A still ahead of C.
  std::stable_partition(displays.begin(), displays.end(),
                        [](const DisplayInformation& display) { return display.is_primary; });
  return displays;
}

}  // namespace pelmor::windows::display
