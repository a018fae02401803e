/*
 * Builds raw SMBIOS tables and serves them by identifier, together with the identifier list. A
 * table enters either as raw bytes or as structures, which are encoded at once and also kept so
 * they can be read back. One mutex guards the tables, the kept structures and the optional list
 * override, and the getters return copies. The two queries ask for a fault before they lock or
 * look anything up.
 */
#include "core/windows/sim/sim_firmware_tables.hpp"

namespace pelmor::windows::sim {

std::vector<std::uint8_t> build_smbios_table(std::uint8_t major, std::uint8_t minor,
                                             const std::vector<SmbiosStructureSeed>& structures) {
  std::vector<std::uint8_t> data;
  auto add = [&data](const SmbiosStructureSeed& structure) {
    data.push_back(structure.type);
    // The length byte covers the 4-byte header and the formatted bytes but not the strings: 20
    // data bytes give 24.
    data.push_back(static_cast<std::uint8_t>(4 + structure.data.size()));
    // The handle is stored low byte first: 0x0102 becomes 02 01.
    data.push_back(static_cast<std::uint8_t>(structure.handle & 0xFF));
    data.push_back(static_cast<std::uint8_t>(structure.handle >> 8));
    data.insert(data.end(), structure.data.begin(), structure.data.end());
    for (const std::string& text : structure.strings) {
      data.insert(data.end(), text.begin(), text.end());
      data.push_back(0);
    }
    // A structure without strings still ends in two NULs; one with strings adds the second.
    if (structure.strings.empty()) data.push_back(0);
    data.push_back(0);
  };
  // Tracks the highest handle, whatever order the structures come in, so the closing structure
  // gets one above it: handles 5, 9, 2 give 10, and an empty list gives 1.
  std::uint16_t last_handle = 0;
  for (const SmbiosStructureSeed& structure : structures) {
    add(structure);
    if (structure.handle >= last_handle) last_handle = structure.handle;
  }
  add(SmbiosStructureSeed{127, static_cast<std::uint16_t>(last_handle + 1), {}, {}});

  std::vector<std::uint8_t> raw{0, major, minor, 0};
  // The length counts the structures and the closing one, not the 8 header bytes, so it is taken
  // before the two are joined. It is written low byte first: 300 becomes 2C 01 00 00.
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int shift = 0; shift < 32; shift += 8) raw.push_back(static_cast<std::uint8_t>(length >> shift));
  raw.insert(raw.end(), data.begin(), data.end());
  return raw;
}

base::Result<std::vector<std::uint8_t>, WindowsError> SimFirmwareTables::smbios_table_list() {
  if (auto fault = faults_->take("firmware_tables.list", "")) return base::Unexpected(*fault);
  std::lock_guard lock(mutex_);
  // An override wins even when it is an empty vector; only an unset one falls through to the
  // derived list.
  if (list_bytes_) return *list_bytes_;
  std::vector<std::uint8_t> bytes;
  // The map yields identifiers in ascending order, each as four bytes with the lowest first: 1
  // becomes 01 00 00 00.
  for (const auto& [id, table] : tables_) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(id >> shift));
  }
  return bytes;
}

base::Result<std::vector<std::uint8_t>, WindowsError> SimFirmwareTables::smbios_table(
    std::uint32_t id) {
  if (auto fault = faults_->take("firmware_tables.read", std::to_string(id))) {
    return base::Unexpected(*fault);
  }
  std::lock_guard lock(mutex_);
  auto found = tables_.find(id);
  // Windows answers an identifier it does not know with ERROR_NOT_FOUND.
  if (found == tables_.end()) return base::Unexpected(windows_error(hresult_from_win32(1168)));
  return found->second;
}

void SimFirmwareTables::set_table(std::uint32_t id, std::vector<std::uint8_t> raw) {
  std::lock_guard lock(mutex_);
  tables_[id] = std::move(raw);
  // Raw bytes replace any structures kept for this identifier; otherwise seeded() would describe a
  // table that is no longer served.
  seeded_.erase(id);
}

void SimFirmwareTables::set_structures(std::uint32_t id, Seeded seeded) {
  // Encoded before the lock, which keeps the mutex hold short, and before seeded is moved from
  // below.
  std::vector<std::uint8_t> raw = build_smbios_table(seeded.major, seeded.minor, seeded.structures);
  std::lock_guard lock(mutex_);
  tables_[id] = std::move(raw);
  seeded_[id] = std::move(seeded);
}

std::map<std::uint32_t, SimFirmwareTables::Seeded> SimFirmwareTables::seeded() const {
  std::lock_guard lock(mutex_);
  return seeded_;
}

void SimFirmwareTables::clear() {
  std::lock_guard lock(mutex_);
  tables_.clear();
  seeded_.clear();
  // Dropping the override as well makes the list derive from the tables again.
  list_bytes_.reset();
}

void SimFirmwareTables::set_list_bytes(std::optional<std::vector<std::uint8_t>> bytes) {
  std::lock_guard lock(mutex_);
  list_bytes_ = std::move(bytes);
}

std::map<std::uint32_t, std::vector<std::uint8_t>> SimFirmwareTables::tables() const {
  std::lock_guard lock(mutex_);
  return tables_;
}

std::optional<std::vector<std::uint8_t>> SimFirmwareTables::list_bytes() const {
  std::lock_guard lock(mutex_);
  return list_bytes_;
}

}  // namespace pelmor::windows::sim
