// The image sections of the simulated firmware tables and processor:
//   "firmware_tables": {"0": {"version": [3, 3],
//                              "0x1000": {"type": 17, "data": "hex after the header",
//                                         "strings": ["DIMM 0"]}},
//                       "list": "hex of the identifier list, when it is not the tables' own"}
//                      (a table is keyed by its identifier; its structures by their handles, in
//                      table order; a table may give its raw bytes instead: {"raw": "hex"})
//   "system_info":     {"architecture": 9, "cores": 8, "threads_per_core": 2,
//                       "caches": [{"level": 1, "type": "data", "size": 32768, "per_core": true}],
//                       "max_mhz": 3801, "current_mhz": 3801,
//                       "cpuid": {"0": [eax, ebx, ecx, edx]}, "features": [21],
//                       "topology_hex": "...", "power_hex": "...",
//                       "installed_memory_kb": 33554432 (null: the call fails),
//                       "computer_name": "DESKTOP-PELMOR",
//                       "cpu_busy_percent": 12,
//                       "system_times": {"idle": 0, "kernel": 0, "user": 0},
//                       "memory_status": {"memory_load": 37, "total_phys": 34359738368,
//                                         "avail_phys": 21474836480},
//                       "time_zone": {"bias": -60, "standard_bias": 0, "daylight_bias": -60,
//                                     "standard": {"month": 10, "week": 5, "day_of_week": 0,
//                                                  "hour": 3, "minute": 0},
//                                     "daylight": {...}}}
#include <algorithm>
#include <string>

#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_firmware_tables.hpp"
#include "core/windows/sim/sim_system_info.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = nlohmann::ordered_json;
using base::Unexpected;
using Loaded = base::Result<void, std::string>;

// Converts the simulated firmware tables and processor facts between their JSON sections and the
// two facilities that hold them. Binary data passes through a pair of hex helpers, and refusals
// are texts that begin with the place in the image where reading stopped. The two loaders differ
// in how they apply changes: firmware tables are cleared first and then stored one at a time,
// while system information is edited in a local state and stored once at the end. The dump
// functions write the names and number formats that the loaders accept, so both sides have to
// change together.
Loaded hardware_failed(std::string text) { return Unexpected(std::move(text)); }

// Drops spaces, then converts two digits at a time, so "01 ff" gives the bytes 1 and 255. An empty
// string gives no bytes and is not an error.
base::Result<std::vector<std::uint8_t>, std::string> bytes_from_hex(const Json& value,
                                                                    const std::string& where) {
  if (!value.is_string()) return Unexpected(where + ": must be a hex string");
  const std::string text = value.get<std::string>();
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  // Checked after the spaces are gone, since they do not count as digits; the loop below relies on
  // having whole pairs.
  if (digits.size() % 2 != 0) return Unexpected(where + ": odd number of hex digits");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    try {
      std::size_t used = 0;
      const unsigned long byte = std::stoul(digits.substr(i, 2), &used, 16);
      // stoul stops quietly at the first character it can't use: "1g" yields 1 with `used` at 1. A
      // pair such as "g1" makes it throw instead, which the handler turns into the same refusal.
      if (used != 2) return Unexpected(where + ": not hex");
      bytes.push_back(static_cast<std::uint8_t>(byte));
    } catch (const std::exception&) {
      return Unexpected(where + ": not hex");
    }
  }
  return bytes;
}

