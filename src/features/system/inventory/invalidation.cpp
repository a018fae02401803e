#include "features/system/inventory/invalidation.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/gpu_information.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "core/storage_drives.hpp"
#include "core/system/os_version.hpp"
#include "features/system/cpu/types.hpp"
#include "features/system/inventory/bundle.hpp"
#include "features/system/inventory/system_command.hpp"
#include "features/system/memory/types.hpp"

namespace pelmor::system {
namespace {

using Cleared = base::Result<void, core::AppError>;
using Clear = asio::awaitable<Cleared> (*)(const core::CacheManager&, core::CacheSpec);

// The cache keeps one object per record type, so an entry is cleared with the type it is read
// with.
template <class T>
asio::awaitable<Cleared> clear_entry(const core::CacheManager& manager, core::CacheSpec spec) {
  co_return co_await manager.invalidate_cache_entry<T>(std::move(spec));
}

struct Entry {
  std::string_view store_key;
  Clear clear;
};

asio::awaitable<Cleared> remove_bundle_snapshot(const context::AppContext& context) {
  auto snapshot = system_information_bundle_snapshot_path(context);
  if (!snapshot) co_return base::Unexpected(std::move(snapshot.error()));
  co_return co_await core::delete_durable_snapshot(std::move(*snapshot));
}

asio::awaitable<core::DomainResult<void>> invalidate(commands::State<context::AppContext> context,
                                                     std::vector<Entry> entries) {
  for (const Entry& entry : entries) {
    auto manager = context->cache_manager();
    if (!manager) co_return base::Unexpected(core::DomainError::system(std::move(manager.error())));
    core::CacheSpec spec = system_member(entry.store_key).spec(context->cache_lifetimes());
    auto cleared = co_await entry.clear(**manager, std::move(spec));
    if (!cleared) co_return base::Unexpected(core::DomainError::system(std::move(cleared.error())));
  }
  auto removed = co_await remove_bundle_snapshot(*context);
  if (!removed) co_return base::Unexpected(core::DomainError::system(std::move(removed.error())));
  co_return core::DomainResult<void>();
}

void add(commands::Registrar& commands, std::string_view name, std::vector<Entry> entries) {
  commands.add(name, {"context"},
               [entries](commands::State<context::AppContext> context)
                   -> asio::awaitable<core::DomainResult<void>> {
                 // Copied before the first suspension.
                 std::vector<Entry> row = entries;
                 co_return co_await invalidate(std::move(context), std::move(row));
               });
}

}  // namespace

void add_cache_invalidation(commands::Registrar& commands) {
  add(commands, "invalidate_cpu_cache",
      {{"processor_info", &clear_entry<std::string>},
       {"detailed_cpu_info", &clear_entry<CpuInformation>}});
  add(commands, "invalidate_memory_cache",
      {{"memory_info", &clear_entry<std::string>},
       {"detailed_memory_info", &clear_entry<MemoryInformation>}});
  add(commands, "invalidate_bios_cache", {{"bios_info", &clear_entry<std::string>}});
  add(commands, "invalidate_architecture_cache",
      {{"architecture_info", &clear_entry<std::string>}});
  add(commands, "invalidate_hostname_cache", {{"hostname", &clear_entry<std::string>}});
  add(commands, "invalidate_motherboard_cache", {{"motherboard_info", &clear_entry<std::string>}});
  add(commands, "invalidate_gpu_cache",
      {{"graphics_info", &clear_entry<std::string>},
       {"detailed_gpu_info", &clear_entry<core::GpuInformation>},
       {"detailed_gpu_info_all", &clear_entry<std::vector<core::GpuInformation>>}});
  add(commands, "invalidate_network_cache",
      {{"network_info", &clear_entry<std::string>},
       {"network_adapter_info", &clear_entry<std::string>}});
  add(commands, "invalidate_os_cache", {{"os_info", &clear_entry<core::OsInfo>}});
  add(commands, "invalidate_storage_cache",
      {{"storage_info", &clear_entry<std::string>},
       {"detailed_storage_info", &clear_entry<core::StorageInformation>}});
}

}  // namespace pelmor::system
