#pragma once

// How the bundle collects its records, shared by the files that collect them: the records are
// split over three files by kind, as one file holding all fifteen was the heaviest of the
// build, and an edit of any of them compiled all fifteen records' cache and codec code again.
// Heavy (Asio's operators, the cache): included only by those files.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/cache/cache.hpp"
#include "features/system/inventory/bundle.hpp"
#include "features/system/inventory/system_command.hpp"

namespace pelmor::system::bundle_detail {

inline std::uint64_t now_ms(const context::AppContext& context) {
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

// The three groups of records, each advancing its records together inside the calling task and
// writing only their own fields of `into`.
// The eight records that are texts read from the machine.
asio::awaitable<void> collect_machine_texts(const context::AppContext* context,
                                            windows::Machine* machine,
                                            SystemInformationBundle* into);
// The operating system, processor, memory and storage details; the last two collected by
// collect_memory_storage_details, in a file of their own, beside the first two.
asio::awaitable<void> collect_machine_details(const context::AppContext* context,
                                              windows::Machine* machine,
                                              SystemInformationBundle* into);
asio::awaitable<void> collect_memory_storage_details(const context::AppContext* context,
                                                     windows::Machine* machine,
                                                     SystemInformationBundle* into);
// The three graphics records.
asio::awaitable<void> collect_graphics(const context::AppContext* context,
                                       const core::GraphicsSources* graphics,
                                       SystemInformationBundle* into);

}  // namespace pelmor::system::bundle_detail
