// The image section of the simulated ADLX library. Absent or {}: no AMD driver, so
// amdadlx64.dll is missing. Otherwise the library is there with these adapters:
//   "adlx": {"gpus": [{"name": "AMD Radeon RX 7800 XT", "unique_id": 256,
//                      "device_id": "747E", "pnp_string": "PCI\\VEN_1002&DEV_747E...",
//                      "type": 2, "external": false, "total_vram_mb": 16384,
//                      "vram_range": [0, 16384], "unsupported": ["hotspot_temperature"],
//                      "readings": {"usage": 37.5, "temperature": 58, "hotspot_temperature": 71,
//                                   "fan_speed": 1320, "power": 190.5,
//                                   "total_board_power": 232, "clock_speed": 2430,
//                                   "vram": 4096}}],
//            "installed": true, "initialize_result": 0,
//            "sampling_interval_range": [100, 1000, 20], "history_size_range": [1, 100, 1],
//            "first_sample_after_ms": 0}
// Every member is optional; an absent text, number or reading makes its call fail. The sampling
// interval range is in milliseconds, the history size range in seconds of history.
#include <algorithm>

#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_adlx.hpp"

namespace pelmor::windows::sim {
namespace {

constexpr AdlxGpuMetric kMetrics[] = {
    AdlxGpuMetric::kUsage,      AdlxGpuMetric::kTemperature, AdlxGpuMetric::kHotspotTemperature,
    AdlxGpuMetric::kFanSpeed,   AdlxGpuMetric::kPower,       AdlxGpuMetric::kTotalBoardPower,
    AdlxGpuMetric::kClockSpeed, AdlxGpuMetric::kVram};

template <class T>
ImageLoaded read_optional(const ImageJson& object, std::string_view name, std::optional<T>& out,
                          const std::string& where) {
  if (!object.contains(name)) return {};
  T value{};
  PELMOR_TRY_LOAD(read_member(object, name, value, where));
  out = std::move(value);
  return {};
}

ImageLoaded read_range(const ImageJson& object, std::string_view name, AdlxIntRange& out,
                       std::size_t parts, const std::string& where) {
  if (!object.contains(name)) return {};
  std::vector<std::int32_t> values;
  PELMOR_TRY_LOAD(read_member(object, name, values, where));
  if (values.size() != parts) {
    return image_refusal(where + ": member `" + std::string(name) + "` must hold " +
                         std::to_string(parts) + " numbers");
  }
  out.minimum = values[0];
  out.maximum = values[1];
  out.step = parts > 2 ? values[2] : 0;
  return {};
}

ImageLoaded load_gpu(const ImageJson& body, SimAdlxGpuSeed& gpu, const std::string& where) {
  PELMOR_TRY_LOAD(only_members(body,
                               {"name", "unique_id", "device_id", "pnp_string", "type", "external",
                                "total_vram_mb", "vram_range", "unsupported", "readings"},
                               where));
  PELMOR_TRY_LOAD(read_optional(body, "name", gpu.name, where));
  PELMOR_TRY_LOAD(read_optional(body, "unique_id", gpu.unique_id, where));
  PELMOR_TRY_LOAD(read_optional(body, "device_id", gpu.device_id, where));
  PELMOR_TRY_LOAD(read_optional(body, "pnp_string", gpu.pnp_string, where));
  PELMOR_TRY_LOAD(read_member(body, "type", gpu.type, where));
  PELMOR_TRY_LOAD(read_member(body, "external", gpu.external, where));
  PELMOR_TRY_LOAD(read_optional(body, "total_vram_mb", gpu.total_vram_mb, where));
  if (body.contains("vram_range")) {
    AdlxIntRange range;
    PELMOR_TRY_LOAD(read_range(body, "vram_range", range, 2, where));
    gpu.vram_range = range;
  }
  std::vector<std::string> unsupported;
  PELMOR_TRY_LOAD(read_member(body, "unsupported", unsupported, where));
  for (const std::string& label : unsupported) {
    const auto found = std::ranges::find(kMetrics, label, adlx_metric_label);
    if (found == std::end(kMetrics)) {
      return image_refusal(where + ": unknown metric `" + label + "`");
    }
    gpu.supported[static_cast<std::size_t>(*found)] = false;
  }
  if (auto readings = body.find("readings"); readings != body.end()) {
    const std::string at = where + " readings";
    PELMOR_TRY_LOAD(only_members(*readings,
                                 {"usage", "temperature", "hotspot_temperature", "fan_speed",
                                  "power", "total_board_power", "clock_speed", "vram"},
                                 at));
    PELMOR_TRY_LOAD(read_optional(*readings, "usage", gpu.usage, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "temperature", gpu.temperature, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "hotspot_temperature", gpu.hotspot_temperature, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "fan_speed", gpu.fan_speed_rpm, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "power", gpu.power, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "total_board_power", gpu.total_board_power, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "clock_speed", gpu.clock_speed_mhz, at));
    PELMOR_TRY_LOAD(read_optional(*readings, "vram", gpu.vram_mb, at));
  }
  return {};
}

ImageLoaded load_adlx(const ImageJson& content, SimAdlx& adlx) {
  const std::string section = "\"adlx\"";
  PELMOR_TRY_LOAD(only_members(content,
                               {"installed", "initialize_result", "gpus", "sampling_interval_range",
                                "history_size_range", "first_sample_after_ms"},
                               section));
  SimAdlxSeed seed;
  seed.installed = !content.empty();
  PELMOR_TRY_LOAD(read_member(content, "installed", seed.installed, section));
  PELMOR_TRY_LOAD(read_member(content, "initialize_result", seed.initialize_result, section));
  PELMOR_TRY_LOAD(
      read_range(content, "sampling_interval_range", seed.sampling_interval_range, 3, section));
  PELMOR_TRY_LOAD(read_range(content, "history_size_range", seed.history_size_range, 3, section));
  PELMOR_TRY_LOAD(
      read_member(content, "first_sample_after_ms", seed.first_sample_after_ms, section));
  if (auto gpus = content.find("gpus"); gpus != content.end()) {
    if (!gpus->is_array()) return image_refusal(section + ": `gpus` must be an array");
    for (std::size_t i = 0; i < gpus->size(); ++i) {
      SimAdlxGpuSeed gpu;
      PELMOR_TRY_LOAD(load_gpu((*gpus)[i], gpu, section + " gpu " + std::to_string(i)));
      seed.gpus.push_back(std::move(gpu));
    }
  }
  adlx.set_seed(std::move(seed));
  return {};
}

template <class T>
void put(ImageJson& object, const char* name, const std::optional<T>& value) {
  if (value) object[name] = *value;
}

void dump_adlx(const SimAdlx& adlx, ImageJson& image) {
  const SimAdlxSeed seed = adlx.seed();
  const SimAdlxSeed defaults;
  if (seed == defaults) return;
  ImageJson section = ImageJson::object();
  if (!seed.installed) section["installed"] = false;
  if (seed.initialize_result != kAdlxOk) section["initialize_result"] = seed.initialize_result;
  ImageJson gpus = ImageJson::array();
  for (const SimAdlxGpuSeed& gpu : seed.gpus) {
    ImageJson body = ImageJson::object();
    put(body, "name", gpu.name);
    put(body, "unique_id", gpu.unique_id);
    put(body, "device_id", gpu.device_id);
    put(body, "pnp_string", gpu.pnp_string);
    body["type"] = gpu.type;
    body["external"] = gpu.external;
    put(body, "total_vram_mb", gpu.total_vram_mb);
    if (gpu.vram_range) body["vram_range"] = {gpu.vram_range->minimum, gpu.vram_range->maximum};
    ImageJson unsupported = ImageJson::array();
    for (AdlxGpuMetric metric : kMetrics) {
      if (!gpu.supported[static_cast<std::size_t>(metric)]) {
        unsupported.push_back(std::string(adlx_metric_label(metric)));
      }
    }
    if (!unsupported.empty()) body["unsupported"] = std::move(unsupported);
    ImageJson readings = ImageJson::object();
    put(readings, "usage", gpu.usage);
    put(readings, "temperature", gpu.temperature);
    put(readings, "hotspot_temperature", gpu.hotspot_temperature);
    put(readings, "fan_speed", gpu.fan_speed_rpm);
    put(readings, "power", gpu.power);
    put(readings, "total_board_power", gpu.total_board_power);
    put(readings, "clock_speed", gpu.clock_speed_mhz);
    put(readings, "vram", gpu.vram_mb);
    if (!readings.empty()) body["readings"] = std::move(readings);
    gpus.push_back(std::move(body));
  }
  section["gpus"] = std::move(gpus);
  const auto range = [](const AdlxIntRange& r) { return ImageJson{r.minimum, r.maximum, r.step}; };
  if (seed.sampling_interval_range != defaults.sampling_interval_range) {
    section["sampling_interval_range"] = range(seed.sampling_interval_range);
  }
  if (seed.history_size_range != defaults.history_size_range) {
    section["history_size_range"] = range(seed.history_size_range);
  }
  if (seed.first_sample_after_ms != 0) {
    section["first_sample_after_ms"] = seed.first_sample_after_ms;
  }
  image["adlx"] = std::move(section);
}

}  // namespace

std::span<const ImageSection<SimAdlx>> image_sections(std::type_identity<SimAdlx>) {
  static constexpr ImageSection<SimAdlx> kSections[] = {{"adlx", load_adlx, dump_adlx}};
  return kSections;
}

}  // namespace pelmor::windows::sim
