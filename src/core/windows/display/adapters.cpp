/*
 * Builds the list of hardware graphics adapters by joining several Windows sources on the adapter
 * LUID. enumerate_display_adapters first gathers display paths, driver properties and monitor
 * data, then walks the DXGI adapters and looks up what belongs to each. A failure in DXGI
 * enumeration or description ends the call with an error, while a gap in the driver data only
 * leaves fields empty or leads to a fallback. The helpers before it turn raw property bytes and
 * driver date strings into LUIDs and dates. check_tearing_support stands apart and creates its own
 * factory.
 */
#include "core/windows/display/adapters.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/base/civil_date.hpp"
#include "core/base/unicode.hpp"
#include "core/log/log.hpp"
#include "core/windows/display/collect.hpp"
#include "core/windows/display/matching.hpp"
#include "core/windows/display/names.hpp"
#include "core/windows/display/properties.hpp"

namespace pelmor::windows::display {
namespace {

constexpr std::string_view kAdaptersTarget = "pelmor::core::windows::display";
constexpr std::string_view kBasicRenderDriver = "Microsoft Basic Render Driver";
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01, and in one day.
constexpr std::uint64_t kFiletimeUnixEpoch = 116444736000000000ULL;
constexpr std::uint64_t kFiletimePerDay = 864000000000ULL;

bool is_text_type(std::uint32_t type) {
  return type == kDevicePropertyTypeString || type == kDevicePropertyTypeStringList;
}

// Needs at least eight bytes, which both callers check. The last byte is taken first, so 01 02
// followed by six zeros gives 0x0201, or 513.
std::uint64_t little_endian_u64(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[static_cast<std::size_t>(i)];
  return value;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string iso_date(std::int64_t year, unsigned month, unsigned day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(year), month, day);
  return text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `most` decimal digits from the front of `text`.
std::optional<std::int64_t> take_number(std::string_view& text, std::size_t most) {
  // `most` also keeps the value far from overflow. "123/4" read with a limit of 2 gives 12 and
  // leaves "3/4", so the caller's separator check then fails.
  std::size_t length = 0;
  while (length < text.size() && length < most && is_digit(text[length])) ++length;
  if (length == 0) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) value = value * 10 + (text[i] - '0');
  text.remove_prefix(length);
  return value;
}

bool take_char(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool valid_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

// The whole text as a calendar date of the two layouts the drivers write.
std::optional<std::string> parse_year_first(std::string_view text) {
  auto year = take_number(text, 9);
  if (!year || !take_char(text, '-')) return std::nullopt;
  auto month = take_number(text, 2);
  if (!month || !take_char(text, '-')) return std::nullopt;
  auto day = take_number(text, 2);
  if (!day || !text.empty() || !valid_date(*year, *month, *day)) return std::nullopt;
  return iso_date(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

// "6/21/2006" becomes "2006-06-21". "21/6/2006" is rejected, as there is no month 21, rather than
// read with the day first.
std::optional<std::string> parse_month_first(std::string_view text) {
  auto month = take_number(text, 2);
  if (!month || !take_char(text, '/')) return std::nullopt;
  auto day = take_number(text, 2);
  if (!day || !take_char(text, '/')) return std::nullopt;
  auto year = take_number(text, 9);
  if (!year || !text.empty() || !valid_date(*year, *month, *day)) return std::nullopt;
  return iso_date(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

}  // namespace

std::optional<std::uint64_t> adapter_luid_of(const DeviceProperty& property) {
  if (is_text_type(property.type)) {
    const std::optional<std::string> text = property_text(property.bytes);
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
      if (!is_digit(c)) return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Asks whether value * 10 + digit would still fit. At 1844674407370955161 a further 5 gives
      // exactly UINT64_MAX and passes; a 6 is refused before the multiplication can wrap.
      if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
    return value;
  }
  if (property.bytes.size() < 8) return std::nullopt;
  return little_endian_u64(property.bytes);
}

std::optional<std::string> driver_date_of(const DeviceProperty& property) {
  if (property.type == kDevicePropertyTypeFiletime) {
    if (property.bytes.size() < 8) return std::nullopt;
    const std::uint64_t ticks = little_endian_u64(property.bytes);
    // Dates before 1970 count as unknown, which also keeps the unsigned subtraction below from
    // wrapping.
    if (ticks == 0 || ticks < kFiletimeUnixEpoch) return std::nullopt;
    const auto days = static_cast<std::int64_t>((ticks - kFiletimeUnixEpoch) / kFiletimePerDay);
    // civil_from_days (H. Hinnant), the inverse of base::days_from_civil.
    const std::int64_t z = days + 719468;
    // The count runs from 1 March of year 0 in eras of 400 years, 146097 days each. Years that
    // start in March put the leap day last, so the month lengths need no leap case. 1970-01-01 has
    // days = 0, z = 719468, era 4 and doe 135080.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // For the same date yoe is 369 and doy 306, so mp is 10 and the day 1; mp counts from March,
    // which makes 10 January.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the March year before, hence the added one: 369 + 1600
    // + 1 = 1970.
    const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return iso_date(year, month, day);
  }
  if (is_text_type(property.type)) {
    const std::optional<std::string> text = property_text(property.bytes);
    if (!text) return std::nullopt;
    return normalize_driver_date(*text);
  }
  return std::nullopt;
}

// Tries the strict layouts first. Text that fits none comes back trimmed but otherwise unchanged,
// so a caller can't rely on the year-month-day form; only blank text gives nothing.
std::optional<std::string> normalize_driver_date(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto date = parse_year_first(trimmed)) return date;
  if (auto date = parse_month_first(trimmed)) return date;
  // Takes a date written without separators, with or without a time behind it: "20230517000000"
  // gives "2023-05-17".
  if (trimmed.size() >= 8 && std::all_of(trimmed.begin(), trimmed.begin() + 8, is_digit)) {
    return std::string(trimmed.substr(0, 4)) + "-" + std::string(trimmed.substr(4, 2)) + "-" +
           std::string(trimmed.substr(6, 2));
  }
  return std::string(trimmed);
}

// Four 16-bit fields, highest first: 0x001F0000000F0D5E reads "31.0.15.3422".
std::string driver_version_text(std::uint64_t version) {
  return std::to_string((version >> 48) & 0xFFFF) + "." + std::to_string((version >> 32) & 0xFFFF) +
         "." + std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

DriverMap collect_driver_map(Displays& displays) {
  DriverMap map;
  auto set = displays.present_devices(kDisplayAdapterDeviceClass);
  // An empty map is a usable answer: enumerate_display_adapters then leaves the date empty and
  // asks the adapter itself for the version.
  if (!set || !*set) {
    PELMOR_LOG_WARN(kAdaptersTarget, "Failed to enumerate display devices via SetupAPI");
    return map;
  }
  for (std::uint32_t index = 0; displays.has_device(**set, index); ++index) {
    const auto luid_property =
        read_device_property(displays, **set, index, kDevicePropertyAdapterLuid);
    if (!luid_property) continue;
    const std::optional<std::uint64_t> luid = adapter_luid_of(*luid_property);
    if (!luid) continue;
    DriverInfo info;
    info.version = read_device_text_property(displays, **set, index, kDevicePropertyDriverVersion);
    if (auto date = read_device_property(displays, **set, index, kDevicePropertyDriverDate)) {
      info.date = driver_date_of(*date);
    }
    // A device without version or date is still entered; if two devices report one LUID, the later
    // one replaces the earlier.
    map.insert_or_assign(*luid, std::move(info));
  }
  return map;
}

base::Result<std::vector<DisplayAdapterInfo>, WindowsError> enumerate_display_adapters(
    Displays& displays, GraphicsAdapters& graphics) {
  // The sources, in the order they are gathered before any adapter is looked at.
  DisplaySources sources;
  sources.paths = collect_display_paths(displays);
  const DriverMap drivers = collect_driver_map(displays);
  sources.edid = collect_monitor_edid(displays);
  sources.source_lists = collect_source_monitors(displays);
  // Must come after the EDID is collected, since this list is built from it.
  sources.name_lists = collect_named_monitors(sources.edid);

  auto factory = graphics.create_factory();
  if (!factory) return base::Unexpected(std::move(factory.error()));
  if (!*factory) return base::Unexpected(WindowsError());

  std::vector<std::unique_ptr<DxgiAdapter>> dxgi_adapters;
  for (std::uint32_t index = 0;; ++index) {
    auto adapter = (*factory)->adapter(index);
    if (!adapter) {
      // DXGI reports the end of the list as this error, and it is the loop's only regular exit.
      // Another error gives up the whole result instead of returning a partial list.
      if (adapter.error().code() == kDxgiErrorNotFound) break;
      return base::Unexpected(std::move(adapter.error()));
    }
    if (!*adapter) return base::Unexpected(WindowsError());
    dxgi_adapters.push_back(std::move(*adapter));
  }

  std::vector<DisplayAdapterInfo> result;
  for (const std::unique_ptr<DxgiAdapter>& adapter : dxgi_adapters) {
    auto description = adapter->description();
    if (!description) return base::Unexpected(std::move(description.error()));
    DisplayAdapterInfo info;
    info.name = description->description;
    if ((description->flags & kDxgiAdapterFlagSoftware) != 0 ||
        ascii_equal_ignoring_case(info.name, kBasicRenderDriver)) {
      PELMOR_LOG_DEBUG(kAdaptersTarget, "Skipping software-only DXGI adapter",
                       log::field("adapter", info.name));
      continue;
    }
    info.manufacturer = gpu_vendor_name(description->vendor_id, info.name);
    info.adapter_luid = description->adapter_luid;
    info.dedicated_video_memory_bytes = description->dedicated_video_memory;

    if (auto entry = drivers.find(info.adapter_luid); entry != drivers.end()) {
      info.driver_version = entry->second.version;
      info.driver_date = entry->second.date;
    }
    // This fallback fills in the version only and leaves the date as it is; a version of 0 counts
    // as unknown.
    if (!info.driver_version) {
      auto version = adapter->d3d11_user_mode_driver_version();
      if (version && *version != 0) info.driver_version = driver_version_text(*version);
    }

    const std::vector<DisplayPath> paths = adapter_paths(sources, info.adapter_luid);
    if (!paths.empty()) {
      // The primary monitor sits at the origin of the Windows desktop, so its path speaks for the
      // adapter; an adapter without it uses its first path.
      const auto at_origin = std::ranges::find_if(
          paths, [](const DisplayPath& path) { return path.position_x == 0 && path.position_y == 0; });
      const DisplayPath& mode = at_origin != paths.end() ? *at_origin : paths.front();
      std::optional<Resolution> resolution;
      if (mode.width && mode.height) resolution = Resolution{*mode.width, *mode.height};
      std::vector<std::uint32_t> rates =
          collect_refresh_rates(displays, mode.gdi_device_name, resolution);
      // If the first query yields no rates, ask again without a resolution; if that is empty too,
      // the path's own rate serves as both limits.
      if (rates.empty()) rates = collect_refresh_rates(displays, mode.gdi_device_name, std::nullopt);
      if (!rates.empty()) {
        // Takes the first as lowest and the last as highest, so the list must be in ascending
        // order.
        info.min_refresh_rate = rates.front();
        info.max_refresh_rate = rates.back();
      } else {
        info.min_refresh_rate = mode.refresh_hz;
        info.max_refresh_rate = mode.refresh_hz;
      }
      info.current_refresh_rate = mode.refresh_hz;
      info.current_horizontal_resolution = mode.width;
      info.current_vertical_resolution = mode.height;
    }
    // Outside the block above, so an adapter without a path is still asked for its displays.
    info.displays = adapter_display_list(sources, info.adapter_luid);
    if (info.manufacturer == "AMD") {
      info.gpu_architecture = amd_gpu_architecture(base::to_full_uppercase(info.name));
    }
    result.push_back(std::move(info));
  }
  return result;
}

bool check_tearing_support(GraphicsAdapters& graphics) {
  auto factory = graphics.create_factory();
  if (!factory || !*factory) {
    const WindowsError error = factory ? WindowsError() : factory.error();
    PELMOR_LOG_DEBUG(kAdaptersTarget, "Failed to create DXGI factory for tearing check",
                     log::field("error", error.display()));
    return false;
  }
  const auto allowed = (*factory)->present_allow_tearing();
  // The call can fail, or succeed without a value; both mean no tearing, as does a value of 0.
  if (!allowed || !*allowed) return false;
  return **allowed != 0;
}

}  // namespace pelmor::windows::display
