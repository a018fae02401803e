#include "features/discord_rpc/presets.hpp"

#include <nlohmann/json.hpp>

#include "core/log/format.hpp"
#include "core/log/log.hpp"

namespace pelmor::discord_rpc {
namespace {

constexpr std::string_view kPresetsTarget = "pelmor::features::discord_rpc::presets";
constexpr std::string_view kMonitoringDetails = "Monitoring system resources";

std::string presets_one_decimal(double value) { return fmt::format("{:.1f}", value); }

template <class T, class Line>
std::string presets_metric_line(const core::MetricSnapshot<T>& snapshot, std::string_view none,
                                Line line) {
  std::string text = snapshot.data ? line(*snapshot.data) : std::string(none);
  text += metric_status_suffix(snapshot.status);
  return text;
}

// The reading of one metric: its line, or the failure logged and returned.
template <class T>
asio::awaitable<base::Result<std::string, core::AppError>> presets_read_line(
    context::PresenceReading<T> reading, std::string_view log_message, std::string_view prefix,
    std::string (*line)(const core::MetricSnapshot<T>&)) {
  auto snapshot = co_await std::move(reading);
  if (!snapshot) {
    PELMOR_LOG_ERROR(kPresetsTarget, "{}", log_message, log::field("error", snapshot.error()));
    co_return base::Unexpected(core::AppError::operation(std::string(prefix) + snapshot.error()));
  }
  co_return line(*snapshot);
}

// The live metrics when they registered their readings; otherwise every reading fails as an
// unregistered runtime does.
class MissingMetricReadings final : public context::PresenceMetricReadings {
 public:
  context::PresenceReading<context::PresenceCpuReading> cpu(commands::AppHandle) override {
    co_return base::Unexpected(std::string(kMissing));
  }
  context::PresenceReading<context::PresenceMemoryReading> memory(commands::AppHandle) override {
    co_return base::Unexpected(std::string(kMissing));
  }
  context::PresenceReading<context::PresenceNetworkReading> network(
      commands::AppHandle) override {
    co_return base::Unexpected(std::string(kMissing));
  }
  context::PresenceReading<context::PresenceStorageReading> storage(
      commands::AppHandle) override {
    co_return base::Unexpected(std::string(kMissing));
  }