// Two lower-case digits per byte, high half first: 31 becomes "1f". No spaces are written.
std::string hex_of(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

// Reads one structure, whose key in the table is its handle, and appends it to `out` only after
// all checks have passed.
Loaded load_structure(std::string_view handle_text, const Json& body,
                      std::vector<SmbiosStructureSeed>& out, const std::string& where) {
  PELMOR_TRY_LOAD(only_members(body, {"type", "data", "strings"}, where));
  SmbiosStructureSeed structure;
  try {
    std::size_t used = 0;
    // Base 16 accepts the handle with or without a leading 0x, so "0x1000" and "1000" both mean
    // 4096.
    const unsigned long handle = std::stoul(std::string(handle_text), &used, 16);
    // Trailing characters and handles beyond 16 bits are thrown into the handler below, so they
    // share one refusal with text that stoul itself rejects.
    if (used != handle_text.size() || handle > 0xFFFF) throw std::out_of_range("handle");
    structure.handle = static_cast<std::uint16_t>(handle);
  } catch (const std::exception&) {
    return hardware_failed(where + ": a structure's key is its handle, 0x0000 to 0xFFFF");
  }
  PELMOR_TRY_LOAD(read_member(body, "type", structure.type, where));
  PELMOR_TRY_LOAD(read_member(body, "strings", structure.strings, where));
  if (auto data = body.find("data"); data != body.end()) {
    auto bytes = bytes_from_hex(*data, where + " data");
    if (!bytes) return hardware_failed(bytes.error());
    structure.data = std::move(*bytes);
  }
  // The length byte of an SMBIOS structure counts its 4-byte header as well, and 4 + 251 = 255 is
  // the most it can hold.
  if (structure.data.size() > 251) return hardware_failed(where + ": data longer than 251 bytes");
  for (const std::string& text : structure.strings) {
    // SMBIOS ends each string with a NUL and the set with one more. An empty string would
    // therefore end the set early, and an inner NUL would split one string into two and shift the
    // numbers of those after it.
    if (text.empty() || text.find('\0') != std::string::npos) {
      return hardware_failed(where + ": strings must be non-empty and hold no NUL");
    }
  }
  out.push_back(std::move(structure));
  return {};
}

// Takes four bits at a time from the top, always giving four digits: handle 17 becomes "0x0011".
// load_structure reads this form back.
std::string handle_key(std::uint16_t handle) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) key.push_back(kDigits[(handle >> shift) & 15]);
  return key;
}

Loaded load_firmware_tables(const Json& content, SimFirmwareTables& tables) {
  const std::string where = "\"firmware_tables\"";
  if (!content.is_object()) return hardware_failed(where + ": must be an object");
  // The section replaces the tables rather than adding to them. Tables are stored as they are
  // read, so after a refusal the ones before it are already in place.
  tables.clear();
  for (const auto& [id_text, body] : content.items()) {
    // Has to come before the key is parsed as a number, which this one is not.
    if (id_text == "list") {
      auto bytes = bytes_from_hex(body, where + " list");
      if (!bytes) return hardware_failed(bytes.error());
      tables.set_list_bytes(std::move(*bytes));
      continue;
    }
    const std::string table_where = "SMBIOS table " + id_text;
    std::uint32_t id = 0;
    try {
      std::size_t used = 0;
      id = static_cast<std::uint32_t>(std::stoul(id_text, &used, 10));
      // Table identifiers are decimal: "0x10" stops after its first digit and is refused here,
      // unlike the handles, which are hexadecimal.
      if (used != id_text.size())
        return hardware_failed(table_where + ": the key must be a number");
    } catch (const std::exception&) {
      return hardware_failed(table_where + ": the key must be a number");
    }
    // items() also walks arrays, with indexes as keys, so an array would otherwise have its
    // elements taken for structures.
    if (!body.is_object()) return hardware_failed(table_where + ": must be an object");
    if (auto raw = body.find("raw"); raw != body.end()) {
      // Raw bytes stand for the whole table, so a version or structures beside them are refused
      // instead of being ignored.
      PELMOR_TRY_LOAD(only_members(body, {"raw"}, table_where));
      auto bytes = bytes_from_hex(*raw, table_where + " raw");
      if (!bytes) return hardware_failed(bytes.error());
      tables.set_table(id, std::move(*bytes));
      continue;
    }
    SimFirmwareTables::Seeded seeded;
    // Apart from "version", a key here is taken as a handle; a misspelt name ends in
    // load_structure's refusal. Structures are added in the order of the image, which the ordered
    // JSON type keeps.
    for (const auto& [key, member] : body.items()) {
      if (key == "version") {
        std::vector<std::uint8_t> version;
        PELMOR_TRY_LOAD(read_member(body, "version", version, table_where));
        if (version.size() != 2)
          return hardware_failed(table_where + ": `version` is [major, minor]");
        seeded.major = version[0];
        seeded.minor = version[1];
        continue;
      }
      PELMOR_TRY_LOAD(load_structure(key, member, seeded.structures,
                                     table_where + " structure " + key));
    }
    // Stored only when the whole table has been read. An empty object still stores a table, with
    // the default version and no structures.
    tables.set_structures(id, std::move(seeded));
  }
  return {};
}

