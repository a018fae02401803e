#pragma once

#include <string_view>

// Keys that a script's apply and its restore hook both name.
namespace pelmor::optimizations::scripts {

inline constexpr std::string_view kDeviceGuardKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard";
inline constexpr std::string_view kHvciScenarioKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity";
inline constexpr std::string_view kShadowStacksScenarioKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\KernelShadowStacks";
inline constexpr std::string_view kCredentialGuardScenarioKey =
    "SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\CredentialGuard";
inline constexpr std::string_view kLsaKey = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
inline constexpr std::string_view kVbsValue = "EnableVirtualizationBasedSecurity";
inline constexpr std::string_view kPlatformSecurityValue = "RequirePlatformSecurityFeatures";

}  // namespace pelmor::optimizations::scripts
