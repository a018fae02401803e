// The image sections of the disks, volumes and network interfaces:
//   "storage_devices":    {"disks": [{"number": 0, "bus_type": 17, "vendor": "", "model": "...",
//                          "firmware": "...", "serial": "...", "size": 1000204886016,
//                          "media_type": 12, "seek_penalty": false, "trim": true,
//                          "logical_sector": 512, "physical_sector": 512, "partition_style": 1,
//                          "descriptor": true, "activity": {"read_bytes_per_sec": 1048576,
//                          "write_bytes_per_sec": 524288, "reads_per_sec": 64,
//                          "writes_per_sec": 32, "read_time_percent": 3,
//                          "write_time_percent": 2, "queue_depth": 1}}],
//                          "volumes": [{"name": "\\\\?\\Volume{...}\\", "disk": 0,
//                          "mount_paths": ["C:\\"], "file_system": "NTFS", "serial": 1234,
//                          "total": 999, "free": 99, "label": "System", "drive_type": 3}]}
//                         (a disk's size, seek_penalty, trim, sectors and partition_style left
//                         out are refused queries, and so is the performance query of a disk
//                         without activity; a volume without total has no medium, one
//                         without label has none, one without drive_type is fixed (3))
//   "network_interfaces": {"null_table": false, "rows": [{"alias": "Ethernet",
//                          "description": "...", "guid": "{8-4-4-4-12 hex}", "luid": 1,
//                          "index": 7, "type": 6, "oper_status": 1, "hardware": true,
//                          "mac": "00-1A-2B-3C-4D-5E", "address_length": 6,
//                          "dns_servers": ["192.168.1.1", "fe80::1"], "in_addresses": true}]}
//                         (address_length defaults to the mac's byte count; dns_servers are the
//                         resolvers of the adapter-addresses query, IPv4 and IPv6 texts, and
//                         what DHCP gives unless dhcp_dns_servers (written while a static
//                         resolver is set) says otherwise; in_addresses false leaves the row
//                         out of that query)
//   "dns_responders":     {"127.0.0.1": {"delay_ms": 12, "reply": "answer", "doh_status": 200},
//                          "dns.example": {...}}
//                         (the resolvers the simulated DNS probes reach, by address or by the
//                         host of a DoH URL; reply is answer, wrong_id, silence, oversize or
//                         refused; every member optional)

#include <algorithm>

#include "core/base/ip_address.hpp"
#include "core/base/utf.hpp"
#include "core/log/format.hpp"
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_network_interfaces.hpp"
#include "core/windows/sim/sim_storage_devices.hpp"
#include "core/windows/strings.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = nlohmann::ordered_json;
using Loaded = base::Result<void, std::string>;

// Wraps a message as the error side of Loaded; the loaders return an empty Loaded for success.
Loaded fail(std::string text) { return base::Unexpected(std::move(text)); }

// Keeps "left out" apart from a value such as 0 or false: a missing member leaves out untouched. A
// present one is read into a local first, so out changes only after the read.
template <class T>
Loaded read_optional(const Json& object, std::string_view name, std::optional<T>& out,
                     const std::string& where) {
  if (!object.contains(name)) return {};
  T value{};
  PELMOR_TRY_LOAD(read_member(object, name, value, where));
  out = value;
  return {};
}

