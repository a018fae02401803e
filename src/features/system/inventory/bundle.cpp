// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "features/system/inventory/bundle.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "core/cache/cache.hpp"
#include "core/log/log.hpp"
#include "features/system/inventory/record_readers.hpp"
#include "features/system/inventory/system_command.hpp"

namespace pelmor::system {
namespace {

constexpr std::string_view kInventoryTarget = "pelmor::features::system::inventory";

std::uint64_t now_ms(const context::AppContext& context) {
  return core::metric_collected_at_ms(context.clock().wall_now());
}

// The record through its cache entry: the reader runs on a miss (and once more, outside the
// cache, when the cached road fails). Marked as a fallback when the reader answered one.
template <class T, class Reader>
asio::awaitable<ReadOutcome<T>> get_cached_system_record(const context::AppContext& context,
                                                         std::string_view store_key,
                                                         Reader reader) {
  auto manager = context.cache_manager();
  if (!manager) co_return base::Unexpected(std::move(manager.error()));
  core::CacheSpec spec = system_member(store_key).spec(context.cache_lifetimes());
  co_return co_await core::get_or_fetch_cached_marked<T>(**manager, std::move(spec),
                                                         std::move(reader));
}

// A reading is fresh. A fallback text ("Unknown", "No network adapters found") is no reading: it
// is stale with the failure it stands for, so the merge serves the last good data in its place
// and the saved bundle keeps that data.
template <class T>
core::MetricSnapshot<T> snapshot_from_result(ReadOutcome<T> outcome, std::uint64_t now) {
  core::MetricSnapshot<T> snapshot;
  snapshot.collected_at_ms = now;
  if (outcome && outcome->keep) {
    snapshot.status = core::MetricStatus::kFresh;
    snapshot.data = std::move(outcome->value);
  } else if (outcome) {
    snapshot.status = core::MetricStatus::kStale;
    snapshot.data = std::move(outcome->value);
    std::string failure = outcome->failure.empty()
                              ? std::string("the reading failed and its fallback was answered")
                              : std::move(outcome->failure);
    snapshot.error =
        core::DomainError::system(core::AppError::operation(std::move(failure))).display();
  } else {
    snapshot.status = core::MetricStatus::kError;
    snapshot.error = core::DomainError::system(std::move(outcome.error())).display();
  }
  return snapshot;
}

// One record of the bundle into its field. Never fails: a failure becomes an error snapshot.
template <class T, class Reader>
asio::awaitable<void> collect_bundle_item(const context::AppContext* context,
                                          std::string_view store_key, Reader reader,
                                          core::MetricSnapshot<T>* into) {
  auto outcome = co_await get_cached_system_record<T>(*context, store_key, std::move(reader));
  *into = snapshot_from_result<T>(std::move(outcome), now_ms(*context));
}

// A reader of the machine, holding a plain pointer (a capture that g++ 12 may destroy twice
// inside a co_await must be trivially destructible).
template <auto Read>
auto machine_reader(windows::Machine* machine) {
  return [machine] { return Read(*machine); };
}
template <auto Read>
auto graphics_reader(const core::GraphicsSources* graphics) {
  return [graphics] { return Read(*graphics); };
}

}  // namespace

base::Result<core::DurableSnapshot, core::AppError> system_information_bundle_snapshot_path(
    const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return base::Unexpected(std::move(directories.error()));
  return core::DurableSnapshot{directories->app_data_dir / kBundleSnapshotFile,
                               kBundleSchemaVersion};
}

SystemInformationBundle merge_with_previous(SystemInformationBundle collected,
                                            const SystemInformationBundle* previous,
                                            std::uint64_t now) {
  auto field = [previous](auto member) -> decltype(&(previous->*member)) {
    return previous == nullptr ? nullptr : &(previous->*member);
  };
  using B = SystemInformationBundle;
  SystemInformationBundle merged;
  merged.gpu_details_all =
      merge_stale_snapshot(std::move(collected.gpu_details_all), field(&B::gpu_details_all), now);
  if (merged.gpu_details_all.data && !merged.gpu_details_all.data->empty()) {
    merged.gpu_details.status = merged.gpu_details_all.status;
    merged.gpu_details.collected_at_ms = merged.gpu_details_all.collected_at_ms;
    merged.gpu_details.error = merged.gpu_details_all.error;
    merged.gpu_details.data = merged.gpu_details_all.data->front();
  } else {
    merged.gpu_details =
        merge_stale_snapshot(std::move(collected.gpu_details), field(&B::gpu_details), now);
  }
  auto merge = [&](auto member) {
    merged.*member = merge_stale_snapshot(std::move(collected.*member), field(member), now);
  };
  merge(&B::hostname);
  merge(&B::os_info);
  merge(&B::system_architecture);
  merge(&B::bios);
  merge(&B::motherboard);
  merge(&B::processor);
  merge(&B::cpu_details);
  merge(&B::memory);
  merge(&B::memory_details);
  merge(&B::graphics);
  merge(&B::network);
  merge(&B::storage);
  merge(&B::storage_details);
  return merged;
}

asio::awaitable<SystemInformationBundle> collect_system_information_bundle(
    const context::AppContext& context, windows::Machine& machine,
    const core::GraphicsSources& graphics) {
  using namespace asio::experimental::awaitable_operators;
  const context::AppContext* on = &context;
  windows::Machine* m = &machine;
  const core::GraphicsSources* g = &graphics;
  SystemInformationBundle b;
  // The fifteen advance together inside this task; each writes only its own field.
  co_await (
      collect_bundle_item(on, "hostname", machine_reader<&read_hostname_record>(m), &b.hostname) &&
      collect_bundle_item(on, "os_info", machine_reader<&read_os_record>(m), &b.os_info) &&
      collect_bundle_item(on, "architecture_info", machine_reader<&read_architecture_record>(m),
                          &b.system_architecture) &&
      collect_bundle_item(on, "bios_info", machine_reader<&read_bios_record>(m), &b.bios) &&
      collect_bundle_item(on, "motherboard_info", machine_reader<&read_motherboard_record>(m),
                          &b.motherboard) &&
      collect_bundle_item(on, "processor_info", machine_reader<&read_processor_record>(m),
                          &b.processor) &&
      collect_bundle_item(on, "detailed_cpu_info", machine_reader<&read_cpu_details_record>(m),
                          &b.cpu_details) &&
      collect_bundle_item(on, "memory_info", machine_reader<&read_memory_record>(m), &b.memory) &&
      collect_bundle_item(on, "detailed_memory_info",
                          machine_reader<&read_memory_details_record>(m), &b.memory_details) &&
      collect_bundle_item(on, "graphics_info", graphics_reader<&read_graphics_record>(g),
                          &b.graphics) &&
      collect_bundle_item(on, "detailed_gpu_info", graphics_reader<&read_gpu_details_record>(g),
                          &b.gpu_details) &&
      collect_bundle_item(on, "detailed_gpu_info_all", graphics_reader<&read_gpu_list_record>(g),
                          &b.gpu_details_all) &&
      collect_bundle_item(on, "network_info", machine_reader<&read_network_record>(m),
                          &b.network) &&
      collect_bundle_item(on, "storage_info", machine_reader<&read_storage_record>(m),
                          &b.storage) &&
      collect_bundle_item(on, "detailed_storage_info",
                          machine_reader<&read_storage_details_record>(m), &b.storage_details));
  co_return b;
}

asio::awaitable<SystemInformationBundle> get_system_information_bundle(
    const context::AppContext& context, windows::Machine& machine,
    const core::GraphicsSources& graphics) {
  std::optional<SystemInformationBundle> previous;
  if (auto snapshot = system_information_bundle_snapshot_path(context)) {
    auto loaded =
        co_await core::load_durable_snapshot<SystemInformationBundle>(std::move(*snapshot));
    if (!loaded) {
      PELMOR_LOG_WARN(kInventoryTarget, "Failed to load durable system information bundle snapshot",
                      log::field("error", loaded.error().display()));
    } else if (*loaded) {
      previous = std::move((*loaded)->value);
    }
  }
  SystemInformationBundle collected =
      co_await collect_system_information_bundle(context, machine, graphics);
  SystemInformationBundle merged =
      merge_with_previous(std::move(collected), previous ? &*previous : nullptr, now_ms(context));
  if (auto snapshot = system_information_bundle_snapshot_path(context)) {
    auto saved =
        co_await core::save_durable_snapshot(std::move(*snapshot), merged, context.clock());
    if (!saved) {
      PELMOR_LOG_WARN(kInventoryTarget, "Failed to save durable system information bundle snapshot",
                      log::field("error", saved.error().display()));
    }
  }
  co_return merged;
}

void add_system_information_bundle(commands::Registrar& commands,
                                   std::shared_ptr<core::GraphicsSources> graphics) {
  commands.add("get_system_information_bundle", {"machine", "context"},
               [graphics](commands::State<windows::Machine> machine,
                          commands::State<context::AppContext> context)
                   -> asio::awaitable<core::DomainResult<SystemInformationBundle>> {
                 // Taken before the first suspension; the lambda's captures are not used after.
                 const core::GraphicsSources* sources = graphics.get();
                 co_return co_await get_system_information_bundle(*context, *machine, *sources);
               });
}

}  // namespace pelmor::system
