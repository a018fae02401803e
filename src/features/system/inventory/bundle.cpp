// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "features/system/inventory/bundle.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <utility>

#include "core/log/log.hpp"
#include "features/system/inventory/bundle_items.hpp"
#include "features/system/inventory/bundle_snapshot.hpp"

namespace pelmor::system {
using bundle_detail::kInventoryTarget;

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
  co_await (bundle_detail::collect_machine_texts(on, m, &b) &&
            bundle_detail::collect_machine_details(on, m, &b) &&
            bundle_detail::collect_graphics(on, g, &b));
  co_return b;
}

asio::awaitable<SystemInformationBundle> get_system_information_bundle(
    const context::AppContext& context, windows::Machine& machine,
    const core::GraphicsSources& graphics) {
  std::optional<SystemInformationBundle> previous =
      co_await bundle_detail::load_previous_bundle(context);
  SystemInformationBundle collected =
      co_await collect_system_information_bundle(context, machine, graphics);
  SystemInformationBundle merged =
      merge_with_previous(std::move(collected), previous ? &*previous : nullptr,
                          bundle_detail::now_ms(context));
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