// Reads disks, then volumes, and hands each entry to devices as soon as it has passed its checks.
// An error in a later entry therefore returns with the earlier ones already stored.
Loaded load_storage_devices(const Json& content, SimStorageDevices& devices) {
  PELMOR_TRY_LOAD(only_members(content, {"disks", "volumes"}, "\"storage_devices\""));
  // Stands in for a missing list, so the loops below need no special case. It must outlive the two
  // references, which may bind to it.
  const Json empty = Json::array();
  const Json& disks = content.contains("disks") ? content["disks"] : empty;
  const Json& volumes = content.contains("volumes") ? content["volumes"] : empty;
  if (!disks.is_array() || !volumes.is_array()) {
    return fail("\"storage_devices\": disks and volumes must be arrays");
  }
  for (std::size_t i = 0; i < disks.size(); ++i) {
    const std::string where = fmt::format("storage disk {}", i);
    const Json& body = disks[i];
    PELMOR_TRY_LOAD(only_members(body,
                                 {"number", "descriptor", "bus_type", "vendor", "model", "firmware",
                                  "serial", "size", "media_type", "seek_penalty", "trim",
                                  "logical_sector", "physical_sector", "partition_style",
                                  "activity"},
                                 where));
    SimDisk disk;
    PELMOR_TRY_LOAD(read_member(body, "number", disk.number, where));
    PELMOR_TRY_LOAD(read_member(body, "descriptor", disk.descriptor, where));
    PELMOR_TRY_LOAD(read_member(body, "bus_type", disk.bus_type, where));
    PELMOR_TRY_LOAD(read_member(body, "vendor", disk.vendor, where));
    PELMOR_TRY_LOAD(read_member(body, "model", disk.model, where));
    PELMOR_TRY_LOAD(read_member(body, "firmware", disk.firmware, where));
    PELMOR_TRY_LOAD(read_member(body, "serial", disk.serial, where));
    // For the members read with read_optional, absence is itself a setting: the empty optional
    // means that the query is refused, which a default of 0 or false could not express.
    PELMOR_TRY_LOAD(read_optional(body, "size", disk.size, where));
    PELMOR_TRY_LOAD(read_member(body, "media_type", disk.media_type, where));
    PELMOR_TRY_LOAD(read_optional(body, "seek_penalty", disk.seek_penalty, where));
    PELMOR_TRY_LOAD(read_optional(body, "trim", disk.trim, where));
    PELMOR_TRY_LOAD(read_optional(body, "logical_sector", disk.logical_sector, where));
    PELMOR_TRY_LOAD(read_optional(body, "physical_sector", disk.physical_sector, where));
    PELMOR_TRY_LOAD(read_optional(body, "partition_style", disk.partition_style, where));
    // Without this member disk.activity stays empty. An activity object with no members still sets
    // it, with the defaults of SimDiskActivity.
    if (auto activity = body.find("activity"); activity != body.end()) {
      const std::string at = where + " activity";
      PELMOR_TRY_LOAD(only_members(*activity,
                                   {"read_bytes_per_sec", "write_bytes_per_sec", "reads_per_sec",
                                    "writes_per_sec", "read_time_percent", "write_time_percent",
                                    "queue_depth"},
                                   at));
      SimDiskActivity seed;
      PELMOR_TRY_LOAD(read_member(*activity, "read_bytes_per_sec", seed.read_bytes_per_sec, at));
      PELMOR_TRY_LOAD(read_member(*activity, "write_bytes_per_sec", seed.write_bytes_per_sec, at));
      PELMOR_TRY_LOAD(read_member(*activity, "reads_per_sec", seed.reads_per_sec, at));
      PELMOR_TRY_LOAD(read_member(*activity, "writes_per_sec", seed.writes_per_sec, at));
      PELMOR_TRY_LOAD(read_member(*activity, "read_time_percent", seed.read_time_percent, at));
      PELMOR_TRY_LOAD(read_member(*activity, "write_time_percent", seed.write_time_percent, at));
      PELMOR_TRY_LOAD(read_member(*activity, "queue_depth", seed.queue_depth, at));
      // Reading and writing share one time budget, so 60 and 40 pass while 60 and 41 are refused.
      if (seed.read_time_percent + seed.write_time_percent > 100) {
        return fail(at + ": read and write time exceed 100 percent");
      }
      disk.activity = seed;
    }
    // The search covers what devices already holds, so a number clashes with earlier entries of
    // this list and also with disks put there before the load. It has to run before put_disk, or
    // the disk would find itself.
    for (const SimDisk& known : devices.disks()) {
      if (known.number == disk.number) return fail(where + ": number listed twice");
    }
    devices.put_disk(std::move(disk));
  }
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const std::string where = fmt::format("storage volume {}", i);
    const Json& body = volumes[i];
    PELMOR_TRY_LOAD(only_members(
        body,
        {"name", "disk", "mount_paths", "file_system", "serial", "total", "free", "label",
         "drive_type"},
        where));
    SimVolume volume;
    PELMOR_TRY_LOAD(read_member(body, "name", volume.name, where));
    PELMOR_TRY_LOAD(read_member(body, "disk", volume.disk, where));
    PELMOR_TRY_LOAD(read_member(body, "mount_paths", volume.mount_paths, where));
    PELMOR_TRY_LOAD(read_member(body, "file_system", volume.file_system, where));
    PELMOR_TRY_LOAD(read_member(body, "serial", volume.serial, where));
    PELMOR_TRY_LOAD(read_optional(body, "total", volume.total, where));
    PELMOR_TRY_LOAD(read_member(body, "free", volume.free, where));
    // volume.label is a plain string, where "" means no label, so the optional serves only to
    // leave the default alone when the member is missing.
    std::optional<std::string> label;
    PELMOR_TRY_LOAD(read_optional(body, "label", label, where));
    if (label) volume.label = std::move(*label);
    std::optional<std::uint32_t> drive_type;
    PELMOR_TRY_LOAD(read_optional(body, "drive_type", drive_type, where));
    if (drive_type) volume.drive_type = *drive_type;
    if (!volume.name.starts_with("\\\\?\\Volume{") || !volume.name.ends_with("}\\")) {
      return fail(where + ": name must be a volume GUID path with its backslash");
    }
    devices.add_volume(std::move(volume));
  }
  return {};
}

