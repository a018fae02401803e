#include "features/feature_flags/service.hpp"

#include <utility>

#include "context/feature_gate.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/feature_flags/storage.hpp"

namespace pelmor::feature_flags {
namespace {

using base::Unexpected;

class KvFlagsStore final : public FlagsStore {
 public:
  explicit KvFlagsStore(core::KvStore store) : store_(std::move(store)) {}
  std::optional<json::Value> get() const override { return store_.get(kFeatureFlagsSnapshotKey); }
  void set(json::Value value) override { store_.set(kFeatureFlagsSnapshotKey, std::move(value)); }
  void remove() override { store_.remove(kFeatureFlagsSnapshotKey); }
  base::Result<void, std::string> save() override {
    auto saved = store_.save();
    if (!saved) return Unexpected(std::move(saved.error().message));
    return {};
  }
  void restore_saved(const json::Value& unsaved) override {
    store_.restore_saved(kFeatureFlagsSnapshotKey, unsaved);
  }

 private:
  core::KvStore store_;
};

class MemoryFlagsStore final : public FlagsStore {
 public:
  std::optional<json::Value> get() const override {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(json::Value value) override {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  void remove() override {
    std::lock_guard lock(mutex_);
    value_.reset();
  }
  base::Result<void, std::string> save() override { return {}; }
  void restore_saved(const json::Value&) override {}

 private:
  mutable std::mutex mutex_;
  std::optional<json::Value> value_;
};

core::AppError service_operation(std::string message) {
  return core::AppError::operation(std::move(message));
}

}  // namespace

std::shared_ptr<FlagsStore> kv_flags_store(core::KvStore store) {
  return std::make_shared<KvFlagsStore>(std::move(store));
}

std::shared_ptr<FlagsStore> memory_flags_store() { return std::make_shared<MemoryFlagsStore>(); }

FeatureFlagsService::FeatureFlagsService(FeatureFlagsServiceParts parts)
    : store_(std::move(parts.store)),
      protection_(parts.protection),
      protection_owner_(std::move(parts.protection_owner)),
      client_(std::move(parts.client)),
      now_(std::move(parts.now)),
      app_version_(std::move(parts.app_version)),
      snapshot_(std::move(parts.initial)) {
  if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

asio::awaitable<FeatureFlagsSnapshot> FeatureFlagsService::current_snapshot() {
  auto guard = co_await lock_.read();
  co_return snapshot_;
}

asio::awaitable<std::optional<FeatureFlagsSnapshot>> FeatureFlagsService::cached_snapshot_for_user(
    std::string user_id) {
  auto guard = co_await lock_.read();
  if (snapshot_.user_id && *snapshot_.user_id == user_id) co_return snapshot_;
  co_return std::nullopt;
}

asio::awaitable<base::Result<FeatureFlagsSnapshot, core::AppError>>
FeatureFlagsService::fetch_feature_flags(account::User user) {
  FeatureFlagsSnapshot held = co_await current_snapshot();
  if (!held.flags.empty() && (!held.user_id || *held.user_id != user.id)) {
    // Another user's flags go before this user's are asked for.
    auto cleared = co_await clear_feature_flags_snapshot();
    if (!cleared) co_return Unexpected(std::move(cleared.error()));
  }
  std::uint64_t epoch = 0;
  {
    auto guard = co_await lock_.read();
    epoch = clear_epoch_;
  }
  const std::string distinct_id = distinct_id_of(user.id);
  const json::Value properties = build_flags_person_properties(user, app_version_);

  std::optional<core::AppError> refresh_error;
  FlagValues values;
  if (!client_) {
    refresh_error = service_operation(std::string(kNotConfiguredMessage));
  } else {
    const AnalyticsClient& client = *client_;
    auto answered =
        co_await runtime::run_blocking([&] { return client.flags(distinct_id, properties); });
    if (!answered) {
      refresh_error = service_operation("Failed to refresh feature flags: Connection Error: " +
                                        answered.error().message);
    } else if (!*answered) {
      refresh_error =
          service_operation("Failed to refresh feature flags: " + answered->error().display());
    } else {
      values = std::move(**answered);
    }
  }

  if (!refresh_error) {
    FeatureFlagsSnapshot fresh =
        build_feature_flags_snapshot(user.id, distinct_id, values, false, std::nullopt, now_());
    auto saved = co_await save_unless_cleared(fresh, epoch);
    if (!saved) co_return Unexpected(std::move(saved.error()));
    if (!*saved) {
      // Signed out (or another user's refresh cleared) while the request was out.
      co_return Unexpected(service_operation(std::string(context::kNotAuthenticatedMessage)));
    }
    co_return fresh;
  }

  std::optional<FeatureFlagsSnapshot> cached;
  std::uint64_t seen = 0;
  {
    auto guard = co_await lock_.read();
    if (snapshot_.user_id && *snapshot_.user_id == user.id) cached = snapshot_;
    seen = memory_version_;
  }
  if (!cached) co_return Unexpected(std::move(*refresh_error));
  cached->stale = true;
  cached->error = refresh_error->display();
  PELMOR_LOG_INFO(kServiceTarget, "Using cached feature flags snapshot after refresh failure");
  {
    auto guard = co_await lock_.write();
    // Only over the snapshot it was made from: a newer one stays.
    if (memory_version_ == seen) {
      snapshot_ = *cached;
      ++memory_version_;
    }
  }
  co_return std::move(*cached);
}

asio::awaitable<base::Result<void, core::AppError>>
FeatureFlagsService::save_feature_flags_snapshot(FeatureFlagsSnapshot snapshot) {
  auto saved = co_await save_unless_cleared(std::move(snapshot), std::nullopt);
  if (!saved) co_return Unexpected(std::move(saved.error()));
  co_return base::Result<void, core::AppError>{};
}

asio::awaitable<base::Result<bool, core::AppError>> FeatureFlagsService::save_unless_cleared(
    FeatureFlagsSnapshot snapshot, std::optional<std::uint64_t> epoch) {
  std::uint64_t number = 0;
  {
    auto guard = co_await lock_.write();
    if (epoch && *epoch != clear_epoch_) co_return false;
    snapshot_ = snapshot;
    ++memory_version_;
    number = latest_file_change_.fetch_add(1) + 1;
  }
  const std::optional<FeatureFlagsSnapshot> to_store = std::move(snapshot);
  auto written = co_await runtime::run_blocking([&] { return write_file(to_store, number); });
  if (!written) co_return Unexpected(service_operation(std::move(written.error().message)));
  if (!*written) co_return Unexpected(service_operation(std::move(written->error())));
  co_return true;
}

asio::awaitable<base::Result<void, core::AppError>>
FeatureFlagsService::clear_feature_flags_snapshot() {
  std::uint64_t number = 0;
  {
    auto guard = co_await lock_.write();
    snapshot_ = FeatureFlagsSnapshot{};
    ++memory_version_;
    ++clear_epoch_;
    number = latest_file_change_.fetch_add(1) + 1;
  }
  const std::optional<FeatureFlagsSnapshot> none;
  auto written = co_await runtime::run_blocking([&] { return write_file(none, number); });
  if (!written) co_return Unexpected(service_operation(std::move(written.error().message)));
  if (!*written) co_return Unexpected(service_operation(std::move(written->error())));
  co_return base::Result<void, core::AppError>{};
}

asio::awaitable<void> FeatureFlagsService::hold_in_memory(FeatureFlagsSnapshot snapshot) {
  auto guard = co_await lock_.write();
  snapshot_ = std::move(snapshot);
  ++memory_version_;
}

base::Result<void, std::string> FeatureFlagsService::write_file(
    const std::optional<FeatureFlagsSnapshot>& snapshot, std::uint64_t number) {
  std::lock_guard lock(file_mutex_);
  // A later save or clear has changed memory since: its own write makes the file follow.
  if (latest_file_change_.load() != number) return {};
  if (!snapshot) {
    store_->remove();
    return store_->save();
  }
  auto payload = encode_protected_flags_snapshot(*protection_, *snapshot);
  if (!payload) return Unexpected(std::move(payload.error()));
  store_->set(*payload);
  auto saved = store_->save();
  if (!saved) store_->restore_saved(*payload);
  return saved;
}

// ---- The handle ----

asio::awaitable<base::Result<FeatureFlagsHandle::Service, core::AppError>>
FeatureFlagsHandle::read() {
  for (;;) {
    // The ticket first: a publication while the slots are read must still wake this reader.
    auto notified = ready_.notified();
    {
      auto guard = co_await error_lock_.read();
      if (init_error_) co_return Unexpected(service_operation(*init_error_));
    }
    {
      auto guard = co_await service_lock_.read();
      if (service_) co_return service_;
    }
    co_await std::move(notified);
  }
}

base::Result<FeatureFlagsHandle::Service, core::AppError> FeatureFlagsHandle::try_read() {
  if (auto guard = error_lock_.try_read(); guard && init_error_) {
    return Unexpected(service_operation(*init_error_));
  }
  if (auto guard = service_lock_.try_read()) return service_;
  return Service();
}

asio::awaitable<void> FeatureFlagsHandle::install(Service service) {
  {
    auto guard = co_await service_lock_.write();
    service_ = std::move(service);
  }
  ready_.notify_all();
}

asio::awaitable<void> FeatureFlagsHandle::mark_failed(std::string message) {
  {
    auto guard = co_await error_lock_.write();
    init_error_ = std::move(message);
  }
  ready_.notify_all();
}

bool FeatureFlagsHandle::try_mark_failed(std::string message) {
  {
    auto guard = error_lock_.try_write();
    if (!guard) return false;
    init_error_ = std::move(message);
  }
  ready_.notify_all();
  return true;
}

std::shared_ptr<FeatureFlagsHandle> feature_flags_handle_of(commands::ManagedState& state) {
  if (auto handle = state.get<FeatureFlagsHandle>()) return handle;
  state.manage(std::make_shared<FeatureFlagsHandle>());
  // Another thread may have registered first; its handle is the one.
  return state.get<FeatureFlagsHandle>();
}

// ---- By the application handle ----

asio::awaitable<base::Result<std::shared_ptr<FeatureFlagsService>, core::AppError>>
feature_flags_handle_state(commands::AppHandle app) {
  const auto handle = app.state().get<FeatureFlagsHandle>();
  if (!handle) {
    co_return Unexpected(core::AppError::unexpected("state() called before manage() for " +
                                                    std::string(kHandleTypeName)));
  }
  auto tried = handle->try_read();
  if (!tried || *tried) co_return tried;
  co_return co_await handle->read();
}

asio::awaitable<base::Result<std::shared_ptr<account::AccountSession>, core::AppError>>
auth_service_from_app(commands::AppHandle app) {
  const auto handle = app.state().get<account::AuthHandle>();
  if (!handle) {
    co_return Unexpected(
        service_operation("Auth service unavailable: the account service is not installed"));
  }
  auto found = handle->try_read();
  if (found && !*found) found = co_await handle->read();
  if (!found) co_return Unexpected(service_operation("Auth service unavailable: " + found.error().display()));
  co_return std::move(*found);
}

asio::awaitable<base::Result<FeatureFlagsSnapshot, core::AppError>> refresh_for_current_user(
    std::shared_ptr<FeatureFlagsService> service, commands::AppHandle app) {
  auto session = co_await auth_service_from_app(app);
  if (!session) co_return Unexpected(std::move(session.error()));
  std::optional<account::User> user = co_await (*session)->snapshot_auth_state();
  if (!user) co_return Unexpected(service_operation(std::string(context::kNotAuthenticatedMessage)));
  co_return co_await service->fetch_feature_flags(std::move(*user));
}

asio::awaitable<void> refresh_or_clear_feature_flags(std::shared_ptr<FeatureFlagsService> service,
                                                     commands::AppHandle app) {
  std::optional<account::User> user;
  if (auto session = co_await auth_service_from_app(app)) {
    user = co_await (*session)->snapshot_auth_state();
  }
  if (!user) {
    (void)co_await service->clear_feature_flags_snapshot();
    co_return;
  }
  auto refreshed = co_await refresh_for_current_user(service, app);
  if (!refreshed) {
    PELMOR_LOG_WARN(kServiceTarget, "Failed to refresh backend feature flags",
                    log::field("error", refreshed.error().display()));
  }
}

asio::awaitable<base::Result<void, core::AppError>> refresh_backend_feature_flags(
    commands::AppHandle app) {
  auto service = co_await feature_flags_handle_state(app);
  if (!service) co_return Unexpected(std::move(service.error()));
  co_await refresh_or_clear_feature_flags(std::move(*service), app);
  co_return base::Result<void, core::AppError>{};
}

asio::awaitable<base::Result<void, core::AppError>> clear_feature_flags(commands::AppHandle app) {
  auto service = co_await feature_flags_handle_state(app);
  if (!service) co_return Unexpected(std::move(service.error()));
  co_return co_await (*service)->clear_feature_flags_snapshot();
}

}  // namespace pelmor::feature_flags
