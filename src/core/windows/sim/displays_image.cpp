// The "displays" section of a machine image:
//   "displays": {
//     "rejected_query_flags": 64,
//     "paths":   [{"adapter_luid": 50081, "source_id": 0, "source_mode": 0,
//                  "target_id": 4352, "target_mode": 1, "flags": 1}],
//     "modes":   [{"type": 1, "adapter_luid": 50081, "id": 0, "width": 2560, "height": 1440,
//                  "position_x": 0, "position_y": 0},
//                 {"type": 2, "adapter_luid": 50081, "id": 4352, "vsync_numerator": 165000,
//                  "vsync_denominator": 1000}],
//     "sources": [{"adapter_luid": 50081, "id": 0, "gdi_device_name": "\\\\.\\DISPLAY1"}],
//     "targets": [{"adapter_luid": 50081, "id": 4352, "friendly_name": "...",
//                  "device_path": "\\\\?\\DISPLAY#...", "output_technology": 10,
//                  "edid_manufacture_id": 4268, "edid_product_code_id": 41428,
//                  "connector_instance": 1}],
//     "display_devices": [{"device_name": "\\\\.\\DISPLAY1", "device_string": "...",
//                  "state_flags": 5, "device_id": "PCI\\...", "device_key": "...",
//                  "monitors": [{"device_name": "\\\\.\\DISPLAY1\\Monitor0", "device_string":
//                  "...",
//                                "state_flags": 3, "device_id": "MONITOR\\...",
//                                "interface_name": "\\\\?\\DISPLAY#...", "device_key": "..."}],
//                  "modes": [[2560, 1440, 165], ...]}],   (width, height, frequency)
//     "device_classes": {"{4D36E96E-E325-11CE-BFC1-08002BE10318}": [
//                  {"instance_id": "DISPLAY\\...", "instance_id_grows": false,
//                   "registry": {"EDID": "00ffffffffffff00..."},
//                   "properties": {"{540B947E-8B40-45BC-A8A2-6A0B894CBDA2} 4":
//                                  {"type": 18, "text": "..."}}}]}
//   }
// Every member is optional. Mode indexes are plain (null for none); paths, modes and devices keep
// their order. A string property (type 18) is given as "text" (stored as UTF-16 with its NUL),
// any other as "hex"; the dump writes "text" whenever it reproduces the bytes.
#include <algorithm>
#include <limits>
#include <type_traits>

#include "core/base/utf.hpp"
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_displays.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = ImageJson;
using base::Unexpected;
using display::kNoModeIndex;

ImageLoaded fail(std::string text) { return Unexpected(std::move(text)); }

// Copies one optional member into out, with the checks picked at compile time from the type of
// out. An absent member is a success that leaves out as it was, so the default in the target
// struct stands. A null is not absent: it fails the type check of the chosen branch. On a refusal
// out is not written either.
template <class T>
ImageLoaded read(const Json& object, std::string_view name, T& out, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  const std::string what = where + ": member `" + std::string(name) + "` ";
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return fail(what + "must be a string");
    out = it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    // Bool has its own branch ahead of the numeric ones because it counts as an unsigned type, and
    // the last branch would otherwise expect a number for it.
    if (!it->is_boolean()) return fail(what + "must be true or false");
    out = it->template get<bool>();
  } else if constexpr (std::is_signed_v<T>) {
    if (!it->is_number_integer()) return fail(what + "must be an integer");
    const std::int64_t value = it->template get<std::int64_t>();
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
      return fail(what + "is out of range");
    }
    out = static_cast<T>(value);
  } else {
    if (!it->is_number_unsigned()) return fail(what + "must be a non-negative integer");
    const std::uint64_t value = it->template get<std::uint64_t>();
    // The comparison is made in 64 bits, ahead of the cast. For a 32-bit field 4294967295 still
    // passes, while 4294967296 is refused; the cast below would have turned it into 0.
    if (value > std::numeric_limits<T>::max()) return fail(what + "is out of range");
    out = static_cast<T>(value);
  }
  return {};
}

// A plain mode index: a number, or null for none.
ImageLoaded read_index(const Json& object, std::string_view name, std::uint32_t& out,
                       const std::string& where) {
  // Absent and null both write kNoModeIndex, whatever out held before. The null test has to come
  // ahead of read(), which would refuse null as not being a number.
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    out = kNoModeIndex;
    return {};
  }
  return read(object, name, out, where);
}