// Writes what load_storage_devices reads. With no disks and no volumes the image gets no section
// at all; if just one kind exists, the other is written as an empty array.
void dump_storage_devices(const SimStorageDevices& devices, Json& image) {
  auto disks = devices.disks();
  auto volumes = devices.volumes();
  if (disks.empty() && volumes.empty()) return;
  Json& section = image["storage_devices"] = Json::object();
  Json& disk_list = section["disks"] = Json::array();
  for (const SimDisk& disk : disks) {
    // The image type keeps members in insertion order, so the order of these statements is the
    // order in the written text. That is why size and media_type are added one by one after the
    // fixed members.
    Json body{{"number", disk.number}, {"descriptor", disk.descriptor}, {"bus_type", disk.bus_type},
              {"vendor", disk.vendor}, {"model", disk.model},           {"firmware", disk.firmware},
              {"serial", disk.serial}};
    // An unset optional is left out instead of being written as null or 0, so that loading the
    // image gives an unset one again.
    if (disk.size) body["size"] = *disk.size;
    body["media_type"] = disk.media_type;
    if (disk.seek_penalty) body["seek_penalty"] = *disk.seek_penalty;
    if (disk.trim) body["trim"] = *disk.trim;
    if (disk.logical_sector) body["logical_sector"] = *disk.logical_sector;
    if (disk.physical_sector) body["physical_sector"] = *disk.physical_sector;
    if (disk.partition_style) body["partition_style"] = *disk.partition_style;
    if (disk.activity) {
      const SimDiskActivity& activity = *disk.activity;
      body["activity"] = Json{{"read_bytes_per_sec", activity.read_bytes_per_sec},
                              {"write_bytes_per_sec", activity.write_bytes_per_sec},
                              {"reads_per_sec", activity.reads_per_sec},
                              {"writes_per_sec", activity.writes_per_sec},
                              {"read_time_percent", activity.read_time_percent},
                              {"write_time_percent", activity.write_time_percent},
                              {"queue_depth", activity.queue_depth}};
    }
    disk_list.push_back(std::move(body));
  }
  // ordered_json keeps an object's members in a vector, so adding this member can move the disks
  // array. disk_list must not be used from here on.
  Json& volume_list = section["volumes"] = Json::array();
  for (const SimVolume& volume : volumes) {
    Json body{{"name", volume.name},
              {"disk", volume.disk},
              {"mount_paths", volume.mount_paths},
              {"file_system", volume.file_system},
              {"serial", volume.serial}};
    if (volume.total) body["total"] = *volume.total;
    body["free"] = volume.free;
    // The label and the fixed drive type are left out when they equal what the loader assumes for
    // a missing member, which keeps the image short without losing anything.
    if (!volume.label.empty()) body["label"] = volume.label;
    if (volume.drive_type != kDriveFixed) body["drive_type"] = volume.drive_type;
    volume_list.push_back(std::move(body));
  }
}

// Reads 1 to 16 hex digits of either case, the most that fit in 64 bits, with no prefix or sign.
// On a bad digit out holds the part read so far, so callers may use it only after true.
bool parse_hex(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 16) return false;
  out = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return false;
    // Each digit moves the earlier ones up by one hex place: "1A" gives 1, then 1 * 16 + 10 = 26.
    out = out * 16 + std::uint64_t(digit);
  }
  return true;
}

