// The image section of the simulated DXGI:
//   "graphics_adapters": {
//     "adapters": [{"description": "NVIDIA GeForce RTX 3070", "vendor_id": 4318,
//                   "device_id": 9348, "sub_sys_id": 342233310, "revision": 161,
//                   "dedicated_video_memory": 8589934592, "dedicated_system_memory": 0,
//                   "shared_system_memory": 17112760320, "adapter_luid": 50081, "flags": 0,
//                   "user_mode_driver_version": "32.0.15.6094"}],
//     "factory5": true, "allow_tearing": true}
// Every member is optional; an adapter without "user_mode_driver_version" answers the driver
// version query with DXGI_ERROR_UNSUPPORTED. The version is four decimal parts of 16 bits.
#include <charconv>
#include <string>

#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_graphics_adapters.hpp"

namespace pelmor::windows::sim {
namespace {

// Reads and writes the graphics adapter section of a machine image, turning JSON into a simulated
// DXGI state and back. Loading checks the member names first, reads each adapter into a fresh
// object, collects them in a local state and hands that over only once the whole section has been
// accepted. Dumping walks the same member names in the other direction, so a name added on one
// side has to be added on the other. Driver versions are dotted text in the image and one packed
// 64-bit number in memory.
std::optional<std::uint64_t> parse_driver_version(std::string_view text) {
  std::uint64_t version = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::uint16_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A part above 65535 does not fit the 16-bit value and comes back as an error, so 32.0.70000.1
    // is refused rather than cut short.
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    // Earlier parts move up 16 bits for each new one. For 32.0.15.6094 the first part ends in bits
    // 48 to 63 and the low 32 bits become 15 * 65536 + 6094 = 989134.
    version = (version << 16) | value;
  }
  // Text left after the fourth part, such as a fifth part or a trailing space, refuses the whole
  // version.
  if (!text.empty()) return std::nullopt;
  return version;
}

// Inverse of parse_driver_version: each 16-bit field is masked out from the top down, so low bits
// of 989134 print as 15.6094. Leading zeros in the image text are not kept.
std::string driver_version_text(std::uint64_t version) {
  return std::to_string((version >> 48) & 0xFFFF) + "." + std::to_string((version >> 32) & 0xFFFF) +
         "." + std::to_string((version >> 16) & 0xFFFF) + "." + std::to_string(version & 0xFFFF);
}

// Fills `out` member by member and stops at the first refusal, which can leave it half filled; the
// caller then drops it. A member that is absent keeps the default `out` came with.
ImageLoaded load_adapter(const ImageJson& body, const std::string& where, SimDxgiAdapter& out) {
  PELMOR_TRY_LOAD(only_members(
      body,
      {"description", "vendor_id", "device_id", "sub_sys_id", "revision", "dedicated_video_memory",
       "dedicated_system_memory", "shared_system_memory", "adapter_luid", "flags",
       "user_mode_driver_version"},
      where));
  DxgiAdapterDescription& d = out.description;
  PELMOR_TRY_LOAD(read_member(body, "description", d.description, where));
  PELMOR_TRY_LOAD(read_member(body, "vendor_id", d.vendor_id, where));
  PELMOR_TRY_LOAD(read_member(body, "device_id", d.device_id, where));
  PELMOR_TRY_LOAD(read_member(body, "sub_sys_id", d.sub_sys_id, where));
  PELMOR_TRY_LOAD(read_member(body, "revision", d.revision, where));
  PELMOR_TRY_LOAD(read_member(body, "dedicated_video_memory", d.dedicated_video_memory, where));
  PELMOR_TRY_LOAD(read_member(body, "dedicated_system_memory", d.dedicated_system_memory, where));
  PELMOR_TRY_LOAD(read_member(body, "shared_system_memory", d.shared_system_memory, where));
  PELMOR_TRY_LOAD(read_member(body, "adapter_luid", d.adapter_luid, where));
  PELMOR_TRY_LOAD(read_member(body, "flags", d.flags, where));
  // Asked for separately because read_member accepts a missing member silently: `text` would stay
  // empty and the parser would refuse it. This way the version simply stays unset.
  if (body.contains("user_mode_driver_version")) {
    std::string text;
    PELMOR_TRY_LOAD(read_member(body, "user_mode_driver_version", text, where));
    auto version = parse_driver_version(text);
    if (!version) {
      return image_refusal(where + ": member `user_mode_driver_version` must be four parts "
                                   "such as 32.0.15.6094");
    }
    out.user_mode_driver_version = *version;
  }
  return {};
}

ImageLoaded load_graphics_adapters(const ImageJson& content, SimGraphicsAdapters& graphics) {
  const std::string section = "\"graphics_adapters\"";
  PELMOR_TRY_LOAD(only_members(content, {"adapters", "factory5", "allow_tearing"}, section));
  // Starts from a default state and not from the one in `graphics`, so members left out of the
  // section fall back to defaults instead of keeping earlier values.
  SimGraphicsState state;
  PELMOR_TRY_LOAD(read_member(content, "factory5", state.factory5, section));
  PELMOR_TRY_LOAD(read_member(content, "allow_tearing", state.allow_tearing, section));
  if (auto adapters = content.find("adapters"); adapters != content.end()) {
    if (!adapters->is_array()) return image_refusal(section + ": `adapters` must be an array");
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      SimDxgiAdapter adapter;
      PELMOR_TRY_LOAD(
          load_adapter((*adapters)[i], section + " adapter " + std::to_string(i), adapter));
      state.adapters.push_back(std::move(adapter));
    }
  }
  // The only write to `graphics`; a refusal above returns before it and leaves the facility as it
  // was.
  graphics.set_state(std::move(state));
  return {};
}

void dump_graphics_adapters(const SimGraphicsAdapters& graphics, ImageJson& image) {
  const SimGraphicsState state = graphics.state();
  // A default state adds no section at all, which keeps untouched facilities out of the image.
  if (state == SimGraphicsState{}) return;
  ImageJson section = ImageJson::object();
  ImageJson adapters = ImageJson::array();
  for (const SimDxgiAdapter& adapter : state.adapters) {
    const DxgiAdapterDescription& d = adapter.description;
    ImageJson body = ImageJson::object();
    body["description"] = d.description;
    body["vendor_id"] = d.vendor_id;
    body["device_id"] = d.device_id;
    body["sub_sys_id"] = d.sub_sys_id;
    body["revision"] = d.revision;
    body["dedicated_video_memory"] = d.dedicated_video_memory;
    body["dedicated_system_memory"] = d.dedicated_system_memory;
    body["shared_system_memory"] = d.shared_system_memory;
    body["adapter_luid"] = d.adapter_luid;
    body["flags"] = d.flags;
    // Written only when set, so that loading the dump leaves the version unset again.
    if (adapter.user_mode_driver_version) {
      body["user_mode_driver_version"] = driver_version_text(*adapter.user_mode_driver_version);
    }
    adapters.push_back(std::move(body));
  }
  section["adapters"] = std::move(adapters);
  section["factory5"] = state.factory5;
  section["allow_tearing"] = state.allow_tearing;
  image["graphics_adapters"] = std::move(section);
}

}  // namespace

std::span<const ImageSection<SimGraphicsAdapters>> image_sections(
    std::type_identity<SimGraphicsAdapters>) {
  // Static, because the returned span only points at the array and must outlive the call.
  static constexpr ImageSection<SimGraphicsAdapters> kSections[] = {
      {"graphics_adapters", load_graphics_adapters, dump_graphics_adapters}};
  return kSections;
}

}  // namespace pelmor::windows::sim
