// The image section of the simulated NVIDIA library; its presence installs nvml.dll:
//   "nvml": {"devices": [{"name": "NVIDIA GeForce RTX 3070", "uuid": "GPU-...",
//                         "pci_bus_id": "00000000:01:00.0", "display_active": 1,
//                         "architecture": 7, "memory_total": 8589934592,
//                         "memory_used": [1610612736, 1677721600], "max_graphics_clock": 1725,
//                         "utilization": [12, 15], "encoder_utilization": 0,
//                         "decoder_utilization": 0, "temperature": 46, "fans": [[1450], [1480]],
//                         "power_mw": 42000, "graphics_clock": 1710,
//                         "statuses": {"nvmlDeviceGetTemperature": [15, 0]}}],
//            "load_error": "...", "missing_functions": ["nvmlDeviceGetPowerUsage"],
//            "statuses": {"nvmlInit_v2": [9]}, "installed": true}
// A reading is a number or a list of numbers (one per second of the machine's clock); a reading
// left out is not supported by the device. Statuses are taken one per call, 0 answering normally.
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_nvml.hpp"

namespace pelmor::windows::sim {
namespace {

// Stores either form of a reading as a list, so `out` has one shape: 12 becomes {12}, while [12,
// 15] is read as a list by read_member. A missing member is a success that leaves `out` as it was.
ImageLoaded read_series(const ImageJson& object, std::string_view name, SimNvmlSeries& out,
                        const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  // A parsed -5 or 1.5 is not held as unsigned, so it falls through to read_member, which is asked
  // for a list.
  if (it->is_number_unsigned()) {
    out = {it->get<std::uint64_t>()};
    return {};
  }
  return read_member(object, name, out, where);
}

// The inverse of read_series. An empty series writes no member, which keeps the reading
// unsupported after a reload. A loaded [12] goes out as 12, and both forms load as the same
// series.
void write_series(ImageJson& object, const char* name, const SimNvmlSeries& series) {
  if (series.empty()) return;
  if (series.size() == 1) {
    object[name] = series.front();
  } else {
    object[name] = series;
  }
}

// Stops at the first refusal, so `device` may be half filled on failure; load_nvml drops it in
// that case. A new member needs its name in the only_members list as well as a read below.
ImageLoaded read_device(const ImageJson& body, SimNvmlDevice& device, const std::string& where) {
  PELMOR_TRY_LOAD(only_members(
      body,
      {"name", "uuid", "pci_bus_id", "display_active", "architecture", "memory_total",
       "memory_used", "max_graphics_clock", "utilization", "encoder_utilization",
       "decoder_utilization", "temperature", "fans", "power_mw", "graphics_clock", "statuses"},
      where));
  PELMOR_TRY_LOAD(read_member(body, "name", device.name, where));
  PELMOR_TRY_LOAD(read_member(body, "uuid", device.uuid, where));
  PELMOR_TRY_LOAD(read_member(body, "pci_bus_id", device.pci_bus_id, where));
  PELMOR_TRY_LOAD(read_member(body, "display_active", device.display_active, where));
  PELMOR_TRY_LOAD(read_member(body, "architecture", device.architecture, where));
  PELMOR_TRY_LOAD(read_member(body, "memory_total", device.memory_total, where));
  PELMOR_TRY_LOAD(read_series(body, "memory_used", device.memory_used, where));
  PELMOR_TRY_LOAD(read_member(body, "max_graphics_clock", device.max_graphics_clock, where));
  PELMOR_TRY_LOAD(read_series(body, "utilization", device.utilization, where));
  PELMOR_TRY_LOAD(read_series(body, "encoder_utilization", device.encoder_utilization, where));
  PELMOR_TRY_LOAD(read_series(body, "decoder_utilization", device.decoder_utilization, where));
  PELMOR_TRY_LOAD(read_series(body, "temperature", device.temperature, where));
  // Fans are a list of series and do not go through read_series, so the bare-number form is not
  // offered here: a steady fan is still written as a list, as in [[1450], [1480]].
  PELMOR_TRY_LOAD(read_member(body, "fans", device.fans, where));
  PELMOR_TRY_LOAD(read_series(body, "power_mw", device.power_mw, where));
  PELMOR_TRY_LOAD(read_series(body, "graphics_clock", device.graphics_clock, where));
  PELMOR_TRY_LOAD(read_member(body, "statuses", device.statuses, where));
  return {};
}

// Everything is gathered in a local state and handed over by the one call to set at the end, so a
// refused section leaves `nvml` untouched.
ImageLoaded load_nvml(const ImageJson& content, SimNvml& nvml) {
  const std::string section = "\"nvml\"";
  PELMOR_TRY_LOAD(only_members(
      content, {"installed", "load_error", "missing_functions", "statuses", "devices"}, section));
  SimNvmlState state;
  // Set before the read so that an absent member means installed: `"nvml": {}` gives an installed
  // library with no devices, and only an explicit false turns it off.
  state.installed = true;
  PELMOR_TRY_LOAD(read_member(content, "installed", state.installed, section));
  // The lookup keeps an absent error apart from an empty one: `"load_error": ""` still fills the
  // optional.
  if (auto error = content.find("load_error"); error != content.end()) {
    std::string text;
    PELMOR_TRY_LOAD(read_member(content, "load_error", text, section));
    state.load_error = std::move(text);
  }
  PELMOR_TRY_LOAD(read_member(content, "missing_functions", state.missing_functions, section));
  PELMOR_TRY_LOAD(read_member(content, "statuses", state.statuses, section));
  if (auto devices = content.find("devices"); devices != content.end()) {
    if (!devices->is_array()) return image_refusal(section + " `devices`: must be an array");
    for (std::size_t i = 0; i < devices->size(); ++i) {
      SimNvmlDevice device;
      // Devices are counted from 0 in messages, so the second entry is reported as `"nvml" device
      // 1`.
      PELMOR_TRY_LOAD(read_device((*devices)[i], device,
                                  section + " device " + std::to_string(i)));
      state.devices.push_back(std::move(device));
    }
  }
  nvml.set(std::move(state));
  return {};
}

void dump_nvml(const SimNvml& nvml, ImageJson& image) {
  const SimNvmlState state = nvml.state();
  // A default state must write no section at all, because even an empty one would install the
  // library when loaded.
  if (state == SimNvmlState{}) return;
  ImageJson& section = image["nvml"] = ImageJson::object();
  // Only false is written, since load_nvml starts from true.
  if (!state.installed) section["installed"] = false;
  if (state.load_error) section["load_error"] = *state.load_error;
  if (!state.missing_functions.empty()) section["missing_functions"] = state.missing_functions;
  if (!state.statuses.empty()) section["statuses"] = state.statuses;
  ImageJson devices = ImageJson::array();
  for (const SimNvmlDevice& device : state.devices) {
    ImageJson body = ImageJson::object();
    // Empty and zero fields are left out here and below. On loading they keep what a fresh
    // SimNvmlDevice holds, so these tests have to agree with that type's defaults.
    if (!device.name.empty()) body["name"] = device.name;
    if (!device.uuid.empty()) body["uuid"] = device.uuid;
    if (!device.pci_bus_id.empty()) body["pci_bus_id"] = device.pci_bus_id;
    if (device.display_active != 0) body["display_active"] = device.display_active;
    if (device.architecture != 0) body["architecture"] = device.architecture;
    if (device.memory_total != 0) body["memory_total"] = device.memory_total;
    write_series(body, "memory_used", device.memory_used);
    if (device.max_graphics_clock != 0) body["max_graphics_clock"] = device.max_graphics_clock;
    write_series(body, "utilization", device.utilization);
    write_series(body, "encoder_utilization", device.encoder_utilization);
    write_series(body, "decoder_utilization", device.decoder_utilization);
    write_series(body, "temperature", device.temperature);
    if (!device.fans.empty()) body["fans"] = device.fans;
    write_series(body, "power_mw", device.power_mw);
    write_series(body, "graphics_clock", device.graphics_clock);
    if (!device.statuses.empty()) body["statuses"] = device.statuses;
    devices.push_back(std::move(body));
  }
  if (!devices.empty()) section["devices"] = std::move(devices);
}

}  // namespace

std::span<const ImageSection<SimNvml>> image_sections(std::type_identity<SimNvml>) {
  // The array is static because the returned span only points at it and must stay valid after the
  // call. The type_identity argument carries no data; it selects the overload for SimNvml.
  static constexpr ImageSection<SimNvml> kSections[] = {{"nvml", load_nvml, dump_nvml}};
  return kSections;
}

}  // namespace pelmor::windows::sim