// Writes a table by its structures when the facility still has the seed for it, and as raw hex
// otherwise. Both forms can be loaded again.
void dump_firmware_tables(const SimFirmwareTables& tables, Json& image) {
  auto all = tables.tables();
  auto seeded = tables.seeded();
  auto list = tables.list_bytes();
  // An identifier list alone is enough to write the section, even without tables.
  if (all.empty() && !list) return;
  Json& section = image["firmware_tables"] = Json::object();
  for (const auto& [id, raw] : all) {
    auto found = seeded.find(id);
    if (found == seeded.end()) {
      section[std::to_string(id)] = Json{{"raw", hex_of(raw)}};
      continue;
    }
    Json table = Json::object();
    table["version"] = Json::array({found->second.major, found->second.minor});
    // Structures go in by handle, in table order. Handles must differ within a table, since a
    // second structure with the same one would overwrite the first in the JSON object.
    for (const SmbiosStructureSeed& structure : found->second.structures) {
      table[handle_key(structure.handle)] = Json{{"type", structure.type},
                                                 {"data", hex_of(structure.data)},
                                                 {"strings", structure.strings}};
    }
    section[std::to_string(id)] = std::move(table);
  }
  if (list) section["list"] = hex_of(*list);
}

// The position is the number kept in CacheSeed::type and follows the Windows PROCESSOR_CACHE_TYPE
// values, so "data" is 2. Reordering the names would change the meaning of loaded images.
constexpr std::string_view kCacheTypes[] = {"unified", "instruction", "data", "trace"};

// Reads one yearly clock change into `out`, leaving absent members at the values it already has.
Loaded load_transition(const Json& body, TimeZoneTransition& out, const std::string& where) {
  PELMOR_TRY_LOAD(only_members(body, {"month", "week", "day_of_week", "hour", "minute"}, where));
  PELMOR_TRY_LOAD(read_member(body, "month", out.month, where));
  PELMOR_TRY_LOAD(read_member(body, "week", out.week, where));
  PELMOR_TRY_LOAD(read_member(body, "day_of_week", out.day_of_week, where));
  PELMOR_TRY_LOAD(read_member(body, "hour", out.hour, where));
  PELMOR_TRY_LOAD(read_member(body, "minute", out.minute, where));
  // Only upper limits are tested, so a month or week of 0 passes. In a Windows time zone a month
  // of 0 means that there is no change of clocks.
  if (out.month > 12 || out.week > 5 || out.day_of_week > 6 || out.hour > 23 || out.minute > 59) {
    return hardware_failed(where + ": out of range");
  }
  return {};
}

// Must use the names load_transition allows, since it refuses any other member.
Json dump_transition(const TimeZoneTransition& rule) {
  return Json{{"month", rule.month},
              {"week", rule.week},
              {"day_of_week", rule.day_of_week},
              {"hour", rule.hour},
              {"minute", rule.minute}};
}

