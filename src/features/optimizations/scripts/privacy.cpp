// Tweaks that limit what Windows reports about the user and what it promotes to the user.
#include <array>
#include <string_view>

#include "features/optimizations/scripts/registry_batch.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts {
namespace {

constexpr std::string_view kMrtPolicy = "SOFTWARE\\Policies\\Microsoft\\MRT";
constexpr std::string_view kMpGears = "SOFTWARE\\Microsoft\\RemovalTools\\MpGears";
constexpr std::string_view kCloudContent = "SOFTWARE\\Policies\\Microsoft\\Windows\\CloudContent";
constexpr std::string_view kContentDelivery =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";
constexpr std::string_view kAccountNotifications =
    "Software\\Microsoft\\Windows\\CurrentVersion\\SystemSettings\\AccountNotifications";
constexpr std::string_view kSystemPolicy = "SOFTWARE\\Policies\\Microsoft\\Windows\\System";
constexpr std::string_view kWindowsAi = "SOFTWARE\\Policies\\Microsoft\\Windows\\WindowsAI";
constexpr std::string_view kExplorerAdvanced =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
constexpr std::string_view kDnsClient = "SOFTWARE\\Policies\\Microsoft\\Windows NT\\DNSClient";

constexpr std::array<std::string_view, 18> kContentDeliveryValues = {
    "ContentDeliveryAllowed",           "FeatureManagementEnabled",
    "SubscribedContentEnabled",         "RemediationRequired",
    "OemPreInstalledAppsEnabled",       "PreInstalledAppsEnabled",
    "PreInstalledAppsEverEnabled",      "SilentInstalledAppsEnabled",
    "SubscribedContent-310093Enabled",  "SubscribedContent-338393Enabled",
    "SubscribedContent-353694Enabled",  "SubscribedContent-353696Enabled",
    "SystemPaneSuggestionsEnabled",     "SubscribedContent-338387Enabled",
    "RotatingLockScreenOverlayEnabled", "SubscribedContent-338388Enabled",
    "SubscribedContent-338389Enabled",  "SoftLandingEnabled"};
// The content values detect reads, in its order.
constexpr std::array<std::string_view, 7> kContentDeliveryChecked = {
    "ContentDeliveryAllowed",      "FeatureManagementEnabled", "SubscribedContentEnabled",
    "OemPreInstalledAppsEnabled",  "PreInstalledAppsEnabled",  "SilentInstalledAppsEnabled",
    "SystemPaneSuggestionsEnabled"};
constexpr std::array<std::string_view, 4> kConsumerPolicies = {
    "DisableCloudOptimizedContent", "DisableConsumerAccountStateContent", "DisableSoftLanding",
    "DisableWindowsConsumerFeatures"};
constexpr std::array<std::string_view, 5> kSpotlightValues = {
    "DisableWindowsSpotlightFeatures", "DisableWindowsSpotlightWindowsWelcomeExperience",
    "DisableWindowsSpotlightOnActionCenter", "DisableWindowsSpotlightOnSettings",
    "DisableThirdPartySuggestions"};
constexpr std::array<std::string_view, 3> kActivityValues = {
    "EnableActivityFeed", "UploadUserActivities", "PublishUserActivities"};

}  // namespace

ApplyResult apply_msrt_telemetry(ScriptContext& context, bool on) {
  RegistryBatch batch;
  batch.set_dword_or_delete(kHklm, kMrtPolicy, "DontReportInfectionInformation", off_value(on, 1))
      .set_dword_or_delete(kHklm, kMpGears, "HeartbeatTrackingIndex", off_value(on, 0));
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_msrt_telemetry(ScriptContext& context) {
  return dword_equals(context, kHklm, kMrtPolicy, "DontReportInfectionInformation", 1);
}

ApplyResult apply_content_delivery(ScriptContext& context, bool on) {
  RegistryBatch batch;
  for (std::string_view name : kContentDeliveryValues) {
    batch.set_dword(kHkcu, kContentDelivery, name, name == "RemediationRequired" ? 0 : on);
  }
  batch.set_dword(kHkcu, kAccountNotifications, "EnableAccountNotifications", on);
  for (std::string_view name : kConsumerPolicies) {
    batch.set_dword_or_delete(kHklm, kCloudContent, name, off_value(on, 1));
  }
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_content_delivery(ScriptContext& context) {
  auto consumer = read_dword(context, kHklm, kCloudContent, "DisableWindowsConsumerFeatures");
  if (!consumer) return base::Unexpected(std::move(consumer.error()));
  bool user_values_off = true;
  for (std::string_view name : kContentDeliveryChecked) {
    auto value = read_dword(context, kHkcu, kContentDelivery, name);
    if (!value) return base::Unexpected(std::move(value.error()));
    user_values_off = user_values_off && is(*value, 0);
  }
  auto notifications =
      read_dword(context, kHkcu, kAccountNotifications, "EnableAccountNotifications");
  if (!notifications) return base::Unexpected(std::move(notifications.error()));
  user_values_off = user_values_off && is(*notifications, 0);
  bool policies_set = absent_or(*consumer, 1);
  for (std::string_view name : kConsumerPolicies) {
    if (name == "DisableWindowsConsumerFeatures") continue;
    policies_set =
        policies_set && absent_or(read_dword_or_absent(context, kHklm, kCloudContent, name), 1);
  }
  return user_values_off && policies_set;
}

ApplyResult apply_windows_spotlight(ScriptContext& context, bool on) {
  RegistryBatch batch;
  for (std::string_view name : kSpotlightValues) {
    batch.set_dword_or_delete(kHkcu, kCloudContent, name, off_value(on, 1));
  }
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_windows_spotlight(ScriptContext& context) {
  return dword_equals(context, kHkcu, kCloudContent, "DisableWindowsSpotlightFeatures", 1);
}

ApplyResult apply_activity_feed(ScriptContext& context, bool on) {
  RegistryBatch batch;
  for (std::string_view name : kActivityValues) batch.set_dword(kHklm, kSystemPolicy, name, on);
  return apply_registry_batch(context.machine.registry(), std::move(batch));
}

DetectResult detect_activity_feed(ScriptContext& context) {
  return dword_equals(context, kHklm, kSystemPolicy, "EnableActivityFeed", 0);
}

ApplyResult apply_recall(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kWindowsAi,
                              "DisableAIDataAnalysis", off_value(on, 1));
}

DetectResult detect_recall(ScriptContext& context) {
  return dword_equals(context, kHklm, kWindowsAi, "DisableAIDataAnalysis", 1);
}

ApplyResult apply_app_launch_tracking(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHkcu, kExplorerAdvanced,
                              "Start_TrackProgs", std::optional<std::uint32_t>(on));
}

DetectResult detect_app_launch_tracking(ScriptContext& context) {
  return dword_equals(context, kHkcu, kExplorerAdvanced, "Start_TrackProgs", 0);
}

ApplyResult apply_llmnr(ScriptContext& context, bool on) {
  return apply_registry_value(context.machine.registry(), kHklm, kDnsClient, "EnableMulticast",
                              off_value(on, 0));
}

DetectResult detect_llmnr(ScriptContext& context) {
  return dword_equals(context, kHklm, kDnsClient, "EnableMulticast", 0);
}

}  // namespace pelmor::optimizations::scripts
