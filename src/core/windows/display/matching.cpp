/*
 * Pairs display paths with monitor candidates and turns each path into a display record. Two pools
 * feed the matching: source_monitor_lists builds one from the display devices list,
 * collect_named_monitors the other from the EDID records. adapter_displays tries the source pool
 * first, then the name pool through match_monitor_by_name, and passes the result to
 * build_display_information, which fills gaps in the path's own data. The pools are passed by
 * reference and shrink as candidates are taken, so the order of paths, and of calls sharing the
 * pools, affects which monitor a path gets.
 */
#include "core/windows/display/matching.hpp"

#include <set>
#include <utility>

#include "core/base/unicode.hpp"
#include "core/windows/display/names.hpp"

namespace pelmor::windows::display {
namespace {

// The list must not be empty, since front() on an empty deque is undefined; callers check first. A
// list emptied here stays in the map under its key, which lets match_monitor_by_name tell a
// used-up name from an unknown one.
MonitorCandidate take_first(std::deque<MonitorCandidate>& list) {
  MonitorCandidate candidate = std::move(list.front());
  list.pop_front();
  return candidate;
}

bool has_text(std::string_view text) { return !base::trim_white_space(text).empty(); }

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

MonitorCandidateLists source_monitor_lists(std::span<const DisplaySourceDevice> sources) {
  MonitorCandidateLists lists;
  for (const DisplaySourceDevice& source : sources) {
    if ((source.state_flags & kDisplayDeviceAttachedToDesktop) == 0) continue;
    if (source.device_name.empty()) continue;
    for (const DisplayMonitorDevice& monitor : source.monitors) {
      if ((monitor.state_flags & kDisplayDeviceActive) == 0) continue;
      if (monitor.device_string.empty() && monitor.device_name.empty() &&
          monitor.device_id.empty()) {
        continue;
      }
      // \\.\DISPLAY1\Monitor0 is listed under \\.\DISPLAY1.
      const std::size_t last = monitor.device_name.rfind('\\');
      std::string key =
          last == std::string::npos ? monitor.device_name : monitor.device_name.substr(0, last);
      // The identifier is listed as a device interface path (\\?\DISPLAY#DELA0B5#...), which
      // names its maker only once it is in the normalised form.
      MonitorMaker maker =
          monitor_maker_from_device_id(normalize_monitor_device_id(monitor.device_id));
      // The name may be copied from key, so the candidate has to be built before key is moved into
      // the map below. device_id is kept as listed, not normalised.
      MonitorCandidate candidate{monitor.device_string.empty() ? key : monitor.device_string,
                                 std::move(maker.manufacturer), std::move(maker.product_code),
                                 monitor.device_id};
      lists[std::move(key)].push_back(std::move(candidate));
    }
  }
  return lists;
}

MonitorCandidateLists collect_named_monitors(const MonitorEdidMap& edid) {
  MonitorCandidateLists lists;
  for (const auto& [device_id, info] : edid) {
    std::string key = normalize_monitor_name(info.friendly_name);
    if (key.empty()) continue;
    lists[std::move(key)].push_back(
        MonitorCandidate{info.friendly_name, info.manufacturer, info.product_code, device_id});
  }
  return lists;
}

std::string normalize_monitor_name(std::string_view name) {
  // Every byte that is not an ASCII letter or digit (so also each byte of a non-ASCII
  // character) separates words.
  std::string out;
  bool pending_space = false;
  for (char c : name) {
    if (!is_ascii_letter_or_digit(c)) {
      // Separators before the first word leave no space, and a run such as " (" collapses into
      // one. A closing ")" only sets the flag, and as no letter follows, the result does not end
      // in a blank.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

std::optional<MonitorCandidate> match_monitor_by_name(MonitorCandidateLists& named,
                                                      std::string_view monitor_name) {
  const std::string wanted = normalize_monitor_name(monitor_name);
  // An empty name has to stop here: the substring test below finds an empty text in every key and
  // would hand out an unrelated candidate.
  if (wanted.empty() || named.empty()) return std::nullopt;
  if (auto exact = named.find(wanted); exact != named.end() && !exact->second.empty()) {
    return take_first(exact->second);
  }
  auto similar = named.begin();
  for (; similar != named.end(); ++similar) {
    const std::string& key = similar->first;
    // With U2720Q as a key, the wanted DELL U2720Q fits because it contains the key. The scan
    // stops at the first fitting key even when its list is used up.
    if (key.find(wanted) != std::string::npos || wanted.find(key) != std::string::npos) break;
  }
  if (similar == named.end()) return std::nullopt;
  if (!similar->second.empty()) return take_first(similar->second);
  // The monitor is of a kind we know but its candidates are taken: any candidate left is a
  // better guess than none.
  for (auto& [key, list] : named) {
    if (!list.empty()) return take_first(list);
  }
  return std::nullopt;
}

DisplayInformation build_display_information(const DisplayPath& path, const MonitorEdidMap& edid,
                                             const std::optional<MonitorCandidate>& candidate) {
  DisplayInformation out;
  const std::string norm = normalize_monitor_device_id(path.device_path);
  if (!norm.empty()) {
    MonitorMaker maker = monitor_maker_from_device_id(norm);
    out.manufacturer = std::move(maker.manufacturer);
    out.product_code = std::move(maker.product_code);
  }
  if (has_text(path.friendly_name)) {
    out.name = path.friendly_name;
  } else if (has_text(path.gdi_device_name)) {
    out.name = path.gdi_device_name;
  } else {
    out.name = "Unknown";
  }
  out.device_id = norm.empty() ? path.gdi_device_name : norm;
  out.is_primary = path.position_x == 0 && path.position_y == 0;
  out.dynamic_refresh_rate_enabled = path.boost_refresh_rate;

  if (candidate) {
    // "Unknown" and the GDI device name are placeholders set above, so only they give way to the
    // candidate's name; a real friendly name stays.
    if (out.name == "Unknown" || out.name == path.gdi_device_name) out.name = candidate->name;
    if (out.manufacturer == "Unknown") out.manufacturer = candidate->manufacturer;
    if (out.product_code.empty()) out.product_code = candidate->product_code;
    if (out.device_id.empty() || out.device_id == path.gdi_device_name || out.device_id == norm) {
      // The identifier is taken as the candidate stores it: an interface path from the source
      // pool, an EDID map key from the name pool.
      out.device_id = candidate->device_id;
    }
  }

  // The EDID record is looked up by the path's own monitor when it names one.
  std::string edid_key = norm;
  if (edid_key.empty() && candidate) edid_key = normalize_monitor_device_id(candidate->device_id);
  if (auto entry = edid.find(edid_key); entry != edid.end()) {
    const MonitorEdidInfo& info = entry->second;
    out.manufacture_year = info.manufacture_year;
    // One limit alone counts as no range: all three VRR fields keep their defaults.
    if (info.vrr_min_hz && info.vrr_max_hz) {
      out.vrr_supported = true;
      out.vrr_min_hz = info.vrr_min_hz;
      out.vrr_max_hz = info.vrr_max_hz;
    }
  }
  return out;
}

std::vector<DisplayInformation> adapter_displays(std::span<const DisplayPath> paths,
                                                 MonitorCandidateLists& source_lists,
                                                 MonitorCandidateLists& name_lists,
                                                 const MonitorEdidMap& edid) {
  std::vector<DisplayInformation> displays;
  std::set<std::string> seen;
  for (const DisplayPath& path : paths) {
    std::optional<MonitorCandidate> candidate;
    if (auto listed = source_lists.find(path.gdi_device_name);
        listed != source_lists.end() && !listed->second.empty()) {
      candidate = take_first(listed->second);
    } else {
      candidate = match_monitor_by_name(name_lists, path.friendly_name);
    }
    DisplayInformation display = build_display_information(path, edid, candidate);
    // insert copies the identifier, so display can still be moved afterwards. The first path with
    // an identifier wins; a later one is dropped, but the candidate it took stays taken.
    if (!seen.insert(display.device_id).second) continue;
    displays.push_back(std::move(display));
  }
  return displays;
}

}  // namespace pelmor::windows::display
