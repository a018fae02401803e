#include "core/windows/store_packages.hpp"

#include <cstdio>

namespace pelmor::windows {
namespace {

int store_packages_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string store_guid_text(const StoreGuid& guid) {
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
  return std::string(text, 36);
}

std::optional<StoreGuid> parse_store_guid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::uint8_t bytes[16] = {};
  std::size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    const int high = store_packages_hex_value(text[at]);
    const int low = store_packages_hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    at += 2;
  }
  StoreGuid guid;
  guid.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
  guid.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.data4[static_cast<std::size_t>(i)] = bytes[8 + i];
  return guid;
}

std::string_view store_catalog_event_name(StoreCatalogEvent event) {
  switch (event) {
    case StoreCatalogEvent::kInstalling:
      return "installing";
    case StoreCatalogEvent::kUpdating:
      return "updating";
    case StoreCatalogEvent::kUninstalling:
      return "uninstalling";
    case StoreCatalogEvent::kStatusChanged:
      return "status_changed";
  }
  return "unknown";
}

}  // namespace pelmor::windows
