#pragma once

// What the reads of the startup-apps service share: the application context and the durable
// snapshot of the list. The list through its cache (service_reads.cpp), the snapshot's save and
// fallbacks for the list and the summary (service_reads_snapshot.cpp), and the summary through
// its cache with the clearing of both caches (service_reads_summary.cpp) are three files, as one
// file holding them all was one of the heaviest of the build (the cache, snapshot and codec code
// each instantiates for its types), and an edit of any of them compiled them all again.
#include <memory>
#include <optional>
#include <string_view>

#include "commands/managed_state.hpp"
#include "context/context.hpp"
#include "core/storage/durable_snapshot.hpp"

namespace pelmor::booster::startup_reads {

inline constexpr std::string_view kSnapshotFile = "state/booster/startup_apps.json";

inline std::shared_ptr<context::AppContext> context_of(const commands::AppHandle& app) {
  return app.state().get<context::AppContext>();
}

inline std::optional<core::DurableSnapshot> snapshot_of(const context::AppContext& context) {
  auto directories = context.directories();
  if (!directories) return std::nullopt;
  return core::DurableSnapshot{directories->app_data_dir / kSnapshotFile, 1};
}

}  // namespace pelmor::booster::startup_reads
