#include "core/windows/sim/sim_file_probes.hpp"

#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

constexpr std::uint32_t kErrorSharingViolation = 32;

// Trailing separators name the same folder.
std::u16string path_key(std::string_view path) {
  while (path.size() > 3 && (path.ends_with('\\') || path.ends_with('/'))) path.remove_suffix(1);
  return fold_name(path);
}

}  // namespace

base::Result<void, WindowsError> SimFileProbes::open_for_write(std::string_view path) {
  if (auto fault = faults_->take("file_probes.open_for_write", path)) {
    return base::Unexpected(*fault);
  }
  std::optional<Entry> entry = get(path);
  if (!entry) return base::Unexpected(sim_error(kErrorFileNotFound));
  if (entry->directory || entry->read_only) return base::Unexpected(sim_error(kErrorAccessDenied));
  if (entry->locked) return base::Unexpected(sim_error(kErrorSharingViolation));
  return {};
}

bool SimFileProbes::is_directory(std::string_view path) {
  std::optional<Entry> entry = get(path);
  return entry && entry->directory;
}

base::Result<void, WindowsError> SimFileProbes::create_probe_file(std::string_view directory) {
  if (auto fault = faults_->take("file_probes.create_probe_file", directory)) {
    return base::Unexpected(*fault);
  }
  std::optional<Entry> entry = get(directory);
  if (!entry || !entry->directory) return base::Unexpected(sim_error(kErrorPathNotFound));
  if (entry->read_only) return base::Unexpected(sim_error(kErrorAccessDenied));
  std::lock_guard lock(mutex_);
  ++probes_;
  return {};
}

void SimFileProbes::put(std::string_view path, Entry entry) {
  std::lock_guard lock(mutex_);
  entries_[path_key(path)] = {std::string(path), entry};
}

std::optional<SimFileProbes::Entry> SimFileProbes::get(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path_key(path));
  if (it == entries_.end()) return std::nullopt;
  return it->second.second;
}

std::map<std::string, SimFileProbes::Entry> SimFileProbes::entries() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Entry> list;
  for (const auto& [key, value] : entries_) list.emplace(value.first, value.second);
  return list;
}

std::size_t SimFileProbes::probe_files_created() const {
  std::lock_guard lock(mutex_);
  return probes_;
}

}  // namespace pelmor::windows::sim
