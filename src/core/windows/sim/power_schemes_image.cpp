// The image section of the power schemes:
//   "power_schemes": {"active": "381b4222-f694-41f0-9685-ff5bb260df2e",
//                     "schemes": {"381b4222-f694-41f0-9685-ff5bb260df2e": "Balanced", ...}}
//                     "modern_standby": false}
// (the schemes in the system's order; "active" may name a scheme that is not installed;
// "modern_standby", the AoAc flag of the power capabilities, is dumped when the image gave it).
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_power_schemes.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = nlohmann::ordered_json;

ImageLoaded power_schemes_failed(std::string text) { return base::Unexpected(std::move(text)); }

// Members are applied in the order the image gives them, so a refusal part way leaves the earlier
// ones in place. A member that is missing changes nothing.
ImageLoaded load_power_schemes(const Json& content, SimPowerSchemes& power_schemes) {
  const std::string where = "\"power_schemes\"";
  if (!content.is_object()) return power_schemes_failed(where + ": must be an object");
  for (const auto& [name, value] : content.items()) {
    if (name == "active") {
      if (!value.is_string()) return power_schemes_failed(where + ": `active` must be a string");
      // Text that normalize_scheme_guid answers with an empty string is kept as written instead of
      // being refused. This also lets the empty string through, which dump_power_schemes writes
      // when there are schemes but no active one.
      power_schemes.set_active_guid(normalize_scheme_guid(value.get<std::string>()).empty()
                                        ? value.get<std::string>()
                                        : normalize_scheme_guid(value.get<std::string>()));
    } else if (name == "schemes") {
      if (!value.is_object()) return power_schemes_failed(where + ": `schemes` must be an object");
      for (const auto& [guid, friendly_name] : value.items()) {
        // Here normalizing serves only as a check: the scheme is installed under the key as the
        // image spells it.
        if (normalize_scheme_guid(guid).empty()) {
          return power_schemes_failed(where + ": `" + guid + "` is not a GUID");
        }
        if (!friendly_name.is_string()) {
          return power_schemes_failed(where + ": the name of `" + guid + "` must be a string");
        }
        power_schemes.install(PowerScheme{guid, friendly_name.get<std::string>()});
      }
    } else if (name == "modern_standby") {
      if (!value.is_boolean()) {
        return power_schemes_failed(where + ": `modern_standby` must be a boolean");
      }
      power_schemes.set_modern_standby(value.get<bool>());
    } else {
      // Refusing unknown members makes a misspelled one show up at load instead of being dropped.
      return power_schemes_failed(where + ": unknown member `" + name + "`");
    }
  }
  return {};
}

void dump_power_schemes(const SimPowerSchemes& power_schemes, Json& image) {
  const auto schemes = power_schemes.schemes();
  const std::string active = power_schemes.active_guid();
  const std::optional<bool> modern_standby = power_schemes.modern_standby_flag();
  if (schemes.empty() && active.empty() && !modern_standby) return;
  Json& section = image["power_schemes"] = Json::object();
  // The two members are written as a pair, so one of them may be empty. When only the standby flag
  // was given, neither appears.
  if (!schemes.empty() || !active.empty()) {
    section["active"] = active;
    Json& list = section["schemes"] = Json::object();
    // An ordered_json object keeps the order of insertion, which is what carries the schemes'
    // order into the image.
    for (const PowerScheme& scheme : schemes) list[scheme.guid] = scheme.friendly_name;
  }
  // The test is whether the flag was given, not its value, so a given false is still written.
  if (modern_standby) section["modern_standby"] = *modern_standby;
}

}  // namespace

std::span<const ImageSection<SimPowerSchemes>> image_sections(std::type_identity<SimPowerSchemes>) {
  // The returned span only points at the table, so the table needs static storage to outlive the
  // call.
  static constexpr ImageSection<SimPowerSchemes> kSections[] = {
      {"power_schemes", load_power_schemes, dump_power_schemes}};
  return kSections;
}

}  // namespace pelmor::windows::sim
