#include "features/system/cpu/core.hpp"

#include "core/log/log.hpp"
#include "core/log/span.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kCoreTarget = "pelmor::features::system::cpu::core";

}  // namespace

std::string architecture_short_text(std::uint16_t architecture) {
  switch (architecture) {
    case windows::kProcessorArchitectureIntel:
      return "x86";
    case windows::kProcessorArchitectureArm:
      return "ARM";
    case windows::kProcessorArchitectureIa64:
      return "Itanium";
    case windows::kProcessorArchitectureAmd64:
      return "x64";
    case windows::kProcessorArchitectureArm64:
      return "ARM64";
    default:
      return "Unknown";
  }
}

std::string architecture_long_text(const std::string& short_text) {
  if (short_text == "Itanium") return "32-bit operating system, Intel Itanium";
  if (short_text == "ARM64") return "64-bit operating system, ARM64";
  if (short_text == "x64") return "64-bit operating system, AMD64";
  if (short_text == "ARM") return "32-bit operating system, ARM";
  if (short_text == "x86") return "32-bit operating system, x86";
  return "Unknown architecture";
}

std::string get_system_architecture(windows::SystemInfo& system_info) {
  const auto span = PELMOR_SPAN_INFO(kCoreTarget, "get_system_architecture");
  std::string text = architecture_short_text(system_info.system_info().processor_architecture);
  PELMOR_LOG_DEBUG(kCoreTarget, "Retrieved system architecture", log::field("architecture", text));
  return text;
}

std::string get_processor_architecture(windows::SystemInfo& system_info) {
  const auto span = PELMOR_SPAN_INFO(kCoreTarget, "get_processor_architecture");
  std::string text = architecture_long_text(get_system_architecture(system_info));
  PELMOR_LOG_DEBUG(kCoreTarget, "Retrieved processor architecture",
                   log::field("processor_architecture", text));
  return text;
}

}  // namespace pelmor::system
