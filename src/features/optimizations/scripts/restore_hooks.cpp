#include "features/optimizations/scripts/restore_hooks.hpp"

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/system_tools.hpp"
#include "features/optimizations/scripts/tweak_keys.hpp"

namespace pelmor::optimizations::scripts {
namespace {

struct RestoredValue {
  std::string_view key;
  std::string_view name;
};

constexpr std::array<RestoredValue, 10> kCoreIsolationValues = {{
    {kDeviceGuardKey, kVbsValue},
    {kDeviceGuardKey, kPlatformSecurityValue},
    {kHvciScenarioKey, "Enabled"},
    {kShadowStacksScenarioKey, "Enabled"},
    {kShadowStacksScenarioKey, "ChangedInBootCycle"},
    {kShadowStacksScenarioKey, "WasEnabledBy"},
    {kCredentialGuardScenarioKey, "Enabled"},
    {kCredentialGuardScenarioKey, "ChangedInBootCycle"},
    {kCredentialGuardScenarioKey, "WasEnabledBy"},
    {kLsaKey, "RunAsPPL"},
}};

constexpr std::array<RestoredValue, 2> kNtfsValues = {{
    {kFileSystemKey, kLastAccessValue},
    {kFileSystemKey, kShortNamesValue},
}};

std::string member_name(const RestoredValue& value) {
  return std::string(value.key) + "\\" + std::string(value.name);
}

CaptureResult capture_values(ScriptContext& context, std::span<const RestoredValue> values) {
  json::Value payload = json::Value::object();
  for (const RestoredValue& value : values) {
    auto data = read_dword(context, kHklm, value.key, value.name);
    if (!data) return base::Unexpected(std::move(data.error()));
    payload[member_name(value)] = *data ? json::Value(**data) : json::Value(nullptr);
  }
  return std::optional<json::Value>(std::move(payload));
}

// The payload's data in the order of `values`, or nothing when it is not what the capture made:
// the front end keeps the payload and may hand back anything.
std::optional<std::vector<std::optional<std::uint32_t>>> read_payload(
    const json::Value& payload, std::span<const RestoredValue> values) {
  if (!payload.is_object() || payload.size() != values.size()) return std::nullopt;
  std::vector<std::optional<std::uint32_t>> data;
  for (const RestoredValue& value : values) {
    const auto member = payload.find(member_name(value));
    if (member == payload.end()) return std::nullopt;
    if (member->is_null()) {
      data.emplace_back();
      continue;
    }
    if (!member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned()) {
      const auto number = member->get<std::uint64_t>();
      if (number > 0xFFFFFFFFu) return std::nullopt;
      data.emplace_back(static_cast<std::uint32_t>(number));
    } else {
      const auto number = member->get<std::int64_t>();
      if (number < 0 || number > 0xFFFFFFFF) return std::nullopt;
      data.emplace_back(static_cast<std::uint32_t>(number));
    }
  }
  return data;
}

base::Result<std::vector<std::optional<std::uint32_t>>, std::string> restore_values(
    ScriptContext& context, std::string_view id, const json::Value& payload,
    std::span<const RestoredValue> values) {
  auto data = read_payload(payload, values);
  if (!data) return base::Unexpected("Restore data of " + std::string(id) + " is not valid");
  RegistryBatch batch;
  for (std::size_t i = 0; i < values.size(); ++i) {
    batch.set_dword_or_delete(kHklm, values[i].key, values[i].name, (*data)[i]);
  }
  if (auto written = apply_registry_batch(context.machine.registry(), std::move(batch)); !written) {
    return base::Unexpected(std::move(written.error()));
  }
  return std::move(*data);
}

}  // namespace

CaptureResult capture_core_isolation(ScriptContext& context) {
  return capture_values(context, kCoreIsolationValues);
}

ApplyResult restore_core_isolation(ScriptContext& context, const json::Value& payload) {
  auto restored = restore_values(context, "core_isolation", payload, kCoreIsolationValues);
  if (!restored) return base::Unexpected(std::move(restored.error()));
  return set_hypervisor_launch(context, (*restored)[0] == 1u);
}

CaptureResult capture_optimize_ntfs(ScriptContext& context) {
  return capture_values(context, kNtfsValues);
}

ApplyResult restore_optimize_ntfs(ScriptContext& context, const json::Value& payload) {
  auto restored = restore_values(context, "optimize_ntfs", payload, kNtfsValues);
  if (!restored) return base::Unexpected(std::move(restored.error()));
  return {};
}

}  // namespace pelmor::optimizations::scripts
