#pragma once

#include <cstdint>
#include <string>

#include "core/base/result.hpp"
#include "core/windows/processes.hpp"
#include "features/performance_mode/models.hpp"

// The foreground boost: which process owns the foreground window, raising a process to the
// above-normal class while remembering its class, and putting a remembered class back. Short
// synchronous calls; failures are texts for the caller, nothing is logged here.
namespace pelmor::performance_mode {

// Query-limited-information together with set-information.
inline constexpr std::uint32_t kPriorityAccess = 0x1200;

base::Result<std::uint32_t, std::string> resolve_foreground_process_id(
    windows::Processes& processes);

// Idle, below-normal and normal become above normal and are recorded with their class; any other
// class (above normal itself, high, real-time) is left alone and recorded as it is, so the boost
// never lowers a process.
base::Result<ProcessPriorityRecord, std::string> boost_process_priority(
    windows::Processes& processes, std::uint32_t process_id);

// Sets the recorded class again.
base::Result<void, std::string> restore_process_priority(windows::Processes& processes,
                                                         const ProcessPriorityRecord& record);

// Whether a boost replaces `priority_class` (idle, below normal, normal).
bool boost_replaces(std::uint32_t priority_class);

// Puts back a record only while its process still runs at above normal and its class is one a
// boost replaces: a reused process id, a class changed since, or a stored high or real-time
// class sets nothing. True when the class was set.
base::Result<bool, std::string> restore_boosted_priority(windows::Processes& processes,
                                                         const ProcessPriorityRecord& record);

}  // namespace pelmor::performance_mode
