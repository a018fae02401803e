// The image section of the simulated performance counters, keyed by English path:
//   "performance_counters": {"\\Processor Information(_Total)\\% C1 Time": {"value": 41.5},
//                            "\\Processor Information(_Total)\\Actual Frequency":
//                                {"value": 3792, "rate": false},
//                            "\\Processor Information(_Total)\\% C3 Time":
//                                {"add_status": 3221228473}}
//                           (value defaults to 0, rate to true; add_status refuses the counter)
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_performance_counters.hpp"

namespace pelmor::windows::sim {
namespace {

// Seeds are collected first and passed on in one call, so a refusal at any path leaves `counters`
// as it was.
ImageLoaded load_performance_counters(const ImageJson& content,
                                      SimPerformanceCounters& counters) {
  const std::string section = "\"performance_counters\"";
  // The loop needs this check: items() also walks an array, giving "0", "1" and so on as keys,
  // which would be taken for counter paths.
  if (!content.is_object()) return image_refusal(section + ": must be an object");
  std::vector<SimCounterSeed> seeds;
  for (const auto& [path, body] : content.items()) {
    const std::string where = section + " `" + path + "`";
    PELMOR_TRY_LOAD(only_members(body, {"value", "rate", "add_status"}, where));
    SimCounterSeed seed;
    seed.path = path;
    PELMOR_TRY_LOAD(read_member(body, "value", seed.value, where));
    PELMOR_TRY_LOAD(read_member(body, "rate", seed.rate, where));
    // Looking the member up first keeps an absent status apart from an explicit 0, which still
    // fills the optional.
    if (auto status = body.find("add_status"); status != body.end()) {
      std::uint32_t code = 0;
      PELMOR_TRY_LOAD(read_member(body, "add_status", code, where));
      seed.add_status = code;
    }
    seeds.push_back(std::move(seed));
  }
  counters.set_counters(std::move(seeds));
  return {};
}

void dump_performance_counters(const SimPerformanceCounters& counters, ImageJson& image) {
  const std::vector<SimCounterSeed> seeds = counters.counters();
  if (seeds.empty()) return;
  ImageJson& section = image["performance_counters"] = ImageJson::object();
  for (const SimCounterSeed& seed : seeds) {
    ImageJson body = ImageJson::object();
    // Only departures from the loading defaults are written, so a rate counter with value 0 and no
    // status becomes `{}`, while 3792 with rate false writes both members.
    if (seed.value != 0) body["value"] = seed.value;
    if (!seed.rate) body["rate"] = false;
    if (seed.add_status) body["add_status"] = *seed.add_status;
    // The path is the key, so if two seeds had the same path the later one would replace the
    // earlier.
    section[seed.path] = std::move(body);
  }
}

}  // namespace

std::span<const ImageSection<SimPerformanceCounters>> image_sections(
    std::type_identity<SimPerformanceCounters>) {
  // Static storage keeps the returned span valid after the call.
  static constexpr ImageSection<SimPerformanceCounters> kSections[] = {
      {"performance_counters", load_performance_counters, dump_performance_counters}};
  return kSections;
}

}  // namespace pelmor::windows::sim