// Fills the row's GUID fields from the braced text. A false return can leave some of them already
// written, so the caller must then drop the row, as load_network_interfaces does.
bool parse_guid(std::string_view text, InterfaceRow& row) {
  // The length test comes first because the fixed positions used below, up to 36, rely on all 38
  // characters being there.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  std::uint64_t part = 0;
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
  // The digit counts match the field widths, 8 digits for 32 bits and 4 for 16, so the casts cut
  // nothing off.
  if (!parse_hex(text.substr(1, 8), part)) return false;
  row.guid_data1 = static_cast<std::uint32_t>(part);
  if (!parse_hex(text.substr(10, 4), part)) return false;
  row.guid_data2 = static_cast<std::uint16_t>(part);
  if (!parse_hex(text.substr(15, 4), part)) return false;
  row.guid_data3 = static_cast<std::uint16_t>(part);
  for (std::size_t i = 0; i < 8; ++i) {
    // The last eight bytes are split by the dash at 24: bytes 0 and 1 sit at 20 and 22, and bytes
    // 2 to 7 at 25, 27 and so on up to 35.
    const std::size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!parse_hex(text.substr(at, 2), part)) return false;
    row.guid_data4[i] = static_cast<std::uint8_t>(part);
  }
  return true;
}

// The limit counts UTF-16 units, so a character outside the basic plane takes two. A name of
// exactly 257 units fills the field with no terminating zero, so a reader must also stop at the
// array's size. A shorter one leaves the rest of the field as it was.
bool put_name(std::string_view text, std::array<char16_t, 257>& field) {
  std::u16string units = base::utf8_to_utf16_lossy(text);
  if (units.size() > field.size()) return false;
  std::copy(units.begin(), units.end(), field.begin());
  return true;
}

// IPv4 and IPv6 texts as resolver addresses; `where` names the list in the refusal.
base::Result<std::vector<DnsServerAddress>, std::string> dns_server_addresses(
    const std::vector<std::string>& texts, const std::string& where) {
  std::vector<DnsServerAddress> servers;
  for (const std::string& text : texts) {
    DnsServerAddress server;
    if (const auto v4 = base::parse_ipv4(text)) {
      server.family = kAfInet;
      // An IPv4 address takes the first four bytes of the field that holds a whole IPv6 address;
      // family tells a reader how many of them count.
      std::copy(v4->begin(), v4->end(), server.bytes.begin());
    } else if (const auto v6 = base::parse_ipv6(text)) {
      server.family = kAfInet6;
      server.bytes = *v6;
    } else {
      // One bad text refuses the whole list, so a caller gets either all the servers in their
      // given order or none.
      return base::Unexpected(where + " holds " + text + ", which is no IP address");
    }
    servers.push_back(server);
  }
  return servers;
}