 private:
  static constexpr std::string_view kMissing = "Metrics runtime not managed";
};

}  // namespace

std::string SetActivityArgs::to_json_text() const {
  nlohmann::ordered_json activity;
  activity["state"] = state;
  activity["details"] = details;
  activity["timestamps"] = {{"start", start}};
  activity["assets"] = {{"large_image", large_image},
                        {"large_text", large_text},
                        {"small_image", small_image},
                        {"small_text", small_text}};
  if (!buttons.empty()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const PresenceButton& button : buttons) {
      list.push_back({{"label", button.label}, {"url", button.url}});
    }
    activity["buttons"] = std::move(list);
  }
  nlohmann::ordered_json args;
  args["pid"] = pid;
  args["activity"] = std::move(activity);
  return args.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

SetActivityArgs build_presence_activity(const PresenceActivityInput& input, std::uint32_t pid) {
  SetActivityArgs args;
  args.pid = pid;
  args.state = input.state;
  args.details = input.details;
  args.start = input.start_timestamp;
  if (input.logo_large) {
    args.large_image = std::string(kLogoImage);
    args.large_text = input.logo_text;
    args.small_image = input.image_key;
    args.small_text = input.image_text;
  } else {
    args.large_image = input.image_key;
    args.large_text = input.image_text;
    args.small_image = std::string(kLogoImage);
    args.small_text = input.logo_text;
  }
  if (input.show_buttons) {
    const std::string site = "https://" + std::string(kWebHost);
    args.buttons.push_back({"Visit " + std::string(kWebHost), site});
    args.buttons.push_back({"Get Pro", site + "/pre-order"});
  }
  return args;
}

std::string_view metric_image_key(SystemInfoPreset metric) {
  switch (metric) {
    case SystemInfoPreset::CpuUsage:
      return "cpu";
    case SystemInfoPreset::RamUsage:
      return "ram";
    case SystemInfoPreset::NetworkThroughput:
      return "network";
    case SystemInfoPreset::DiskThroughput:
      return "storage";
  }
  return "cpu";
}

std::string_view metric_image_text(SystemInfoPreset metric) {
  switch (metric) {
    case SystemInfoPreset::CpuUsage:
      return "CPU";
    case SystemInfoPreset::RamUsage:
      return "RAM";
    case SystemInfoPreset::NetworkThroughput:
      return "Network";
    case SystemInfoPreset::DiskThroughput:
      return "Storage";
  }
  return "CPU";
}

SystemInfoPreset next_system_info_metric(SystemInfoPreset metric) {
  switch (metric) {
    case SystemInfoPreset::CpuUsage:
      return SystemInfoPreset::RamUsage;
    case SystemInfoPreset::RamUsage:
      return SystemInfoPreset::NetworkThroughput;
    case SystemInfoPreset::NetworkThroughput:
      return SystemInfoPreset::DiskThroughput;
    case SystemInfoPreset::DiskThroughput:
      return SystemInfoPreset::CpuUsage;
  }
  return SystemInfoPreset::CpuUsage;
}

std::string_view metric_status_suffix(core::MetricStatus status) {
  switch (status) {
    case core::MetricStatus::kFresh:
      return "";
    case core::MetricStatus::kStale:
      return " (stale)";
    case core::MetricStatus::kUnavailable:
      return " (unavailable)";
    case core::MetricStatus::kError:
      return " (error)";
  }
  return "";
}

std::string cpu_metric_line(const core::MetricSnapshot<context::PresenceCpuReading>& snapshot) {
  return presets_metric_line(snapshot, "CPU metrics unavailable",
                             [](const context::PresenceCpuReading& data) {
                               return "CPU Usage: " + presets_one_decimal(data.cpu_usage_percent) +
                                      "% @ " + presets_one_decimal(data.cpu_frequency_ghz) +
                                      " GHz";
                             });
}

std::string memory_metric_line(
    const core::MetricSnapshot<context::PresenceMemoryReading>& snapshot) {
  return presets_metric_line(
      snapshot, "RAM metrics unavailable", [](const context::PresenceMemoryReading& data) {
        constexpr double kGiB = 1073741824.0;
        // A free count above the total (a torn reading) shows no memory in use, not a wrap.
        const std::uint64_t used =
            data.ram_total_bytes > data.ram_free_bytes ? data.ram_total_bytes - data.ram_free_bytes
                                                       : 0;
        return "RAM: " + presets_one_decimal(static_cast<double>(used) / kGiB) + "GB / " +
               presets_one_decimal(static_cast<double>(data.ram_total_bytes) / kGiB) + "GB";
      });
}

std::string network_metric_line(
    const core::MetricSnapshot<context::PresenceNetworkReading>& snapshot) {
  return presets_metric_line(snapshot, "Network metrics unavailable",
                             [](const context::PresenceNetworkReading& data) {
                               return "Network: \u2193 " +
                                      presets_one_decimal(data.network_download_mbps * 0.125) +
                                      " MB/s \u2191 " +
                                      presets_one_decimal(data.network_upload_mbps * 0.125) +
                                      " MB/s";
                             });
}

std::string storage_metric_line(
    const core::MetricSnapshot<context::PresenceStorageReading>& snapshot) {
  return presets_metric_line(snapshot, "Disk metrics unavailable",
                             [](const context::PresenceStorageReading& data) {
                               return "Disk: " +
                                      presets_one_decimal(data.disk_total_bytes_per_sec /
                                                          1048576.0) +
                                      " MB/s";
                             });
}

void rotate_system_info_metric(DiscordRpcService& service, base::MonoTime now) {
  if (now - service.last_rotation < std::chrono::seconds(60)) return;
  const SystemInfoPreset old_metric = service.current_system_info_metric;
  service.current_system_info_metric = next_system_info_metric(old_metric);
  PELMOR_LOG_DEBUG(kPresetsTarget, "Rotating Discord RPC system info metric",
                   log::field("old_metric", system_info_preset_name(old_metric)),
                   log::field("new_metric",
                              system_info_preset_name(service.current_system_info_metric)));
  service.last_rotation = now;
}

asio::awaitable<base::Result<PresetContent, core::AppError>> render_system_info_preset(
    DiscordRpcService& service, const commands::AppHandle& app, base::MonoTime now) {
  rotate_system_info_metric(service, now);
  const SystemInfoPreset metric = service.current_system_info_metric;
  std::shared_ptr<context::PresenceMetricReadings> readings =
      app.state().get<context::PresenceMetricReadings>();
  if (!readings) readings = std::make_shared<MissingMetricReadings>();
  base::Result<std::string, core::AppError> line = std::string();
  switch (metric) {
    case SystemInfoPreset::CpuUsage:
      line = co_await presets_read_line(readings->cpu(app),
                                        "Failed to fetch CPU metrics for Discord RPC",
                                        "Failed to fetch CPU metrics: ", &cpu_metric_line);
      break;
    case SystemInfoPreset::RamUsage:
      line = co_await presets_read_line(readings->memory(app),
                                        "Failed to fetch memory metrics for Discord RPC",
                                        "Failed to fetch memory metrics: ", &memory_metric_line);
      break;
    case SystemInfoPreset::NetworkThroughput:
      line = co_await presets_read_line(readings->network(app),
                                        "Failed to fetch network metrics for Discord RPC",
                                        "Failed to fetch network metrics: ", &network_metric_line);
      break;
    case SystemInfoPreset::DiskThroughput:
      line = co_await presets_read_line(readings->storage(app),
                                        "Failed to fetch storage metrics for Discord RPC",
                                        "Failed to fetch storage metrics: ", &storage_metric_line);
      break;
  }
  if (!line) co_return base::Unexpected(std::move(line.error()));
  co_return PresetContent{std::move(*line), std::string(kMonitoringDetails),
                          std::string(metric_image_key(metric)),
                          std::string(metric_image_text(metric))};
}

}  // namespace pelmor::discord_rpc
