#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "core/windows/com_apartment.hpp"

// The sleep-study diagnostics: three event-log channels and one scheduled task.
namespace pelmor::optimizations::scripts {

inline constexpr std::array<std::string_view, 3> kSleepStudyChannels = {
    "Microsoft-Windows-SleepStudy/Diagnostic",
    "Microsoft-Windows-Kernel-Processor-Power/Diagnostic",
    "Microsoft-Windows-UserModePowerService/Diagnostic",
};
inline constexpr std::string_view kSleepStudyTask =
    "\\Microsoft\\Windows\\Power Efficiency Diagnostics\\AnalyzeSystem";

// What a task job of the tweak answers when the "windows-sta" worker gave no result: the
// apartment or the thread could not be had, the job was lost or threw, or it did not answer
// within `limit`.
std::string sleep_study_worker_text(const windows::StaFailure& failure,
                                    std::chrono::milliseconds limit);

}  // namespace pelmor::optimizations::scripts