// Builds each row completely before add_row, then attaches its resolvers through the row's luid.
// As with the disks, rows stored before an error stay stored.
Loaded load_network_interfaces(const Json& content, SimNetworkInterfaces& interfaces) {
  PELMOR_TRY_LOAD(only_members(content, {"null_table", "rows"}, "\"network_interfaces\""));
  bool null_table = false;
  PELMOR_TRY_LOAD(read_member(content, "null_table", null_table, "\"network_interfaces\""));
  // Set on each load, even to false, so an image without the member clears a flag left from
  // before. This also happens when the image has no rows.
  interfaces.set_null_table(null_table);
  if (!content.contains("rows")) return {};
  const Json& rows = content["rows"];
  if (!rows.is_array()) return fail("\"network_interfaces\": rows must be an array");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string where = fmt::format("network interface {}", i);
    const Json& body = rows[i];
    PELMOR_TRY_LOAD(only_members(body,
                                 {"alias", "description", "guid", "luid", "index", "type",
                                  "oper_status", "hardware", "mac", "address_length", "counters",
                                  "per_second", "dns_servers", "dhcp_dns_servers",
                                  "in_addresses"},
                                 where));
    InterfaceRow row;
    // The guid needs a well-formed default because parse_guid refuses an empty string; without it,
    // a row that leaves guid out could not load.
    std::string alias, description, guid = "{00000000-0000-0000-0000-000000000000}", mac;
    bool hardware = false;
    PELMOR_TRY_LOAD(read_member(body, "alias", alias, where));
    PELMOR_TRY_LOAD(read_member(body, "description", description, where));
    PELMOR_TRY_LOAD(read_member(body, "guid", guid, where));
    PELMOR_TRY_LOAD(read_member(body, "luid", row.luid, where));
    PELMOR_TRY_LOAD(read_member(body, "index", row.index, where));
    PELMOR_TRY_LOAD(read_member(body, "type", row.type, where));
    PELMOR_TRY_LOAD(read_member(body, "oper_status", row.oper_status, where));
    PELMOR_TRY_LOAD(read_member(body, "hardware", hardware, where));
    PELMOR_TRY_LOAD(read_member(body, "mac", mac, where));
    if (!put_name(alias, row.alias) || !put_name(description, row.description)) {
      return fail(where + ": a name is longer than 257 UTF-16 units");
    }
    if (!parse_guid(guid, row)) return fail(where + ": guid must read {8-4-4-4-12 hex digits}");
    std::size_t bytes = 0;
    // Each step covers two digits and the dash after them: "00-1A-2B" is read at 0, 3 and 6 and
    // gives three bytes. An empty mac skips the loop and gives length 0.
    for (std::size_t at = 0; at < mac.size(); at += 3) {
      std::uint64_t value = 0;
      // The test for a full address comes first, so that one pair too many is refused before the
      // write below could run past the array.
      if (bytes == row.physical_address.size() || !parse_hex(mac.substr(at, 2), value) ||
          (at + 2 < mac.size() && mac[at + 2] != '-')) {
        return fail(where + ": mac must be hex pairs joined by '-'");
      }
      row.physical_address[bytes++] = static_cast<std::uint8_t>(value);
    }
    // The order matters: the count from the mac is the default, and address_length replaces it
    // when present. An image can so give a length that differs from the bytes listed, for example
    // 8 with a mac of six pairs.
    row.physical_address_length = static_cast<std::uint32_t>(bytes);
    PELMOR_TRY_LOAD(read_member(body, "address_length", row.physical_address_length, where));
    // Bit 0 carries the hardware mark, and dump_network_interfaces reads the same bit back.
    row.flags = hardware ? 1 : 0;
    InterfaceCounters per_second;
    // Both objects have the same members, so one body reads them through a pointer. "counters"
    // goes straight into the row, while "per_second" fills a separate value that is passed beside
    // the row to add_row.
    for (auto [name, counters] : {std::pair{"counters", &row.counters},
                                  std::pair{"per_second", &per_second}}) {
      const auto found = body.find(name);
      if (found == body.end()) continue;
      const std::string counters_where = where + " " + name;
      PELMOR_TRY_LOAD(only_members(*found,
                                   {"in_octets", "out_octets", "in_ucast_pkts", "in_nucast_pkts",
                                    "out_ucast_pkts", "out_nucast_pkts"},
                                   counters_where));
      PELMOR_TRY_LOAD(read_member(*found, "in_octets", counters->in_octets, counters_where));
      PELMOR_TRY_LOAD(read_member(*found, "out_octets", counters->out_octets, counters_where));
      PELMOR_TRY_LOAD(
          read_member(*found, "in_ucast_pkts", counters->in_ucast_pkts, counters_where));
      PELMOR_TRY_LOAD(
          read_member(*found, "in_nucast_pkts", counters->in_nucast_pkts, counters_where));
      PELMOR_TRY_LOAD(
          read_member(*found, "out_ucast_pkts", counters->out_ucast_pkts, counters_where));
      PELMOR_TRY_LOAD(
          read_member(*found, "out_nucast_pkts", counters->out_nucast_pkts, counters_where));
    }
    std::vector<std::string> dns_texts, dhcp_texts;
    bool in_addresses = true;
    PELMOR_TRY_LOAD(read_member(body, "dns_servers", dns_texts, where));
    PELMOR_TRY_LOAD(read_member(body, "in_addresses", in_addresses, where));
    // The texts are parsed before add_row, so a bad entry in dns_servers is refused while this row
    // is not yet stored.
    auto servers = dns_server_addresses(dns_texts, where + ": dns_servers");
    if (!servers) return fail(servers.error());
    interfaces.add_row(row, per_second);
    // With no servers and in_addresses true there is nothing to record. A row that is hidden from
    // the query needs the call even when its server list is empty.
    if (!servers->empty() || !in_addresses) {
      interfaces.set_dns_servers(row.luid, std::move(*servers), in_addresses);
    }
    // Presence is tested, not content: an empty array still reaches set_dhcp_dns_servers and says
    // that DHCP gives no resolver, while a missing member makes no such call.
    if (body.contains("dhcp_dns_servers")) {
      PELMOR_TRY_LOAD(read_member(body, "dhcp_dns_servers", dhcp_texts, where));
      auto dhcp = dns_server_addresses(dhcp_texts, where + ": dhcp_dns_servers");
      if (!dhcp) return fail(dhcp.error());
      interfaces.set_dhcp_dns_servers(row.luid, std::move(*dhcp));
    }
  }
  return {};
}

