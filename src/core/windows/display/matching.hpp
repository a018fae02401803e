#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/display/display_information.hpp"
#include "core/windows/display/edid.hpp"
#include "core/windows/display/paths.hpp"

namespace pelmor::windows::display {

// The EDID records of one enumeration, by normalised monitor device identifier. Ordered by
// key, so that whatever is built by walking it comes out the same on every run.
using MonitorEdidMap = std::map<std::string, MonitorEdidInfo>;

// A monitor that a display path may be matched with.
struct MonitorCandidate {
  std::string name;
  std::string manufacturer = "Unknown";
  std::string product_code;
  std::string device_id;

  bool operator==(const MonitorCandidate&) const = default;
};

// Candidates by key (a source device name, or a normalised monitor name), each list in the
// order the candidates were found. A candidate taken by one path is gone for every later path
// of the enumeration. The map is ordered by key: where matching falls back to "the first
// entry that fits", one machine always gets the same answer.
using MonitorCandidateLists = std::map<std::string, std::deque<MonitorCandidate>>;

// Flags of the display devices list.
inline constexpr std::uint32_t kDisplayDeviceAttachedToDesktop = 0x1;
inline constexpr std::uint32_t kDisplayDeviceActive = 0x1;

// A monitor that the display devices list shows under a source device.
struct DisplayMonitorDevice {
  std::uint32_t state_flags = 0;
  std::string device_string;  // the monitor's description
  std::string device_name;    // such as \\.\DISPLAY1\Monitor0
  std::string device_id;      // its device interface path
};

// A source device of the display devices list, with the monitors listed under it.
struct DisplaySourceDevice {
  std::uint32_t state_flags = 0;
  std::string device_name;  // such as \\.\DISPLAY1
  std::vector<DisplayMonitorDevice> monitors;
};

// The active monitors of the source devices attached to the desktop, by source device: the
// key is the monitor's device name up to its last "\". A monitor without a description is
// named after that key; its maker comes from its device identifier.
MonitorCandidateLists source_monitor_lists(std::span<const DisplaySourceDevice> sources);

// The EDID records with a friendly name, by normalised friendly name; the device identifier is
// the record's key.
MonitorCandidateLists collect_named_monitors(const MonitorEdidMap& edid);

// A monitor name reduced to upper-case ASCII letters and digits, one space between words:
// Generic PnP Monitor (HDMI) becomes GENERIC PNP MONITOR HDMI.
std::string normalize_monitor_name(std::string_view name);

// Takes a candidate for a monitor name from the name lists: the first of the list named
// exactly so, else the first of the first list whose name contains the name or is contained
// in it, and when that list is used up, the first candidate left in any list.
std::optional<MonitorCandidate> match_monitor_by_name(MonitorCandidateLists& named,
                                                      std::string_view monitor_name);

// The display record of a path, completed from its candidate (when matched) and from the EDID
// record of its monitor.
DisplayInformation build_display_information(const DisplayPath& path, const MonitorEdidMap& edid,
                                             const std::optional<MonitorCandidate>& candidate);

// The display records of one adapter's paths, in path order, one per device identifier. Each
// path takes a candidate of its source device when one is left, else one by its monitor name.
std::vector<DisplayInformation> adapter_displays(std::span<const DisplayPath> paths,
                                                 MonitorCandidateLists& source_lists,
                                                 MonitorCandidateLists& name_lists,
                                                 const MonitorEdidMap& edid);

}  // namespace pelmor::windows::display
