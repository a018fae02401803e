/*
 * Turns hardware identifiers and adapter names into readable labels: a monitor's maker, a graphics
 * vendor and an AMD architecture. The three lookups are independent and keep no state beyond
 * constant tables. Their text comparisons expect upper case; the monitor and vendor lookups
 * convert their input themselves, while amd_gpu_architecture relies on its caller for that.
 */
#include "core/windows/display/names.hpp"

#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "core/base/unicode.hpp"

namespace pelmor::windows::display {
namespace {

// Plug and Play manufacturer codes of the monitors we name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kMonitorMakers{{
    {"ACI", "Asus"},
    {"ACR", "Acer"},
    {"AOC", "AOC"},
    {"AUO", "AU Optronics"},
    {"BNQ", "BenQ"},
    {"DEL", "Dell"},
    {"GSM", "LG Electronics"},
    {"HPN", "HP"},
    {"HWP", "HP"},
    {"IVM", "Iiyama"},
    {"LEN", "Lenovo"},
    {"LGD", "LG Display"},
    {"MSI", "MSI"},
    {"NEC", "NEC"},
    {"PHL", "Philips"},
    {"SAM", "Samsung"},
    {"SAN", "Samsung"},
    {"SEC", "Samsung"},
    {"SNY", "Sony"},
    {"VSC", "ViewSonic"},
}};

struct ArchitectureGroup {
  std::vector<std::string_view> texts;
  std::string_view label;
};

// In the order they are tried.
const std::vector<ArchitectureGroup>& amd_architecture_groups() {
  // Built once, on the first call; the views point at string literals, so they stay valid for the
  // whole run. RX 7900 XTX contains no text of the first group and gets RDNA 3 from the second.
  static const std::vector<ArchitectureGroup> groups{
      {{"RX 9000", "RX 8000", "RX 7000", "9070", "9060", "9050", "9000", "8000", "7000"},
       "RDNA 4"},
      {{"RX 7900", "RX 7800", "RX 7700", "RX 7600", "7900", "7800", "7700", "7600"}, "RDNA 3"},
      {{"RX 6900", "RX 6800", "RX 6700", "RX 6600", "RX 6500", "RX 6400", "RX 6300", "RX 6000",
        "6900", "6800", "6700", "6600", "6500", "6400", "6300", "6000"},
       "RDNA 2"},
      {{"RX 5900", "RX 5800", "RX 5700", "RX 5600", "RX 5500", "RX 5300", "RX 5000", "5900",
        "5800", "5700", "5600", "5500", "5300", "5000"},
       "RDNA 1"},
      {{"RX VEGA", "RADEON RX VEGA", "VEGA"}, "GCN 5"},
      {{"RX 500", "RX 400", "RX 500 SERIES", "RX 400 SERIES", "POLARIS", "500", "400"}, "GCN 4"},
      {{"RX 300", "RX 200", "300", "200"}, "GCN 3"},
      {{"R9 300", "R7 200", "R9", "R7"}, "GCN 2"},
      {{"HD 7000", "HD 8000", "7000", "8000"}, "GCN 1"},
      {{"HD 6000", "HD 5000", "6000", "5000"}, "TeraScale 3"},
      {{"HD 4000", "HD 3000", "4000", "3000"}, "TeraScale 2"},
  };
  return groups;
}

}  // namespace

MonitorMaker monitor_maker_from_device_id(std::string_view device_id) {
  MonitorMaker result;
  if (device_id.empty()) return result;
  const std::string upper = base::to_simple_uppercase(device_id);
  const std::string_view text(upper);
  const std::size_t first = text.find('\\');
  if (first == std::string_view::npos) return result;
  std::string_view second = text.substr(first + 1);
  // Without a further backslash, find gives npos and the whole rest is the piece. An interface
  // path that starts with two backslashes yields an empty piece here, so it must be normalised
  // first to name a maker.
  second = second.substr(0, second.find('\\'));
  if (second.size() < 3) return result;
  // Set before the table is searched, so a code missing from it still gives its product code, with
  // the maker left at "Unknown".
  result.product_code = std::string(second);
  const std::string_view code = second.substr(0, 3);
  for (const auto& [known, maker] : kMonitorMakers) {
    if (known == code) {
      result.manufacturer = std::string(maker);
      break;
    }
  }
  return result;
}

std::string gpu_vendor_name(std::uint32_t vendor_id, std::string_view adapter_name) {
  switch (vendor_id) {
    case 0x10DE: return "NVIDIA";
    case 0x1002:
    case 0x1022: return "AMD";
    case 0x8086: return "Intel";
    case 0x1414: return "Microsoft";
    default: break;
  }
  // Reached only for vendor identifiers not listed above. The tests run in order, so a name
  // holding both AMD and INTEL gives AMD.
  const std::string upper = base::to_simple_uppercase(adapter_name);
  const auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };
  if (has("NVIDIA")) return "NVIDIA";
  if (has("AMD") || has("RADEON")) return "AMD";
  if (has("INTEL")) return "Intel";
  return "Unknown";
}

std::optional<std::string> amd_gpu_architecture(std::string_view upper_name) {
  for (const ArchitectureGroup& group : amd_architecture_groups()) {
    for (std::string_view text : group.texts) {
      if (upper_name.find(text) != std::string_view::npos) return std::string(group.label);
    }
  }
  return std::nullopt;
}

}  // namespace pelmor::windows::display
