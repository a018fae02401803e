/*
 * Adapts the feature probes to the one shape the system cache takes, ReadOutcome: a value with a
 * kept mark, or an AppError. Each reader awaits a probe and does one of three things: it has
 * keep_result mark a plain success as kept, it hands on a probe's ready-made outcome untouched, or
 * it builds the outcome itself where the error needs a new text. The machine readers take the
 * Machine and the graphics ones the shared GraphicsSources, and no state is held between calls.
 */
#include "features/system/inventory/record_readers.hpp"

#include <utility>

#include "core/runtime/blocking.hpp"
#include "features/system/bios/bios.hpp"
#include "features/system/cpu/core.hpp"
#include "features/system/cpu/service.hpp"
#include "features/system/hostname/hostname.hpp"
#include "features/system/memory/core.hpp"
#include "features/system/motherboard/motherboard.hpp"
#include "features/system/storage_network_commands.hpp"

namespace pelmor::system {
namespace {

// For probes that report failure only as an error: every value they give is real and may be
// cached. A probe that can answer a fallback text must not go through here, as the fallback would
// then be kept.
template <class T>
ReadOutcome<T> keep_result(base::Result<T, core::AppError> value) {
  if (!value) return base::Unexpected(std::move(value.error()));
  return kept<T>(std::move(*value));
}

// One error for the three graphics readers, so the text and identifier are the same whichever is
// absent.
core::AppError readers_missing() {
  return core::AppError::feature_unavailable(std::string(kGraphicsReadersMissing),
                                             "graphics_readers_missing", {});
}

}  // namespace

asio::awaitable<ReadOutcome<std::string>> read_hostname_record(windows::Machine& machine) {
  co_return keep_result(co_await fetch_hostname_text(machine.system_info()));
}

asio::awaitable<ReadOutcome<core::OsInfo>> read_os_record(windows::Machine& machine) {
  co_return keep_result(co_await core::fetch_os_info(machine));
}

asio::awaitable<ReadOutcome<std::string>> read_architecture_record(windows::Machine& machine) {
  // The blocking task gets a pointer to the machine's own SystemInfo, so the machine has to
  // outlive the await.
  windows::SystemInfo* system_info = &machine.system_info();
  auto text = co_await runtime::run_blocking(
      [system_info] { return get_processor_architecture(*system_info); });
  // The architecture probe returns a plain value, so the only error possible here is that of the
  // blocking task itself.
  if (!text) {
    co_return base::Unexpected(
        core::AppError::unexpected("Blocking task failed: " + text.error().message));
  }
  co_return kept(std::move(*text));
}

// The outcome is passed on as it is, because the probe decides whether its text is kept; wrapping
// it again would lose that mark.
asio::awaitable<ReadOutcome<std::string>> read_bios_record(windows::Machine& machine) {
  co_return co_await fetch_bios_info_text(machine);
}

asio::awaitable<ReadOutcome<std::string>> read_motherboard_record(windows::Machine& machine) {
  co_return co_await fetch_motherboard_info_text(machine);
}

asio::awaitable<ReadOutcome<std::string>> read_processor_record(windows::Machine& machine) {
  co_return keep_result(co_await fetch_processor_name(machine));
}

asio::awaitable<ReadOutcome<CpuInformation>> read_cpu_details_record(windows::Machine& machine) {
  co_return keep_result(co_await fetch_processor_details(machine));
}

asio::awaitable<ReadOutcome<std::string>> read_memory_record(windows::Machine& machine) {
  co_return keep_result(co_await fetch_memory_info(machine));
}

asio::awaitable<ReadOutcome<MemoryInformation>> read_memory_details_record(
    windows::Machine& machine) {
  co_return keep_result(co_await fetch_detailed_memory_info(machine));
}

asio::awaitable<ReadOutcome<std::string>> read_network_record(windows::Machine& machine) {
  co_return co_await fetch_network_info(machine.network_interfaces());
}

asio::awaitable<ReadOutcome<std::string>> read_storage_record(windows::Machine& machine) {
  co_return co_await fetch_storage_summary(machine.storage_devices());
}

asio::awaitable<ReadOutcome<core::StorageInformation>> read_storage_details_record(
    windows::Machine& machine) {
  co_return keep_result(co_await fetch_storage_details(machine.storage_devices()));
}

asio::awaitable<ReadOutcome<std::string>> read_graphics_record(
    const core::GraphicsSources& sources) {
  // Tested at each read and not at registration, so a reader put into the sources later is picked
  // up by the next call.
  if (!sources.summary) co_return base::Unexpected(readers_missing());
  co_return co_await sources.summary();
}

asio::awaitable<ReadOutcome<core::GpuInformation>> read_gpu_details_record(
    const core::GraphicsSources& sources) {
  if (!sources.detailed) co_return base::Unexpected(readers_missing());
  co_return keep_result(co_await sources.detailed());
}

asio::awaitable<ReadOutcome<std::vector<core::GpuInformation>>> read_gpu_list_record(
    const core::GraphicsSources& sources) {
  if (!sources.inventory) co_return base::Unexpected(readers_missing());
  auto adapters = co_await sources.inventory();
  // Only a failed enumeration ends here. An empty list passes the test and is kept like any other
  // value.
  if (!adapters) {
    co_return base::Unexpected(core::AppError::operation("Failed to fetch detailed GPU list: " +
                                                         adapters.error().display()));
  }
  co_return kept(std::move(*adapters));
}

}  // namespace pelmor::system
