#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelmor::windows::display {

// The maker and product code named by a monitor device identifier such as
// DISPLAY\DELA0B5\5&1A2B&0&UID4352: the product code is its second piece, upper-cased, and the
// maker comes from that piece's three-letter Plug and Play manufacturer code.
struct MonitorMaker {
  std::string manufacturer = "Unknown";  // "Unknown" when the code is not one we know
  std::string product_code;              // empty when the identifier names none

  bool operator==(const MonitorMaker&) const = default;
};

MonitorMaker monitor_maker_from_device_id(std::string_view device_id);

// The maker of a graphics adapter: by its PCI vendor identifier, else by words of its name.
std::string gpu_vendor_name(std::uint32_t vendor_id, std::string_view adapter_name);

// The architecture label of an AMD adapter, from its upper-cased name; none when no family
// text is found. The families are tried from the newest down and a plain substring test
// decides, so a short text of a newer family wins over a longer one of an older family.
std::optional<std::string> amd_gpu_architecture(std::string_view upper_name);

}  // namespace pelmor::windows::display
