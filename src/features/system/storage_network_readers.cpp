/*
 * Collects drives and network adapters and words them for the system pages. The storage readers
 * push the blocking collection through run_blocking, while the network readers await
 * collect_physical_adapters. Three readers return a Fetched text whose flag tells the cache
 * whether to keep it; the other two report failures as an AppError. The two Fetched network
 * readers share adapters_failed, so they word a failure alike.
 */
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "core/log/log.hpp"
#include "core/network_adapters.hpp"
#include "core/runtime/blocking.hpp"
#include "core/windows/windows_error.hpp"
#include "features/system/storage_network_commands.hpp"

// The storage and network readers behind the commands of storage_network_commands.cpp.
namespace pelmor::system {
namespace {

constexpr std::string_view kStorageTarget = "pelmor::features::system::storage::core";
constexpr std::string_view kNetworkTarget = "pelmor::features::system::network::core";
constexpr std::string_view kNoAdaptersFound = "No network adapters found";

using AdapterList = std::vector<core::PhysicalNetworkAdapter>;

// The adapters, or the fallback text with whether it stands for a genuine absence.
core::Fetched<std::string> adapters_failed(const core::AdapterDetectionError& error) {
  const std::string detail = core::fmt_adapter_detection_error(error);
  PELMOR_LOG_WARN(kNetworkTarget, "Failed to get physical adapters: {}", detail);
  // Both branches show the user the same text; they differ in the keep flag. A machine without
  // adapters is a real answer and may be cached, while any other failure should be tried again at
  // the next request, so it also carries its reason.
  if (error.kind == core::AdapterDetectionError::Kind::kNoAdapters) {
    return {std::string(kNoAdaptersFound), true};
  }
  return {std::string(kNoAdaptersFound), false, "Failed to get physical adapters: " + detail};
}

}  // namespace

asio::awaitable<core::Fetched<std::string>> fetch_storage_summary(
    windows::StorageDevices& devices) {
  auto drives =
      co_await runtime::run_blocking([&devices] { return core::collect_storage_drives(devices); });
  // This is a failure of the job itself. Its own message goes to the log alone; the returned
  // reason is built from a fixed text with kEFail.
  if (!drives) {
    PELMOR_LOG_ERROR(kStorageTarget, "Storage collection task failed",
                     log::field("error", drives.error().message));
    const windows::WindowsError error =
        windows::layer_error(windows::kEFail, "Storage collection failed");
    PELMOR_LOG_ERROR(kStorageTarget, "Failed to get storage information",
                     log::field("err", error.display()));
    co_return core::Fetched<std::string>{"Unknown", false,
                                         "Failed to get storage information: " + error.display()};
  }
  // The sum saturates and doesn't wrap. With 5 bytes left below the maximum, a drive of 10 fails
  // the room test and the total becomes the maximum; from then on the room is 0, so further drives
  // leave it there. Without drives the total is 0, which is formatted and kept like any other.
  std::uint64_t total = 0;
  for (const core::StorageDriveInformation& drive : *drives) {
    total = drive.total_space_bytes > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + drive.total_space_bytes;
  }
  co_return core::Fetched<std::string>{core::format_storage_total(total), true};
}

asio::awaitable<base::Result<core::StorageInformation, core::AppError>> fetch_storage_details(
    windows::StorageDevices& devices) {
  // Taken before the job is handed over, so the logged duration includes any wait for a blocking
  // thread as well as the collection.
  const auto started = std::chrono::steady_clock::now();
  auto drives =
      co_await runtime::run_blocking([&devices] { return core::collect_storage_drives(devices); });
  if (!drives) {
    PELMOR_LOG_ERROR(kStorageTarget, "Storage collection task join error",
                     log::field("error", drives.error().message));
    const windows::WindowsError error =
        windows::layer_error(windows::kEFail, "Storage collection join error");
    // No fallback record exists for the details, so the caller gets an error and nothing to cache.
    co_return base::Unexpected(
        core::AppError::operation("Failed to fetch detailed storage info: " + error.display()));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  PELMOR_LOG_DEBUG(kStorageTarget, "Retrieved comprehensive storage information (IOCTL/native)",
                   log::field("duration_ms", static_cast<std::uint64_t>(elapsed.count())),
                   log::field("drive_count", drives->size()));
  co_return core::StorageInformation{std::move(*drives)};
}

asio::awaitable<core::Fetched<std::string>> fetch_network_info(
    windows::NetworkInterfaces& interfaces) {
  auto adapters = co_await core::collect_physical_adapters(interfaces);
  if (!adapters) co_return adapters_failed(adapters.error());
  std::string text;
  for (const core::PhysicalNetworkAdapter& adapter : *adapters) {
    if (!text.empty()) text.push_back('\n');
    text += core::adapter_display_line(adapter);
  }
  // A successful but empty list, or one whose lines are all empty, reads as a genuine absence and
  // is kept.
  if (text.empty()) text = kNoAdaptersFound;
  co_return core::Fetched<std::string>{std::move(text), true};
}

asio::awaitable<core::Fetched<std::string>> fetch_active_network_adapter_info(
    windows::NetworkInterfaces& interfaces) {
  auto adapters = co_await core::collect_physical_adapters(interfaces);
  if (!adapters) co_return adapters_failed(adapters.error());
  if (adapters->empty()) co_return core::Fetched<std::string>{std::string(kNoAdaptersFound), true};
  // One pass finds the best operational adapter. Given operational Wireless A, Ethernet B and
  // Ethernet C in that order, A is taken first, B replaces it by kind and C replaces B on the tie,
  // so C is shown.
  const core::PhysicalNetworkAdapter* chosen = nullptr;
  for (const core::PhysicalNetworkAdapter& adapter : *adapters) {
    if (adapter.status != core::NetworkAdapterStatus::kOperational) continue;
    // Ethernet ranks above Wireless; on a tie the later adapter wins.
    if (chosen == nullptr || adapter.kind <= chosen->kind) chosen = &adapter;
  }
  // With nothing operational the first adapter stands in. The list can't be empty here, because
  // the test above has already answered that case.
  if (chosen == nullptr) chosen = &adapters->front();
  co_return core::Fetched<std::string>{core::adapter_display_line(*chosen), true};
}

asio::awaitable<base::Result<std::string, core::AppError>> fetch_network_adapter_info(
    windows::NetworkInterfaces& interfaces) {
  auto adapters = co_await core::collect_physical_adapters(interfaces);
  // Just the kWindowsApi kind counts as a failed read. Other detection errors fall through to the
  // next test and give the same text as an empty list.
  if (!adapters && adapters.error().kind == core::AdapterDetectionError::Kind::kWindowsApi) {
    co_return base::Unexpected(core::AppError::operation(
        "Failed to enumerate adapters: " + core::fmt_adapter_detection_error(adapters.error())));
  }
  if (!adapters || adapters->empty()) co_return std::string("No network adapters detected");
  std::string text;
  for (const core::PhysicalNetworkAdapter& adapter : *adapters) {
    if (!text.empty()) text.push_back('\n');
    // An adapter without an alias is named by its GUID. A line reads like "Ethernet 2 (kind,
    // status)", with the last two worded by the shared formatters.
    text += fmt::format("{} ({}, {})", adapter.alias.empty() ? adapter.guid : adapter.alias,
                        core::fmt_network_adapter_kind(adapter.kind),
                        core::fmt_network_adapter_status(adapter.status));
  }
  co_return text;
}

}  // namespace pelmor::system
