#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/registrar.hpp"
#include "context/context.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/gpu_information.hpp"
#include "core/graphics_sources.hpp"
#include "core/metric_snapshot.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/storage_drives.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/machine.hpp"
#include "features/system/cpu/types.hpp"
#include "features/system/memory/types.hpp"

// The system information bundle: all fifteen records of the system pages in one reply, each in a
// MetricSnapshot. Every call collects the fifteen again through their cache entries; a record
// that does not come back fresh falls back to the data of the last bundle, kept in the durable
// snapshot "state/system/system_information_bundle.json", marked stale.
namespace pelmor::system {

struct SystemInformationBundle {
  core::MetricSnapshot<std::string> hostname;
  core::MetricSnapshot<core::OsInfo> os_info;
  core::MetricSnapshot<std::string> system_architecture;
  core::MetricSnapshot<std::string> bios;
  core::MetricSnapshot<std::string> motherboard;
  core::MetricSnapshot<std::string> processor;
  core::MetricSnapshot<CpuInformation> cpu_details;
  core::MetricSnapshot<std::string> memory;
  core::MetricSnapshot<MemoryInformation> memory_details;
  core::MetricSnapshot<std::string> graphics;
  core::MetricSnapshot<core::GpuInformation> gpu_details;
  core::MetricSnapshot<std::vector<core::GpuInformation>> gpu_details_all;
  core::MetricSnapshot<std::string> network;
  core::MetricSnapshot<std::string> storage;
  core::MetricSnapshot<core::StorageInformation> storage_details;

  static auto json_record() {
    using R = SystemInformationBundle;
    return json::record(
        "SystemInformationBundle", json::required("hostname", &R::hostname),
        json::required("osInfo", &R::os_info),
        json::required("systemArchitecture", &R::system_architecture),
        json::required("bios", &R::bios), json::required("motherboard", &R::motherboard),
        json::required("processor", &R::processor), json::required("cpuDetails", &R::cpu_details),
        json::required("memory", &R::memory), json::required("memoryDetails", &R::memory_details),
        json::required("graphics", &R::graphics), json::required("gpuDetails", &R::gpu_details),
        json::required("gpuDetailsAll", &R::gpu_details_all),
        json::required("network", &R::network), json::required("storage", &R::storage),
        json::required("storageDetails", &R::storage_details));
  }
};

inline constexpr std::string_view kBundleSnapshotFile =
    "state/system/system_information_bundle.json";
inline constexpr std::uint32_t kBundleSchemaVersion = 1;

// The bundle's durable snapshot under the context's data folder; Unexpected "AppContext
// directories not initialized" before the folders are set.
base::Result<core::DurableSnapshot, core::AppError> system_information_bundle_snapshot_path(
    const context::AppContext& context);

// A record collected anew, merged with the same record of the previous bundle: a fresh one as it
// is; otherwise the previous data, when there is any, marked stale with the new error at `now_ms`.
template <class T>
core::MetricSnapshot<T> merge_stale_snapshot(core::MetricSnapshot<T> collected,
                                             const core::MetricSnapshot<T>* previous,
                                             std::uint64_t now_ms) {
  if (collected.status == core::MetricStatus::kFresh) return collected;
  if (previous == nullptr || !previous->data) return collected;
  core::MetricSnapshot<T> stale;
  stale.status = core::MetricStatus::kStale;
  stale.collected_at_ms = now_ms;
  stale.data = previous->data;
  stale.error = std::move(collected.error);
  return stale;
}

// The fifteen records merged with the previous bundle (if any): gpuDetailsAll first, then
// gpuDetails (the first adapter of a merged list that has one, with the list's status, time and
// error; otherwise its own record merged), then the others in field order.
SystemInformationBundle merge_with_previous(SystemInformationBundle collected,
                                            const SystemInformationBundle* previous,
                                            std::uint64_t now_ms);

// The fifteen records, collected together in the calling task through their cache entries.
asio::awaitable<SystemInformationBundle> collect_system_information_bundle(
    const context::AppContext& context, windows::Machine& machine,
    const core::GraphicsSources& graphics);

// The whole command: load the previous bundle, collect, merge, save, answer.
asio::awaitable<SystemInformationBundle> get_system_information_bundle(
    const context::AppContext& context, windows::Machine& machine,
    const core::GraphicsSources& graphics);

void add_system_information_bundle(commands::Registrar& commands,
                                   std::shared_ptr<core::GraphicsSources> graphics);

}  // namespace pelmor::system