// Applies the section on top of the facility's present state. Simple members that are absent keep
// their values, while a cache list, cpuid map, memory status or time zone that is present replaces
// the old one whole.
Loaded load_system_info(const Json& content, SimSystemInfo& system_info) {
  const std::string where = "\"system_info\"";
  PELMOR_TRY_LOAD(only_members(
      content,
      {"architecture", "cores", "threads_per_core", "caches", "max_mhz", "current_mhz", "cpuid",
       "features", "topology_hex", "power_hex", "installed_memory_kb", "computer_name",
       "time_zone", "cpu_busy_percent", "system_times", "memory_status", "uptime_ms"},
      where));
  // A local copy, so that the refusals below can return without the facility having changed.
  SimSystemInfo::State state = system_info.state();
  ProcessorSeed& processor = state.processor;
  PELMOR_TRY_LOAD(read_member(content, "architecture", processor.architecture, where));
  PELMOR_TRY_LOAD(read_member(content, "cores", processor.cores, where));
  PELMOR_TRY_LOAD(read_member(content, "threads_per_core", processor.threads_per_core, where));
  PELMOR_TRY_LOAD(read_member(content, "max_mhz", processor.max_mhz, where));
  PELMOR_TRY_LOAD(read_member(content, "current_mhz", processor.current_mhz, where));
  PELMOR_TRY_LOAD(read_member(content, "features", processor.features, where));
  PELMOR_TRY_LOAD(read_member(content, "computer_name", state.computer_name, where));
  PELMOR_TRY_LOAD(read_member(content, "cpu_busy_percent", state.cpu_busy_percent, where));
  PELMOR_TRY_LOAD(read_member(content, "uptime_ms", state.uptime_ms, where));
  // Tests the resulting state, whether or not the section named the member.
  if (state.cpu_busy_percent > 100)
    return hardware_failed(where + ": `cpu_busy_percent` is 0 to 100");
  if (auto times = content.find("system_times"); times != content.end()) {
    const std::string times_where = where + " system_times";
    PELMOR_TRY_LOAD(only_members(*times, {"idle", "kernel", "user"}, times_where));
    // These times are read over the existing ones, so a section with only "idle" leaves kernel and
    // user time alone.
    PELMOR_TRY_LOAD(read_member(*times, "idle", state.system_times.idle, times_where));
    PELMOR_TRY_LOAD(read_member(*times, "kernel", state.system_times.kernel, times_where));
    PELMOR_TRY_LOAD(read_member(*times, "user", state.system_times.user, times_where));
  }
  if (auto memory = content.find("memory_status"); memory != content.end()) {
    // null removes the memory status; leaving the member out keeps the present one.
    if (memory->is_null()) {
      state.memory_status.reset();
    } else {
      const std::string memory_where = where + " memory_status";
      PELMOR_TRY_LOAD(
          only_members(*memory, {"memory_load", "total_phys", "avail_phys"}, memory_where));
      // Starts from defaults, so members missing here do not come from the earlier status.
      MemoryStatus status;
      PELMOR_TRY_LOAD(read_member(*memory, "memory_load", status.memory_load, memory_where));
      PELMOR_TRY_LOAD(read_member(*memory, "total_phys", status.total_phys, memory_where));
      PELMOR_TRY_LOAD(read_member(*memory, "avail_phys", status.avail_phys, memory_where));
      if (status.memory_load > 100 || status.avail_phys > status.total_phys) {
        return hardware_failed(memory_where +
                               ": a load of 0 to 100 and no more available than in total");
      }
      state.memory_status = status;
    }
  }
  // Runs after both counts are read, because the limit is on their product: 8 cores with 2 threads
  // make 16 and pass, 40 with 2 make 80 and are refused. A thread count of 0 is taken as 1. A
  // Windows processor group holds at most 64 logical processors.
  if (processor.cores == 0 || processor.cores * std::max(processor.threads_per_core, 1u) > 64) {
    return hardware_failed(where + ": 1 to 64 logical processors in one group");
  }
  if (auto caches = content.find("caches"); caches != content.end()) {
    if (!caches->is_array()) return hardware_failed(where + ": `caches` must be an array");
    // An empty array is therefore a way to have no caches, while leaving the member out keeps the
    // present ones.
    processor.caches.clear();
    for (const Json& body : *caches) {
      const std::string cache_where = where + " cache";
      PELMOR_TRY_LOAD(only_members(
          body, {"level", "type", "size", "associativity", "line_size", "per_core"}, cache_where));
      CacheSeed cache;
      // The type assumed when a cache does not name one.
      std::string type = "unified";
      PELMOR_TRY_LOAD(read_member(body, "level", cache.level, cache_where));
      PELMOR_TRY_LOAD(read_member(body, "type", type, cache_where));
      PELMOR_TRY_LOAD(read_member(body, "size", cache.size, cache_where));
      PELMOR_TRY_LOAD(read_member(body, "associativity", cache.associativity, cache_where));
      PELMOR_TRY_LOAD(read_member(body, "line_size", cache.line_size, cache_where));
      PELMOR_TRY_LOAD(read_member(body, "per_core", cache.per_core, cache_where));
      auto known = std::ranges::find(kCacheTypes, type);
      if (known == std::end(kCacheTypes))
        return hardware_failed(cache_where + ": unknown type `" + type + "`");
      // The distance from the start of the table is the type number, so "instruction" is stored as
      // 1.
      cache.type = static_cast<std::uint32_t>(known - std::begin(kCacheTypes));
      processor.caches.push_back(cache);
    }
  }
  if (auto cpuid = content.find("cpuid"); cpuid != content.end()) {
    if (!cpuid->is_object()) return hardware_failed(where + ": `cpuid` must be an object");
    processor.cpuid.clear();
    for (const auto& [leaf, registers] : cpuid->items()) {
      std::array<std::uint32_t, 4> values{};
      try {
        // Fewer than four registers or a value that is no number throws here, and a leaf that is
        // not numeric throws in stoul below; both end in the same refusal.
        values = registers.get<std::array<std::uint32_t, 4>>();
        // The leaf key is decimal, matching the to_string in dump_system_info.
        processor.cpuid[static_cast<std::uint32_t>(std::stoul(leaf))] = values;
      } catch (const std::exception&) {
        return hardware_failed(where + ": cpuid leaf `" + leaf + "` must be four numbers");
      }
    }
  }
  // Both members are optional byte buffers handled alike, so the loop pairs each name with the
  // field it fills. An absent name leaves its field as it was.
  for (auto [name, slot] : {std::pair{"topology_hex", &state.topology_bytes},
                            std::pair{"power_hex", &state.power_bytes}}) {
    if (auto hex = content.find(name); hex != content.end()) {
      auto bytes = bytes_from_hex(*hex, where + " " + name);
      if (!bytes) return hardware_failed(bytes.error());
      *slot = std::move(*bytes);
    }
  }
  if (auto memory = content.find("installed_memory_kb"); memory != content.end()) {
    // null is a value of its own here, the call that fails, and has to be caught before
    // read_member, which would refuse it as the wrong type.
    if (memory->is_null()) {
      state.installed_memory_kb.reset();
    } else {
      std::uint64_t kb = 0;
      PELMOR_TRY_LOAD(read_member(content, "installed_memory_kb", kb, where));
      state.installed_memory_kb = kb;
    }
  }
  if (auto zone = content.find("time_zone"); zone != content.end()) {
    const std::string zone_where = where + " time_zone";
    PELMOR_TRY_LOAD(only_members(
        *zone, {"bias", "standard_bias", "daylight_bias", "standard", "daylight"}, zone_where));
    // Built from defaults and not from the present zone, so an omitted bias or transition does not
    // carry over.
    TimeZoneSeed seed;
    PELMOR_TRY_LOAD(read_member(*zone, "bias", seed.bias, zone_where));
    PELMOR_TRY_LOAD(read_member(*zone, "standard_bias", seed.standard_bias, zone_where));
    PELMOR_TRY_LOAD(read_member(*zone, "daylight_bias", seed.daylight_bias, zone_where));
    if (auto rule = zone->find("standard"); rule != zone->end()) {
      PELMOR_TRY_LOAD(load_transition(*rule, seed.standard_date, zone_where + " standard"));
    }
    if (auto rule = zone->find("daylight"); rule != zone->end()) {
      PELMOR_TRY_LOAD(load_transition(*rule, seed.daylight_date, zone_where + " daylight"));
    }
    state.time_zone = seed;
  }
  // The single point where the facility changes, reached only when the whole section has been
  // accepted.
  system_info.set(std::move(state));
  return {};
}