// Finds a list member without copying it. On success out points to an array, either the member
// inside object or a shared empty one, so callers loop over it without asking whether the member
// was there. The pointer into object is good for as long as object lives unchanged.
ImageLoaded read_array(const Json& object, std::string_view name, const std::string& where,
                       const Json*& out) {
  static const Json kEmpty = Json::array();
  out = &kEmpty;
  auto it = object.find(name);
  if (it == object.end()) return {};
  if (!it->is_array()) return fail(where + ": `" + std::string(name) + "` must be an array");
  out = &*it;
  return {};
}


// Builds the stored form of a string property: UTF-16 units with the low byte first, closed by a
// NUL unit. The text A becomes 41 00 00 00, and an empty text becomes 00 00. The loader and the
// round-trip check in device_json() both use it, so the two cannot drift apart.
std::vector<std::uint8_t> utf16_bytes_with_nul(std::string_view text) {
  std::u16string units = base::utf8_to_utf16_lossy(text);
  units.push_back(u'\0');
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// The text whose stored form is exactly `bytes`, when there is one.
std::optional<std::string> text_of_string_bytes(const std::vector<std::uint8_t>& bytes) {
  // The shortest stored string is a lone NUL, two bytes, and an odd count cannot be whole units.
  // Passing this test also means units is not empty when back() is called below.
  if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  // Without a final NUL there is no matching text, since the loader adds one: 41 00 would come
  // back as 41 00 00 00.
  if (units.back() != u'\0') return std::nullopt;
  units.pop_back();
  // A NUL inside the string rules text out too, so 41 00 00 00 42 00 00 00 ends up as hex in the
  // dump.
  if (units.find(u'\0') != std::u16string::npos) return std::nullopt;
  auto text = base::utf16_to_utf8(units);
  if (!text) return std::nullopt;
  return std::string(*text);
}

ImageLoaded load_path(const Json& body, display::DisplayConfigPath& path,
                      const std::string& where) {
  PELMOR_TRY_LOAD(only_members(
      body, {"adapter_luid", "source_id", "source_mode", "target_id", "target_mode", "flags"},
      where));
  PELMOR_TRY_LOAD(read(body, "adapter_luid", path.source.adapter_luid, where));
  // Must follow the read above. The image holds one adapter LUID for a path, while the struct has
  // one at each end, so the target end takes that of the source end, also when the member is
  // absent and the source keeps its default.
  path.target.adapter_luid = path.source.adapter_luid;
  PELMOR_TRY_LOAD(read(body, "source_id", path.source.id, where));
  PELMOR_TRY_LOAD(read_index(body, "source_mode", path.source.mode_index, where));
  PELMOR_TRY_LOAD(read(body, "target_id", path.target.id, where));
  PELMOR_TRY_LOAD(read_index(body, "target_mode", path.target.mode_index, where));
  PELMOR_TRY_LOAD(read(body, "flags", path.flags, where));
  return {};
}

// Fills one mode. The size, position and vsync members are accepted for any type and not checked
// against it; mode_json() decides by type and value which of them to write back.
ImageLoaded load_mode(const Json& body, display::DisplayConfigMode& mode,
                      const std::string& where) {
  PELMOR_TRY_LOAD(only_members(body,
                               {"type", "adapter_luid", "id", "width", "height", "position_x",
                                "position_y", "vsync_numerator", "vsync_denominator"},
                               where));
  PELMOR_TRY_LOAD(read(body, "type", mode.type, where));
  PELMOR_TRY_LOAD(read(body, "adapter_luid", mode.adapter_luid, where));
  PELMOR_TRY_LOAD(read(body, "id", mode.id, where));
  PELMOR_TRY_LOAD(read(body, "width", mode.width, where));
  PELMOR_TRY_LOAD(read(body, "height", mode.height, where));
  PELMOR_TRY_LOAD(read(body, "position_x", mode.position_x, where));
  PELMOR_TRY_LOAD(read(body, "position_y", mode.position_y, where));
  PELMOR_TRY_LOAD(read(body, "vsync_numerator", mode.vsync_numerator, where));
  PELMOR_TRY_LOAD(read(body, "vsync_denominator", mode.vsync_denominator, where));
  // Tested after reading, so a missing type is judged by the default of the struct. The test takes
  // the type numbers as one unbroken range, 1 to 3: 0 and 4 are refused.
  if (mode.type < display::kModeTypeSource || mode.type > kModeTypeDesktopImage) {
    return fail(where + ": type must be 1 (source), 2 (target) or 3 (desktop image)");
  }
  return {};
}

ImageLoaded load_target(const Json& body, SimDisplayTarget& target, const std::string& where) {
  PELMOR_TRY_LOAD(
      only_members(body,
                   {"adapter_luid", "id", "friendly_name", "device_path", "output_technology",
                    "edid_manufacture_id", "edid_product_code_id", "connector_instance"},
                   where));
  PELMOR_TRY_LOAD(read(body, "adapter_luid", target.adapter_luid, where));
  PELMOR_TRY_LOAD(read(body, "id", target.id, where));
  DisplayTargetName& name = target.name;
  PELMOR_TRY_LOAD(read(body, "friendly_name", name.friendly_name, where));
  PELMOR_TRY_LOAD(read(body, "device_path", name.device_path, where));
  PELMOR_TRY_LOAD(read(body, "output_technology", name.output_technology, where));
  PELMOR_TRY_LOAD(read(body, "edid_manufacture_id", name.edid_manufacture_id, where));
  PELMOR_TRY_LOAD(read(body, "edid_product_code_id", name.edid_product_code_id, where));
  PELMOR_TRY_LOAD(read(body, "connector_instance", name.connector_instance, where));
  return {};
}

// Fills one display device with its monitors and modes, appending both in the order of the image.
// The caller passes a fresh device, because the lists are added to and not replaced.
ImageLoaded load_display_device(const Json& body, SimDisplayDevice& device,
                                const std::string& where) {
  PELMOR_TRY_LOAD(only_members(body,
                               {"device_name", "device_string", "state_flags", "device_id",
                                "device_key", "monitors", "modes"},
                               where));
  PELMOR_TRY_LOAD(read(body, "device_name", device.device.device_name, where));
  PELMOR_TRY_LOAD(read(body, "device_string", device.device.device_string, where));
  PELMOR_TRY_LOAD(read(body, "state_flags", device.device.state_flags, where));
  PELMOR_TRY_LOAD(read(body, "device_id", device.device.device_id, where));
  PELMOR_TRY_LOAD(read(body, "device_key", device.device.device_key, where));
  // Tests the stored value and not the presence of the member, so an explicit empty string is
  // refused as well.
  if (device.device.device_name.empty()) return fail(where + ": needs a `device_name`");
  const Json* monitors = nullptr;
  PELMOR_TRY_LOAD(read_array(body, "monitors", where, monitors));
  for (const Json& entry : *monitors) {
    const std::string at = where + ", monitor " + entry.dump();
    PELMOR_TRY_LOAD(only_members(entry,
                                 {"device_name", "device_string", "state_flags", "device_id",
                                  "interface_name", "device_key"},
                                 at));
    SimDisplayMonitor monitor;
    PELMOR_TRY_LOAD(read(entry, "device_name", monitor.device_name, at));
    PELMOR_TRY_LOAD(read(entry, "device_string", monitor.device_string, at));
    PELMOR_TRY_LOAD(read(entry, "state_flags", monitor.state_flags, at));
    PELMOR_TRY_LOAD(read(entry, "device_id", monitor.device_id, at));
    PELMOR_TRY_LOAD(read(entry, "interface_name", monitor.interface_name, at));
    PELMOR_TRY_LOAD(read(entry, "device_key", monitor.device_key, at));
    device.monitors.push_back(std::move(monitor));
  }
  const Json* modes = nullptr;
  PELMOR_TRY_LOAD(read_array(body, "modes", where, modes));
  for (const Json& entry : *modes) {
    // The order of the tests matters: the size is looked at once the entry is known to be an
    // array, and the elements after that. The upper bound keeps the 32-bit reads below from
    // cutting a larger number. [2560, 1440, 165] passes; [2560, 1440] and [2560, 1440, 59.94] do
    // not.
    const bool triple =
        entry.is_array() && entry.size() == 3 &&
        std::all_of(entry.begin(), entry.end(), [](const Json& value) {
          return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu;
        });
    if (!triple) return fail(where + ": a mode must be [width, height, frequency]");
    device.modes.push_back({entry[0].get<std::uint32_t>(), entry[1].get<std::uint32_t>(),
                            entry[2].get<std::uint32_t>()});
  }
  return {};
}

ImageLoaded load_device(const Json& body, SimDevice& device, const std::string& where) {
  PELMOR_TRY_LOAD(
      only_members(body, {"instance_id", "instance_id_grows", "registry", "properties"}, where));
  PELMOR_TRY_LOAD(read(body, "instance_id", device.instance_id, where));
  PELMOR_TRY_LOAD(read(body, "instance_id_grows", device.instance_id_grows, where));
  if (auto registry = body.find("registry"); registry != body.end()) {
    if (!registry->is_object()) return fail(where + ": `registry` must be an object");
    for (const auto& [name, value] : registry->items()) {
      // A value that is not a string becomes nullopt here, so a wrong type and bad hex digits
      // share the one refusal below. Calling get() on a non-string would throw.
      auto bytes = value.is_string() ? from_hex(value.get<std::string>()) : std::nullopt;
      if (!bytes) return fail(where + ": registry value `" + name + "` must be a hex string");
      device.registry.emplace_back(name, std::move(*bytes));
    }
  }
  if (auto properties = body.find("properties"); properties != body.end()) {
    if (!properties->is_object()) return fail(where + ": `properties` must be an object");
    for (const auto& [key_text, value] : properties->items()) {
      const std::string at = where + ", property `" + key_text + "`";
      auto key = parse_property_key(key_text);
      if (!key) return fail(at + ": the key must be \"{GUID} number\"");
      PELMOR_TRY_LOAD(only_members(value, {"type", "text", "hex"}, at));
      DeviceProperty property;
      PELMOR_TRY_LOAD(read(value, "type", property.type, at));
      // The two tests are equal when both members are there and when neither is, so this one
      // comparison covers both mistakes. The type is not tied to the choice: a string property may
      // be given as hex, for bytes that no text can reproduce.
      if (value.contains("text") == value.contains("hex")) {
        return fail(at + ": needs exactly one of `text` and `hex`");
      }
      if (value.contains("text")) {
        std::string text;
        PELMOR_TRY_LOAD(read(value, "text", text, at));
        property.bytes = utf16_bytes_with_nul(text);
      } else {
        std::string hex;
        PELMOR_TRY_LOAD(read(value, "hex", hex, at));
        auto bytes = from_hex(hex);
        if (!bytes) return fail(at + ": `hex` must be a hex string");
        property.bytes = std::move(*bytes);
      }
      device.properties[*key] = std::move(property);
    }
  }
  return {};
}

// Reads the whole section into a local state and hands it to displays in one step at the end. The
// refusals return before that step, so a bad image leaves displays as it was.
ImageLoaded load_displays(const Json& content, SimDisplays& displays) {
  const std::string where = "\"displays\"";
  PELMOR_TRY_LOAD(only_members(content,
                               {"rejected_query_flags", "paths", "modes", "sources", "targets",
                                "display_devices", "device_classes"},
                               where));
  SimDisplayState state;
  PELMOR_TRY_LOAD(read(content, "rejected_query_flags", state.rejected_query_flags, where));
  const Json* list = nullptr;
  PELMOR_TRY_LOAD(read_array(content, "paths", where, list));
  for (const Json& body : *list) {
    display::DisplayConfigPath path;
    PELMOR_TRY_LOAD(load_path(body, path, "display path " + body.dump()));
    state.paths.push_back(path);
  }
  PELMOR_TRY_LOAD(read_array(content, "modes", where, list));
  for (const Json& body : *list) {
    display::DisplayConfigMode mode;
    PELMOR_TRY_LOAD(load_mode(body, mode, "display mode " + body.dump()));
    state.modes.push_back(mode);
  }
  // Indexes are checked once both lists are complete, because the paths are read before the modes
  // they name. With two modes, 0 and 1 pass and 2 is refused. kNoModeIndex is let through first,
  // as it stands for no mode and not for a position.
  for (const display::DisplayConfigPath& path : state.paths) {
    for (std::uint32_t index : {path.source.mode_index, path.target.mode_index}) {
      if (index != kNoModeIndex && index >= state.modes.size()) {
        return fail(where + ": a path names mode " + std::to_string(index) + ", past the modes");
      }
    }
  }
  PELMOR_TRY_LOAD(read_array(content, "sources", where, list));
  for (const Json& body : *list) {
    const std::string at = "display source " + body.dump();
    PELMOR_TRY_LOAD(only_members(body, {"adapter_luid", "id", "gdi_device_name"}, at));
    SimDisplaySource source;
    PELMOR_TRY_LOAD(read(body, "adapter_luid", source.adapter_luid, at));
    PELMOR_TRY_LOAD(read(body, "id", source.id, at));
    PELMOR_TRY_LOAD(read(body, "gdi_device_name", source.gdi_device_name, at));
    state.sources.push_back(std::move(source));
  }
  PELMOR_TRY_LOAD(read_array(content, "targets", where, list));
  for (const Json& body : *list) {
    SimDisplayTarget target;
    PELMOR_TRY_LOAD(load_target(body, target, "display target " + body.dump()));
    state.targets.push_back(std::move(target));
  }
  PELMOR_TRY_LOAD(read_array(content, "display_devices", where, list));
  for (const Json& body : *list) {
    SimDisplayDevice device;
    PELMOR_TRY_LOAD(load_display_device(body, device, "display device " + body.dump()));
    state.display_devices.push_back(std::move(device));
  }
  if (auto classes = content.find("device_classes"); classes != content.end()) {
    if (!classes->is_object()) return fail(where + ": `device_classes` must be an object");
    for (const auto& [class_text, devices] : classes->items()) {
      const std::string at = "device class " + class_text;
      auto setup_class = parse_guid(class_text);
      if (!setup_class) return fail(at + ": the name must be a braced GUID");
      // The names in a JSON object differ as text, yet two of them may parse to the same GUID.
      // Looking up the parsed value catches that; otherwise the second list would be appended to
      // the first.
      if (state.device_classes.contains(*setup_class)) return fail(at + ": listed twice");
      if (!devices.is_array()) return fail(at + ": must be an array");
      // Creates the class before its devices are read, so a class with an empty array is kept, and
      // dump_displays() writes it back as an empty array. The loop adds nothing to the map, so the
      // reference stays good.
      std::vector<SimDevice>& list_of_class = state.device_classes[*setup_class];
      for (const Json& body : devices) {
        SimDevice device;
        PELMOR_TRY_LOAD(load_device(body, device, at + ", device " + body.dump()));
        list_of_class.push_back(std::move(device));
      }
    }
  }
  displays.set_state(std::move(state));
  return {};
}

// The reverse of read_index(): a default-built Json is null, which that function turns back into
// kNoModeIndex.
Json index_json(std::uint32_t index) { return index == kNoModeIndex ? Json() : Json(index); }

// Writes a mode without the members that do not belong to its type, unless they hold something
// other than zero. The type, adapter LUID and id are there in any case.
Json mode_json(const display::DisplayConfigMode& mode) {
  Json body = {{"type", mode.type}, {"adapter_luid", mode.adapter_luid}, {"id", mode.id}};
  const bool target = mode.type == display::kModeTypeTarget;
  // The four members go together. A target mode of size 0 by 0 at position 0, 0 leaves them out,
  // but a single nonzero one brings in all four; a mode of another type has them even when zero.
  if (!target || mode.width != 0 || mode.height != 0 || mode.position_x != 0 ||
      mode.position_y != 0) {
    body["width"] = mode.width;
    body["height"] = mode.height;
    body["position_x"] = mode.position_x;
    body["position_y"] = mode.position_y;
  }
  // The same rule the other way round: a target mode has its vsync pair in any case, another mode
  // only when one half is nonzero.
  if (target || mode.vsync_numerator != 0 || mode.vsync_denominator != 0) {
    body["vsync_numerator"] = mode.vsync_numerator;
    body["vsync_denominator"] = mode.vsync_denominator;
  }
  return body;
}

Json device_json(const SimDevice& device) {
  Json body = {{"instance_id", device.instance_id}};
  if (device.instance_id_grows) body["instance_id_grows"] = true;
  if (!device.registry.empty()) {
    Json& registry = body["registry"] = Json::object();
    for (const auto& [name, bytes] : device.registry) registry[name] = to_hex(bytes);
  }
  if (!device.properties.empty()) {
    Json& properties = body["properties"] = Json::object();
    for (const auto& [key, property] : device.properties) {
      Json value = {{"type", property.type}};
      // Text is tried for the string type alone. Other types are written as hex even if their
      // bytes would decode as a string.
      auto text = property.type == kDevicePropertyTypeString ? text_of_string_bytes(property.bytes)
                                                             : std::nullopt;
      // Encoding the text again and comparing it proves that a later load restores the same bytes.
      // A string property holding 41 00 00 00 is written as the text A; one holding 41 00 has no
      // closing NUL and is written as the hex 4100.
      if (text && utf16_bytes_with_nul(*text) == property.bytes) {
        value["text"] = *text;
      } else {
        value["hex"] = to_hex(property.bytes);
      }
      properties[property_key_text(key)] = std::move(value);
    }
  }
  return body;
}

// Writes the section from one copy of the state taken at the start. The references into section
// are used up before the next member is added, so no write depends on a reference surviving an
// insertion.
void dump_displays(const SimDisplays& displays, Json& image) {
  const SimDisplayState state = displays.state();
  if (state == SimDisplayState{}) return;
  Json section = Json::object();
  if (state.rejected_query_flags != 0) section["rejected_query_flags"] = state.rejected_query_flags;
  // From here on the lists are written even when empty; only the zero flag value above is left
  // out.
  Json& paths = section["paths"] = Json::array();
  for (const display::DisplayConfigPath& path : state.paths) {
    paths.push_back(Json{{"adapter_luid", path.source.adapter_luid},
                         {"source_id", path.source.id},
                         {"source_mode", index_json(path.source.mode_index)},
                         {"target_id", path.target.id},
                         {"target_mode", index_json(path.target.mode_index)},
                         {"flags", path.flags}});
  }
  Json& modes = section["modes"] = Json::array();
  for (const display::DisplayConfigMode& mode : state.modes) modes.push_back(mode_json(mode));
  Json& sources = section["sources"] = Json::array();
  for (const SimDisplaySource& source : state.sources) {
    sources.push_back(Json{{"adapter_luid", source.adapter_luid},
                           {"id", source.id},
                           {"gdi_device_name", source.gdi_device_name}});
  }
  Json& targets = section["targets"] = Json::array();
  for (const SimDisplayTarget& target : state.targets) {
    const DisplayTargetName& name = target.name;
    targets.push_back(Json{{"adapter_luid", target.adapter_luid},
                           {"id", target.id},
                           {"friendly_name", name.friendly_name},
                           {"device_path", name.device_path},
                           {"output_technology", name.output_technology},
                           {"edid_manufacture_id", name.edid_manufacture_id},
                           {"edid_product_code_id", name.edid_product_code_id},
                           {"connector_instance", name.connector_instance}});
  }
  Json& devices = section["display_devices"] = Json::array();
  for (const SimDisplayDevice& device : state.display_devices) {
    Json monitors = Json::array();
    for (const SimDisplayMonitor& monitor : device.monitors) {
      monitors.push_back(Json{{"device_name", monitor.device_name},
                              {"device_string", monitor.device_string},
                              {"state_flags", monitor.state_flags},
                              {"device_id", monitor.device_id},
                              {"interface_name", monitor.interface_name},
                              {"device_key", monitor.device_key}});
    }
    Json modes_of_device = Json::array();
    for (const display::DisplaySettingsMode& mode : device.modes) {
      // Position alone tells the three numbers apart, so the order has to match the one
      // load_display_device() reads.
      modes_of_device.push_back(Json::array({mode.width, mode.height, mode.frequency_hz}));
    }
    devices.push_back(Json{{"device_name", device.device.device_name},
                           {"device_string", device.device.device_string},
                           {"state_flags", device.device.state_flags},
                           {"device_id", device.device.device_id},
                           {"device_key", device.device.device_key},
                           {"monitors", std::move(monitors)},
                           {"modes", std::move(modes_of_device)}});
  }
  Json& classes = section["device_classes"] = Json::object();
  for (const auto& [setup_class, list] : state.device_classes) {
    Json& entries = classes[guid_text(setup_class)] = Json::array();
    for (const SimDevice& device : list) entries.push_back(device_json(device));
  }
  image["displays"] = std::move(section);
}

}  // namespace

// Ties the section name to the function that reads it and the one that writes it. The unnamed tag
// parameter picks this overload by facility type, with no object needed. The table is static so
// that the returned span stays valid.
std::span<const ImageSection<SimDisplays>> image_sections(std::type_identity<SimDisplays>) {
  static constexpr ImageSection<SimDisplays> kSections[] = {
      {"displays", load_displays, dump_displays}};
  return kSections;
}

}  // namespace pelmor::windows::sim
