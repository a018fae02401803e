#include "features/discord_rpc/types.hpp"

#include <array>

namespace pelmor::discord_rpc {
namespace {

constexpr std::array<std::string_view, 9> kPageVariants = {
    "Dashboard", "Optimizer",    "Cleaner", "Booster", "Uninstaller",
    "Configurator", "YourPC", "Settings", "Other"};

struct PageRow {
  std::string_view display_name;
  std::string_view activity_text;
  std::string_view image_key;
};

constexpr std::array<PageRow, 8> kPageRows = {{
    {"Dashboard", "Viewing dashboard", "home"},
    {"Optimizer", "Optimizing PC", "optimizer"},
    {"Cleaner", "Cleaning junk files", "cleaner"},
    {"Booster", "Boosting performance", "booster"},
    {"Uninstaller", "Uninstalling apps", "uninstaller"},
    {"Configurator", "Creating configurations", "configurator"},
    {"Your PC", "Monitoring system health", "yourpc"},
    {"Settings", "Configuring settings", "settings"},
}};

}  // namespace

std::string_view system_info_preset_name(SystemInfoPreset preset) {
  switch (preset) {
    case SystemInfoPreset::CpuUsage:
      return "CpuUsage";
    case SystemInfoPreset::RamUsage:
      return "RamUsage";
    case SystemInfoPreset::NetworkThroughput:
      return "NetworkThroughput";
    case SystemInfoPreset::DiskThroughput:
      return "DiskThroughput";
  }
  return "CpuUsage";
}

std::string preset_debug(const RpcPreset& preset) {
  if (const auto* metric = std::get_if<SystemInfoPreset>(&preset.value)) {
    return "SystemInfo(" + std::string(system_info_preset_name(*metric)) + ")";
  }
  return std::holds_alternative<RpcPreset::Default>(preset.value) ? "Default" : "PelmorScore";
}

std::string page_debug(const AppPage& page) {
  if (const auto* text = std::get_if<std::string>(&page.value)) {
    return "Other(" + json::to_text(*text).value_or("\"\"") + ")";
  }
  return std::string(kPageVariants[page.row()]);
}

std::string page_display_name(const AppPage& page) {
  if (page.row() >= kPageRows.size()) return "Other";
  return std::string(kPageRows[page.row()].display_name);
}

std::string page_activity_text(const AppPage& page) {
  if (page.row() >= kPageRows.size()) return "Using " + std::string(kWebHost);
  return std::string(kPageRows[page.row()].activity_text);
}

std::string page_image_key(const AppPage& page) {
  if (page.row() >= kPageRows.size()) return "pelmor";
  return std::string(kPageRows[page.row()].image_key);
}

}  // namespace pelmor::discord_rpc
