#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/clock.hpp"
#include "core/error.hpp"
#include "context/presence_sources.hpp"
#include "core/metric_snapshot.hpp"
#include "features/discord_rpc/service.hpp"

// The texts of the presets and the SET_ACTIVITY arguments built from them.
namespace pelmor::discord_rpc {

struct PresetContent {
  std::string state;
  std::string details;
  std::string image_key;
  std::string image_text;
  friend bool operator==(const PresetContent&, const PresetContent&) = default;
};

struct PresenceActivityInput {
  std::string state;
  std::string details;
  std::string logo_text;
  std::string image_key;
  std::string image_text;
  std::uint64_t start_timestamp = 0;
  bool logo_large = true;
  bool show_buttons = true;
};

struct PresenceButton {
  std::string label;
  std::string url;
  friend bool operator==(const PresenceButton&, const PresenceButton&) = default;
};

// The arguments of Discord's SET_ACTIVITY: this process's id and the activity.
struct SetActivityArgs {
  std::uint32_t pid = 0;
  std::string state;
  std::string details;
  std::uint64_t start = 0;
  std::string large_image;
  std::string large_text;
  std::string small_image;
  std::string small_text;
  std::vector<PresenceButton> buttons;
  friend bool operator==(const SetActivityArgs&, const SetActivityArgs&) = default;

  // {"pid":..,"activity":{"state","details","timestamps":{"start"},"assets":{..},"buttons"}};
  // no "buttons" when there are none.
  std::string to_json_text() const;
};

inline constexpr std::string_view kLogoImage = "pelmor";

SetActivityArgs build_presence_activity(const PresenceActivityInput& input, std::uint32_t pid);

std::string_view metric_image_key(SystemInfoPreset metric);
std::string_view metric_image_text(SystemInfoPreset metric);
SystemInfoPreset next_system_info_metric(SystemInfoPreset metric);

// " (stale)", " (unavailable)", " (error)", or nothing for a fresh reading.
std::string_view metric_status_suffix(core::MetricStatus status);
// The metric lines of a snapshot, suffix included.
std::string cpu_metric_line(const core::MetricSnapshot<context::PresenceCpuReading>& snapshot);
std::string memory_metric_line(
    const core::MetricSnapshot<context::PresenceMemoryReading>& snapshot);
std::string network_metric_line(
    const core::MetricSnapshot<context::PresenceNetworkReading>& snapshot);
std::string storage_metric_line(
    const core::MetricSnapshot<context::PresenceStorageReading>& snapshot);

// Moves the metric on by one when 60 seconds have passed since the last rotation.
void rotate_system_info_metric(DiscordRpcService& service, base::MonoTime now);
// Rotates, reads the current metric and returns its texts; the reading's failure as Operation.
asio::awaitable<base::Result<PresetContent, core::AppError>> render_system_info_preset(
    DiscordRpcService& service, const commands::AppHandle& app, base::MonoTime now);

}  // namespace pelmor::discord_rpc