// The way back from dns_server_addresses. An IPv4 entry uses the first four bytes; any other
// family is written as IPv6 from the whole field.
Json dns_server_texts(const std::vector<DnsServerAddress>& servers) {
  Json texts = Json::array();
  for (const DnsServerAddress& server : servers) {
    if (server.family == kAfInet) {
      texts.push_back(
          base::format_ipv4({server.bytes[0], server.bytes[1], server.bytes[2], server.bytes[3]}));
    } else {
      texts.push_back(base::format_ipv6(server.bytes));
    }
  }
  return texts;
}

// Writes the rows in a form that load_network_interfaces accepts, leaving out members that hold
// the loader's defaults. A null table without rows still gets a section, since the flag would
// otherwise be lost.
void dump_network_interfaces(const SimNetworkInterfaces& interfaces, Json& image) {
  auto rows = interfaces.rows();
  // Runs parallel to rows: entry i holds the rates of rows[i], and the loop below indexes both
  // with the same i.
  const auto per_second = interfaces.per_second();
  if (rows.empty() && !interfaces.null_table()) return;
  Json& section = image["network_interfaces"] = Json::object();
  if (interfaces.null_table()) section["null_table"] = true;
  Json& list = section["rows"] = Json::array();
  const auto counters_json = [](const InterfaceCounters& counters) {
    return Json{{"in_octets", counters.in_octets},
                {"out_octets", counters.out_octets},
                {"in_ucast_pkts", counters.in_ucast_pkts},
                {"in_nucast_pkts", counters.in_nucast_pkts},
                {"out_ucast_pkts", counters.out_ucast_pkts},
                {"out_nucast_pkts", counters.out_nucast_pkts}};
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const InterfaceRow& row = rows[i];
    std::string mac;
    // The length can come from address_length and need not match the stored bytes. With 40 the
    // loop stops after 32 bytes, while address_length below is still written as 40.
    const std::size_t shown = std::min<std::size_t>(row.physical_address_length, 32);
    for (std::size_t i = 0; i < shown; ++i) {
      // The dash goes before each byte but the first, so 0x00 and 0x1A give "00-1A", the form the
      // loader's steps of three expect.
      mac += fmt::format("{}{:02X}", i == 0 ? "" : "-", row.physical_address[i]);
    }
    // The name arrays are passed with their sizes because a full one has no terminating zero. The
    // length is written even when it equals the mac's byte count.
    list.push_back(
        Json{{"alias", wide_buf_to_string(row.alias.data(), row.alias.size())},
             {"description", wide_buf_to_string(row.description.data(), row.description.size())},
             {"guid", interface_guid_text(row)},
             {"luid", row.luid},
             {"index", row.index},
             {"type", row.type},
             {"oper_status", row.oper_status},
             {"hardware", (row.flags & 1) != 0},
             {"mac", mac},
             {"address_length", row.physical_address_length}});
    // list.back() is the row just pushed, so these optional members must be added before the next
    // push_back.
    if (row.counters != InterfaceCounters{}) list.back()["counters"] = counters_json(row.counters);
    const std::vector<DnsServerAddress> servers = interfaces.dns_servers(row.luid);
    if (!servers.empty()) list.back()["dns_servers"] = dns_server_texts(servers);
    // What DHCP gives, when a static resolver is in use in its place.
    if (const auto dhcp = interfaces.dhcp_dns_servers(row.luid); dhcp != servers) {
      // Can be an empty array, when resolvers are set but DHCP gives none. The loader keeps that
      // apart from a missing member.
      list.back()["dhcp_dns_servers"] = dns_server_texts(dhcp);
    }
    if (!interfaces.listed_in_addresses(row.luid)) list.back()["in_addresses"] = false;
    // The rates are not part of InterfaceRow, so they come from the parallel list and are written
    // only when they differ from the default.
    if (per_second[i] != InterfaceCounters{}) {
      list.back()["per_second"] = counters_json(per_second[i]);
    }
  }
}