// g++ 12 at -O3 takes the empty state's map, compared and destroyed here, for one read before it
// is initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Writes the complete state once it differs from the default, not just the differing members.
void dump_system_info(const SimSystemInfo& system_info, Json& image) {
  const SimSystemInfo::State state = system_info.state();
  if (state == SimSystemInfo::State{}) return;
  const ProcessorSeed& processor = state.processor;
  Json section = Json::object();
  section["architecture"] = processor.architecture;
  section["cores"] = processor.cores;
  section["threads_per_core"] = processor.threads_per_core;
  Json caches = Json::array();
  for (const CacheSeed& cache : processor.caches) {
    caches.push_back(Json{{"level", cache.level},
                          {"type", kCacheTypes[std::min<std::uint32_t>(cache.type, 3)]},
                          {"size", cache.size},
                          {"associativity", cache.associativity},
                          {"line_size", cache.line_size},
                          {"per_core", cache.per_core}});
  }
  section["caches"] = std::move(caches);
  section["max_mhz"] = processor.max_mhz;
  section["current_mhz"] = processor.current_mhz;
  Json cpuid = Json::object();
  for (const auto& [leaf, registers] : processor.cpuid) cpuid[std::to_string(leaf)] = registers;
  section["cpuid"] = std::move(cpuid);
  section["features"] = processor.features;
  // Written only when set, since the loader would turn even an empty string into a buffer that is
  // present.
  if (state.topology_bytes) section["topology_hex"] = hex_of(*state.topology_bytes);
  if (state.power_bytes) section["power_hex"] = hex_of(*state.power_bytes);
  // Written in both cases, because leaving it out would make the loader keep whatever value the
  // facility had. null brings back the failing call.
  section["installed_memory_kb"] =
      state.installed_memory_kb ? Json(*state.installed_memory_kb) : Json(nullptr);
  section["computer_name"] = state.computer_name;
  section["cpu_busy_percent"] = state.cpu_busy_percent;
  section["uptime_ms"] = state.uptime_ms;
  section["system_times"] = Json{{"idle", state.system_times.idle},
                                 {"kernel", state.system_times.kernel},
                                 {"user", state.system_times.user}};
  if (state.memory_status) {
    section["memory_status"] = Json{{"memory_load", state.memory_status->memory_load},
                                    {"total_phys", state.memory_status->total_phys},
                                    {"avail_phys", state.memory_status->avail_phys}};
  }
  // Both transitions are written even if left at their defaults.
  if (state.time_zone) {
    const TimeZoneSeed& zone = *state.time_zone;
    section["time_zone"] = Json{{"bias", zone.bias},
                                {"standard_bias", zone.standard_bias},
                                {"daylight_bias", zone.daylight_bias},
                                {"standard", dump_transition(zone.standard_date)},
                                {"daylight", dump_transition(zone.daylight_date)}};
  }
  image["system_info"] = std::move(section);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::span<const ImageSection<SimFirmwareTables>> image_sections(
    std::type_identity<SimFirmwareTables>) {
  // The name is the key the dump function writes, so the two have to stay equal. The array is
  // static because the span refers to it after the return.
  static constexpr ImageSection<SimFirmwareTables> kSections[] = {
      {"firmware_tables", load_firmware_tables, dump_firmware_tables}};
  return kSections;
}

// Chosen over the general template, which reports no sections, when the facility type is
// SimSystemInfo.
std::span<const ImageSection<SimSystemInfo>> image_sections(std::type_identity<SimSystemInfo>) {
  static constexpr ImageSection<SimSystemInfo> kSections[] = {
      {"system_info", load_system_info, dump_system_info}};
  return kSections;
}

}  // namespace pelmor::windows::sim
