#pragma once

// The display module's reads of the machine, all through the displays facility: the active
// display paths, the refresh rates a source device offers, the SetupAPI property readers, the
// EDID records of the monitor class, the monitors the display devices list shows, and the display
// records of one adapter. None of them fails its caller: what cannot be read is left out, with a
// log event (target pelmor::core::windows::display) where the reason matters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/display/display_information.hpp"
#include "core/windows/display/matching.hpp"
#include "core/windows/display/paths.hpp"
#include "core/windows/displays.hpp"

namespace pelmor::windows::display {

// One display-configuration query: the buffer sizes for `flags`, then the query into buffers of
// that size. Nothing when either call fails (87 is a debug event, anything else a warning); no
// paths gives two empty lists without the query.
std::optional<DisplayConfig> query_display_config(Displays& displays, std::uint32_t flags);

// A path with its mode indexes in the plain form: a path in the virtual-mode form (path flag
// kPathSupportVirtualMode) keeps the source and target mode index of its high halves, 0xFFFF
// becoming kNoModeIndex.
DisplayConfigPath plain_mode_indexes(const DisplayConfigPath& path);

// The active display paths in query order, asked with kPathQueryFlags and, when that gives
// nothing, once more with kPathQueryFallbackFlags; empty when both give nothing.
std::vector<DisplayPath> collect_display_paths(Displays& displays);

// The distinct refresh rates, ascending, of the modes the source device offers (see the rule of
// the same name in paths.hpp).
std::vector<std::uint32_t> collect_refresh_rates(Displays& displays, std::string_view device_name,
                                                 std::optional<Resolution> resolution);

// The device's property, sized by the system; nothing when it is missing or has no bytes.
std::optional<DeviceProperty> read_device_property(Displays& displays, DeviceInfoSet& set,
                                                   std::uint32_t index,
                                                   const DevicePropertyKey& key);
// The text of a string or string-list property (property_text); nothing for other types.
std::optional<std::string> read_device_text_property(Displays& displays, DeviceInfoSet& set,
                                                     std::uint32_t index,
                                                     const DevicePropertyKey& key);

// The instance identifier of a device. The first call gets room for 256 units; while the call
// asks for more, it gets what it asked for, up to kMaxInstanceIdUnits and kInstanceIdAttempts
// calls in all. Nothing when the call names no size, or asks past the bound.
inline constexpr std::uint32_t kMaxInstanceIdUnits = 4096;
inline constexpr std::uint32_t kInstanceIdAttempts = 8;
std::optional<std::string> read_device_instance_id(Displays& displays, DeviceInfoSet& set,
                                                   std::uint32_t index);

// The EDID records of the present monitors, by normalised instance identifier; a later device of
// one identifier replaces the earlier. A monitor without an identifier or a non-empty "EDID"
// value of its hardware key is left out.
MonitorEdidMap collect_monitor_edid(Displays& displays);

// The source devices of the display devices list with their monitors, as device interface
// names; the monitors are read only under source devices attached to the desktop.
std::vector<DisplaySourceDevice> list_display_source_devices(Displays& displays);
// Their candidate lists (source_monitor_lists).
MonitorCandidateLists collect_source_monitors(Displays& displays);

// What one enumeration of the displays gathers, in this order, before any adapter is looked at.
// The candidate lists are used up by the adapters of the enumeration in turn.
struct DisplaySources {
  std::vector<DisplayPath> paths;
  MonitorEdidMap edid;
  MonitorCandidateLists source_lists;
  MonitorCandidateLists name_lists;
};
DisplaySources gather_display_sources(Displays& displays);

// The paths of one adapter, in path order.
std::vector<DisplayPath> adapter_paths(const DisplaySources& sources, std::uint64_t adapter_luid);

// The display records of one adapter: adapter_displays over its paths, then the primary displays
// ahead of the others, the order being otherwise kept.
std::vector<DisplayInformation> adapter_display_list(DisplaySources& sources,
                                                     std::uint64_t adapter_luid);

}  // namespace pelmor::windows::display