using Reply = SimNetworkInterfaces::DnsResponder::Reply;
// Serves both directions: the loader searches by text, the dump by value. Each Reply value needs
// an entry here, because dump_dns_responders uses the entry it finds without testing for the end.
constexpr std::pair<Reply, std::string_view> kReplies[] = {{Reply::kAnswer, "answer"},
                                                           {Reply::kWrongId, "wrong_id"},
                                                           {Reply::kSilence, "silence"},
                                                           {Reply::kOversize, "oversize"},
                                                           {Reply::kRefused, "refused"}};

// Each key of the object is a destination and its body describes the answer. An entry is stored
// once its reply text is known to kReplies, so an unknown one ends the load with the earlier
// destinations already set.
Loaded load_dns_responders(const Json& content, SimNetworkInterfaces& interfaces) {
  if (!content.is_object()) return fail("\"dns_responders\" must be an object");
  for (const auto& [destination, body] : content.items()) {
    const std::string where = "dns responder `" + destination + "`";
    PELMOR_TRY_LOAD(only_members(body, {"delay_ms", "reply", "doh_status"}, where));
    SimNetworkInterfaces::DnsResponder responder;
    std::uint32_t delay_ms = 0;
    // The default has to be one of the texts in kReplies, since a missing reply goes through the
    // same search as a given one.
    std::string reply = "answer";
    PELMOR_TRY_LOAD(read_member(body, "delay_ms", delay_ms, where));
    PELMOR_TRY_LOAD(read_member(body, "reply", reply, where));
    PELMOR_TRY_LOAD(read_member(body, "doh_status", responder.doh_status, where));
    const auto* known = std::find_if(std::begin(kReplies), std::end(kReplies),
                                     [&](const auto& entry) { return entry.second == reply; });
    if (known == std::end(kReplies)) return fail(where + ": unknown reply `" + reply + "`");
    responder.reply = known->first;
    responder.delay = std::chrono::milliseconds(delay_ms);
    interfaces.set_dns_responder(destination, responder);
  }
  return {};
}

// Adds no section when there are no responders. Otherwise it writes the three members of each one,
// defaults included, unlike the dumps above.
void dump_dns_responders(const SimNetworkInterfaces& interfaces, Json& image) {
  const auto responders = interfaces.dns_responders();
  if (responders.empty()) return;
  Json& section = image["dns_responders"] = Json::object();
  for (const auto& [destination, responder] : responders) {
    const auto* reply = std::find_if(std::begin(kReplies), std::end(kReplies),
                                     [&](const auto& entry) { return entry.first == responder.reply; });
    section[destination] = Json{{"delay_ms", responder.delay.count()},
                                {"reply", reply->second},
                                {"doh_status", responder.doh_status}};
  }
}

}  // namespace

// The unnamed argument carries no data; its type picks the overload for one simulator. Each table
// entry ties a section name to the pair of functions that read and write it, so the name here must
// match the key its dump function uses.
std::span<const ImageSection<SimStorageDevices>> image_sections(
    std::type_identity<SimStorageDevices>) {
  // static keeps the table alive after the return, which the span needs because it only points to
  // it.
  static constexpr ImageSection<SimStorageDevices> kSections[] = {
      {"storage_devices", load_storage_devices, dump_storage_devices}};
  return kSections;
}

// One simulator fills two sections here, so the resolvers and the interfaces have separate keys in
// the image and either can be left out.
std::span<const ImageSection<SimNetworkInterfaces>> image_sections(
    std::type_identity<SimNetworkInterfaces>) {
  static constexpr ImageSection<SimNetworkInterfaces> kSections[] = {
      {"network_interfaces", load_network_interfaces, dump_network_interfaces},
      {"dns_responders", load_dns_responders, dump_dns_responders}};
  return kSections;
}

}  // namespace pelmor::windows::sim
