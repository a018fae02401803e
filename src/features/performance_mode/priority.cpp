#include "features/performance_mode/priority.hpp"

#include "core/log/format.hpp"
namespace pelmor::performance_mode {
namespace {

std::string failed(std::string_view call, std::uint32_t process_id,
                   const windows::WindowsError& error) {
  return fmt::format("{} failed for {}: {}", call, process_id, error.display());
}

}  // namespace

base::Result<std::uint32_t, std::string> resolve_foreground_process_id(
    windows::Processes& processes) {
  auto owner = processes.foreground_window_owner();
  if (!owner) return base::Unexpected("No foreground window found: " + owner.error().display());
  if (!*owner) return base::Unexpected(std::string("No foreground window found"));
  if ((*owner)->thread_id == 0 || (*owner)->process_id == 0) {
    return base::Unexpected(std::string("Failed to resolve foreground process ID"));
  }
  return (*owner)->process_id;
}

bool boost_replaces(std::uint32_t priority_class) {
  return priority_class == kIdlePriorityClass || priority_class == kBelowNormalPriorityClass ||
         priority_class == kNormalPriorityClass;
}

base::Result<ProcessPriorityRecord, std::string> boost_process_priority(
    windows::Processes& processes, std::uint32_t process_id) {
  auto handle = processes.open_process(process_id, kPriorityAccess);
  if (!handle) return base::Unexpected(failed("OpenProcess", process_id, handle.error()));
  auto current = processes.priority_class(**handle);
  if (!current) return base::Unexpected(failed("GetPriorityClass", process_id, current.error()));
  if (!boost_replaces(*current)) return ProcessPriorityRecord{process_id, *current};
  if (auto set = processes.set_priority_class(**handle, kAboveNormalPriorityClass); !set) {
    return base::Unexpected(failed("SetPriorityClass", process_id, set.error()));
  }
  return ProcessPriorityRecord{process_id, *current};
}

base::Result<void, std::string> restore_process_priority(windows::Processes& processes,
                                                         const ProcessPriorityRecord& record) {
  auto handle = processes.open_process(record.pid, kPriorityAccess);
  if (!handle) return base::Unexpected(failed("OpenProcess", record.pid, handle.error()));
  if (auto set = processes.set_priority_class(**handle, record.original_priority_class); !set) {
    return base::Unexpected(failed("SetPriorityClass", record.pid, set.error()));
  }
  return {};
}

base::Result<bool, std::string> restore_boosted_priority(windows::Processes& processes,
                                                         const ProcessPriorityRecord& record) {
  if (!boost_replaces(record.original_priority_class)) return false;
  auto handle = processes.open_process(record.pid, kPriorityAccess);
  if (!handle) return base::Unexpected(failed("OpenProcess", record.pid, handle.error()));
  auto current = processes.priority_class(**handle);
  if (!current) return base::Unexpected(failed("GetPriorityClass", record.pid, current.error()));
  if (*current != kAboveNormalPriorityClass) return false;
  if (auto set = processes.set_priority_class(**handle, record.original_priority_class); !set) {
    return base::Unexpected(failed("SetPriorityClass", record.pid, set.error()));
  }
  return true;
}

}  // namespace pelmor::performance_mode
