#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/json/json.hpp"

// The records of the Discord presence that the settings file and the front end exchange.
namespace pelmor::discord_rpc {

// The product's web site (a build setting) and the Discord application whose assets the
// presence shows.
inline constexpr std::string_view kWebHost = PELMOR_DISCORD_WEB_HOST;
inline constexpr std::string_view kDiscordApplicationId = PELMOR_DISCORD_APPLICATION_ID;

enum class SystemInfoPreset { CpuUsage, RamUsage, NetworkThroughput, DiskThroughput };

inline auto json_enum(std::type_identity<SystemInfoPreset>) {
  using enum SystemInfoPreset;
  return json::string_enum<SystemInfoPreset>(
             "SystemInfoPreset",
             {{CpuUsage, "CpuUsage", " CPU usage and frequency"},
              {RamUsage, "RamUsage", " RAM usage statistics"},
              {NetworkThroughput, "NetworkThroughput", " Network upload/download throughput"},
              {DiskThroughput, "DiskThroughput", " Disk read/write throughput"}})
      .doc(" System information metrics that can be displayed in Discord Rich Presence");
}

std::string_view system_info_preset_name(SystemInfoPreset preset);

struct RpcPreset {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct PelmorScore {
    friend bool operator==(const PelmorScore&, const PelmorScore&) = default;
  };
  std::variant<Default, SystemInfoPreset, PelmorScore> value;

  friend bool operator==(const RpcPreset&, const RpcPreset&) = default;

  static RpcPreset default_preset() { return {Default{}}; }
  static RpcPreset system_info(SystemInfoPreset metric) { return {metric}; }
  static RpcPreset pelmor_score() { return {PelmorScore{}}; }

  static auto json_enum() {
    return json::tagged_enum(
               "RpcPreset", &RpcPreset::value, json::externally_tagged(),
               json::unit_variant("Default").doc(" Default application presence"),
               json::newtype_variant("SystemInfo").doc(" System information display"),
               json::unit_variant("PelmorScore").doc(" " PELMOR_DISCORD_WEB_HOST " score display"))
        .doc(" Rich Presence display presets");
  }
};

// The page of the application the user is looking at; `Other` carries any text.
struct AppPage {
  template <std::size_t Row>
  struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
  };
  std::variant<Unit<0>, Unit<1>, Unit<2>, Unit<3>, Unit<4>, Unit<5>, Unit<6>, Unit<7>,
               std::string>
      value;

  friend bool operator==(const AppPage&, const AppPage&) = default;

  static constexpr std::size_t kOtherRow = 8;
  // The page of row 0 to 7 of the page table (Dashboard ... Settings).
  template <std::size_t Row>
  static AppPage unit() {
    return {decltype(value)(std::in_place_index<Row>)};
  }
  static AppPage dashboard() { return unit<0>(); }
  static AppPage other(std::string text) {
    return {decltype(value)(std::in_place_index<kOtherRow>, std::move(text))};
  }
  std::size_t row() const { return value.index(); }

  static auto json_enum() {
    return json::tagged_enum(
               "AppPage", &AppPage::value, json::externally_tagged(),
               json::unit_variant("Dashboard").doc(" Main dashboard view"),
               json::unit_variant("Optimizer").doc(" PC optimization page"),
               json::unit_variant("Cleaner").doc(" System cleaner page"),
               json::unit_variant("Booster").doc(" Performance booster page"),
               json::unit_variant("Uninstaller").doc(" App uninstaller page"),
               json::unit_variant("Configurator").doc(" System configurator page"),
               json::unit_variant("YourPC").doc(" System monitoring page"),
               json::unit_variant("Settings").doc(" Application settings page"),
               json::newtype_variant("Other").doc(" Any other unspecified page"))
        .doc(" Represents different pages in the application for Discord Rich Presence");
  }
};

struct DiscordRpcSettings {
  bool enabled = false;
  RpcPreset current_preset = RpcPreset::default_preset();
  bool show_buttons = true;
  bool show_plan_text = true;
  SystemInfoPreset current_system_info_metric = SystemInfoPreset::CpuUsage;

  friend bool operator==(const DiscordRpcSettings&, const DiscordRpcSettings&) = default;

  static auto json_record() {
    using R = DiscordRpcSettings;
    return json::record("DiscordRpcSettings", json::required("enabled", &R::enabled),
                        json::required("current_preset", &R::current_preset),
                        json::required("show_buttons", &R::show_buttons),
                        json::required("show_plan_text", &R::show_plan_text),
                        json::required("current_system_info_metric",
                                       &R::current_system_info_metric));
  }
};

// The debug forms of the log lines: "Default", "SystemInfo(RamUsage)", "Other(\"profile\")".
std::string preset_debug(const RpcPreset& preset);
std::string page_debug(const AppPage& page);

// The three texts of the page's row of the page table; every `Other` uses row 8.
std::string page_display_name(const AppPage& page);
std::string page_activity_text(const AppPage& page);
std::string page_image_key(const AppPage& page);

}  // namespace pelmor::discord_rpc
