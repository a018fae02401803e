#pragma once

// The feature-flag service: the signed-in user's flags from the analytics service, held in memory
// behind an asynchronous read-write lock and protected in the store file between runs, with the
// last good snapshot of the same user served (stale) when a refresh fails. Start-up creates it
// and publishes it in the managed FeatureFlagsHandle; commands, the gate and the sign-in
// follow-ups reach it there, waiting while start-up has not settled the handle.
//
// The file follows memory. Every change of memory that the file must follow (a save, a clear)
// takes a new number under the write lock; the file writes take turns on one mutex, and each
// writes only while its number is still the latest, so a slow write never puts back what a later
// change replaced. A refresh that a clear overtook (sign-out while its request was out) neither
// shows nor stores its user's flags.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/account/records.hpp"
#include "core/account/session.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/rw_lock.hpp"
#include "core/runtime/signal.hpp"
#include "core/storage/kv_store.hpp"
#include "features/feature_flags/analytics_client.hpp"
#include "features/feature_flags/types.hpp"

namespace pelmor::windows {
class DataProtection;
}

namespace pelmor::feature_flags {

inline constexpr std::string_view kServiceTarget = "pelmor::features::feature_flags::service";
inline constexpr std::string_view kHandleTypeName =
    "pelmor::features::feature_flags::service::FeatureFlagsHandle";
inline constexpr std::string_view kNotConfiguredMessage =
    "PostHog feature flags are not configured for this build";

// Where the snapshot lies between runs: the store file, or memory for a run without a data
// folder. Blocking: call on the pool for blocking work.
class FlagsStore {
 public:
  virtual ~FlagsStore() = default;
  virtual std::optional<json::Value> get() const = 0;
  virtual void set(json::Value value) = 0;
  virtual void remove() = 0;
  // Writes the file; the store's error text.
  virtual base::Result<void, std::string> save() = 0;
  // Takes back a `set` whose save failed, so the file's value stays the one shown.
  virtual void restore_saved(const json::Value& unsaved) = 0;
};

std::shared_ptr<FlagsStore> kv_flags_store(core::KvStore store);
std::shared_ptr<FlagsStore> memory_flags_store();

struct FeatureFlagsServiceParts {
  std::shared_ptr<FlagsStore> store;
  // Seals the stored snapshot for the user; kept alive by `protection_owner`.
  windows::DataProtection* protection = nullptr;
  std::shared_ptr<void> protection_owner;
  // None: the build has no project key, and every refresh fails.
  std::shared_ptr<const AnalyticsClient> client;
  FeatureFlagsSnapshot initial;
  // The run's wall clock, for lastRefreshedAt.
  std::function<base::WallTime()> now;
  std::string app_version = PELMOR_PACKAGE_VERSION;
};

class FeatureFlagsService {
 public:
  explicit FeatureFlagsService(FeatureFlagsServiceParts parts);

  bool has_client() const { return client_ != nullptr; }

  // A copy of the current snapshot, whoever it belongs to.
  asio::awaitable<FeatureFlagsSnapshot> current_snapshot();
  // A copy of the current snapshot when it belongs to `user_id` (stale or not), else none.
  asio::awaitable<std::optional<FeatureFlagsSnapshot>> cached_snapshot_for_user(
      std::string user_id);
  // Evaluates the user's flags, stores and returns the new snapshot; after a failed refresh,
  // the user's earlier snapshot marked stale (memory only), or the failure.
  asio::awaitable<base::Result<FeatureFlagsSnapshot, core::AppError>> fetch_feature_flags(
      account::User user);
  // Makes `snapshot` current, then stores it; the store's failure as `Operation`.
  asio::awaitable<base::Result<void, core::AppError>> save_feature_flags_snapshot(
      FeatureFlagsSnapshot snapshot);
  // Makes the empty snapshot current, then removes the stored one.
  asio::awaitable<base::Result<void, core::AppError>> clear_feature_flags_snapshot();
  // Makes `snapshot` current in memory only (a stand-in user's, never stored).
  asio::awaitable<void> hold_in_memory(FeatureFlagsSnapshot snapshot);

 private:
  // Installs `snapshot` unless a clear came after `epoch` (the number of clears seen when its
  // refresh began); then writes it while it is still the latest. False: overtaken, not shown.
  asio::awaitable<base::Result<bool, core::AppError>> save_unless_cleared(
      FeatureFlagsSnapshot snapshot, std::optional<std::uint64_t> epoch);
  // The file job of a change numbered `number`: the payload for a save, none for a clear.
  base::Result<void, std::string> write_file(const std::optional<FeatureFlagsSnapshot>& snapshot,
                                             std::uint64_t number);

  std::shared_ptr<FlagsStore> store_;
  windows::DataProtection* protection_;
  std::shared_ptr<void> protection_owner_;
  std::shared_ptr<const AnalyticsClient> client_;
  std::function<base::WallTime()> now_;
  std::string app_version_;

  runtime::RwLock lock_;
  FeatureFlagsSnapshot snapshot_;      // under lock_
  std::uint64_t memory_version_ = 0;   // under lock_: every change of snapshot_
  std::uint64_t clear_epoch_ = 0;      // under lock_: every clear
  std::atomic<std::uint64_t> latest_file_change_{0};  // set under lock_

  std::mutex file_mutex_;  // one file write at a time
};

// Managed state from the start of the program: empty until start-up publishes the service or
// records why there is none; it moves once.
class FeatureFlagsHandle {
 public:
  using Service = std::shared_ptr<FeatureFlagsService>;

  // The service once published (waiting until then), or `Operation` with the recorded failure.
  asio::awaitable<base::Result<Service, core::AppError>> read();
  // Never waits: the recorded failure, the service, or null while neither is there.
  base::Result<Service, core::AppError> try_read();

  asio::awaitable<void> install(Service service);
  asio::awaitable<void> mark_failed(std::string message);
  // The same without waiting (a destructor); false when a slot is held at this moment.
  bool try_mark_failed(std::string message);

 private:
  runtime::Signal ready_;
  runtime::RwLock service_lock_;
  Service service_;
  runtime::RwLock error_lock_;
  std::optional<std::string> init_error_;
};

std::shared_ptr<FeatureFlagsHandle> feature_flags_handle_of(commands::ManagedState& state);

// ---- What the program calls, by the application handle ----

// The published service, waiting for start-up; `Operation` with the recorded failure.
asio::awaitable<base::Result<std::shared_ptr<FeatureFlagsService>, core::AppError>>
feature_flags_handle_state(commands::AppHandle app);
// The session service, waiting for start-up; "Auth service unavailable: {}" when it failed.
asio::awaitable<base::Result<std::shared_ptr<account::AccountSession>, core::AppError>>
auth_service_from_app(commands::AppHandle app);
// The signed-in user's flags: "Not authenticated" when nobody is signed in.
asio::awaitable<base::Result<FeatureFlagsSnapshot, core::AppError>> refresh_for_current_user(
    std::shared_ptr<FeatureFlagsService> service, commands::AppHandle app);
// Refreshes for the signed-in user, or clears when nobody is; logs a failed refresh.
asio::awaitable<void> refresh_or_clear_feature_flags(std::shared_ptr<FeatureFlagsService> service,
                                                     commands::AppHandle app);
// After a sign-in: the handle's failure, else refresh_or_clear_feature_flags.
asio::awaitable<base::Result<void, core::AppError>> refresh_backend_feature_flags(
    commands::AppHandle app);
// At sign-out: the handle's failure, else the clear's.
asio::awaitable<base::Result<void, core::AppError>> clear_feature_flags(commands::AppHandle app);

}  // namespace pelmor::feature_flags
