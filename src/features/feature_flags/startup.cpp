// The flag steps of start-up's account row, and the settings they read.
#include <utility>

#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/machine.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "features/feature_flags/service.hpp"
#include "features/feature_flags/storage.hpp"

namespace pelmor::feature_flags {
namespace {

using base::Unexpected;

bool startup_is_key_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

asio::awaitable<void> startup_mark_failed(std::shared_ptr<FeatureFlagsHandle> handle,
                                          std::string text) {
  co_await handle->mark_failed(std::move(text));
}

// Leaves the flag handle failed when start-up ends (a throw, a cancellation) before it settled
// it, so that no command or gate waits for a service that will never come.
class FlagsPublishGuard {
 public:
  FlagsPublishGuard(std::shared_ptr<FeatureFlagsHandle> handle, runtime::Runtime& runtime)
      : handle_(std::move(handle)), runtime_(runtime) {}
  FlagsPublishGuard(const FlagsPublishGuard&) = delete;
  FlagsPublishGuard& operator=(const FlagsPublishGuard&) = delete;
  ~FlagsPublishGuard() {
    if (settled_) return;
    std::string text =
        "Failed to create feature flags service: start-up ended before the service was created";
    if (handle_->try_mark_failed(text)) return;
    runtime::spawn(runtime_, startup_mark_failed(std::move(handle_), std::move(text)));
  }
  void settle() { settled_ = true; }

 private:
  std::shared_ptr<FeatureFlagsHandle> handle_;
  runtime::Runtime& runtime_;
  bool settled_ = false;
};

struct OpenedFlagsStore {
  std::shared_ptr<FlagsStore> store;
  std::optional<json::Value> stored;
};

base::Result<OpenedFlagsStore, core::AppError> startup_open_store(const commands::AppHandle& app) {
  OpenedFlagsStore opened;
  if (!app.state().get<context::AppContext>() || app.state().get<SnapshotInMemory>()) {
    // A run without a data folder keeps the snapshot for the run only.
    opened.store = memory_flags_store();
    return opened;
  }
  auto files = context::kv_store_files_of(app)();
  if (!files) {
    return Unexpected(core::AppError::operation("Failed to initialize feature flags storage: " +
                                                files.error().display()));
  }
  auto store = (*files)->open(std::string(kFeatureFlagsStorePath));
  if (!store) {
    return Unexpected(core::AppError::operation("Failed to initialize feature flags storage: " +
                                                store.error().message));
  }
  opened.stored = store->get(kFeatureFlagsSnapshotKey);
  opened.store = kv_flags_store(std::move(*store));
  return opened;
}

}  // namespace

bool is_project_key(std::string_view text) {
  if (text.size() != kProjectKeyLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i < 4 ? (c < '!' || c > '~') : !startup_is_key_character(c)) return false;
  }
  return true;
}

FeatureFlagsSettings feature_flags_settings(const core::EnvironmentLookup& machine) {
  FeatureFlagsSettings settings;
  settings.host =
      core::read_origin_override(machine, kAnalyticsOriginVariable, compiled_analytics_origin());
  settings.project_key = std::string(compiled_analytics_project_key());
  if (const std::optional<std::string> given = machine(kAnalyticsProjectKeyVariable)) {
    const std::string_view key = core::trim_unicode_white_space(*given);
    if (is_project_key(key)) {
      settings.project_key = std::string(key);
    } else if (!key.empty()) {
      // The value is a secret even when it is malformed: it is not repeated here.
      PELMOR_LOG_WARN(kSetupTarget,
                      "Ignoring {} because it is not a project key (47 characters ending in 43 "
                      "letters and digits)",
                      kAnalyticsProjectKeyVariable);
    }
  }
  return settings;
}

asio::awaitable<base::Result<std::shared_ptr<FeatureFlagsService>, core::AppError>>
create_feature_flags_service(commands::AppHandle app, runtime::Runtime& runtime,
                             FeatureFlagsSettings settings) {
  const auto machine = app.state().get<windows::Machine>();
  if (!machine) {
    co_return Unexpected(core::AppError::operation(
        "Failed to initialize feature flags storage: no machine is available to the program"));
  }
  windows::DataProtection& protection = machine->data_protection();
  // Opening the file and opening its sealed value touch the disk and DPAPI.
  auto opened = co_await runtime::run_blocking([&]() -> base::Result<OpenedFlagsStore, core::AppError> {
    return startup_open_store(app);
  });
  if (!opened) co_return Unexpected(core::AppError::unexpected(std::move(opened.error().message)));
  if (!*opened) co_return Unexpected(std::move(opened->error()));

  FeatureFlagsSnapshot initial;
  if (const std::optional<json::Value>& stored = (*opened)->stored) {
    auto decoded = co_await runtime::run_blocking(
        [&] { return decode_protected_flags_snapshot(protection, *stored); });
    if (decoded && *decoded) {
      initial = std::move(**decoded);
    } else {
      const std::string error =
          decoded ? decoded->error() : std::string(decoded.error().message);
      PELMOR_LOG_ERROR(kServiceTarget, "Failed to decode stored feature flags snapshot",
                       log::field("error", error));
    }
  }

  std::shared_ptr<const AnalyticsClient> client;
  const std::string key = std::string(core::trim_unicode_white_space(settings.project_key));
  if (key.empty()) {
    PELMOR_LOG_WARN(kSetupTarget,
                    "Feature flag client is disabled because no PostHog project key was configured");
  } else {
    AnalyticsClientOptions options;
    options.project_key = key;
    options.host = std::string(core::trim_unicode_white_space(settings.host));
    if (options.host.empty()) options.host = std::string(compiled_analytics_origin());
    options.flags_timeout = kFlagsRequestTimeout;
    auto made = AnalyticsClient::create(std::move(options));
    if (!made) {
      co_return Unexpected(
          core::AppError::operation("Invalid PostHog client configuration: " + made.error()));
    }
    client = std::move(*made);
  }

  FeatureFlagsServiceParts parts;
  parts.store = std::move((*opened)->store);
  parts.protection = &protection;
  parts.protection_owner = machine;
  parts.client = std::move(client);
  parts.initial = std::move(initial);
  parts.now = [&runtime] { return runtime.clock().wall_now(); };
  co_return std::make_shared<FeatureFlagsService>(std::move(parts));
}

asio::awaitable<base::Result<void, std::string>> initialize_feature_flags(
    commands::AppHandle app, runtime::Runtime& runtime, FeatureFlagsSettings settings,
    asio::awaitable<base::Result<void, std::string>> session_steps) {
  const std::shared_ptr<FeatureFlagsHandle> handle = feature_flags_handle_of(app.state());
  FlagsPublishGuard guard(handle, runtime);

  auto session = co_await std::move(session_steps);
  if (!session) {
    // Nothing further runs; the flag handle tells its waiters what the session handle tells.
    std::string text = session.error();
    constexpr std::string_view kOperationPrefix = "Operation failed: ";
    if (text.starts_with(kOperationPrefix)) text.erase(0, kOperationPrefix.size());
    co_await handle->mark_failed(std::move(text));
    guard.settle();
    co_return Unexpected(std::move(session.error()));
  }

  auto created = co_await create_feature_flags_service(app, runtime, std::move(settings));
  if (!created) {
    std::string text = "Failed to create feature flags service: " + created.error().display();
    PELMOR_LOG_WARN(kSetupTarget, "{}", text);
    co_await handle->mark_failed(text);
    guard.settle();
    co_return Unexpected("Operation failed: " + text);
  }
  PELMOR_LOG_INFO(kSetupTarget, "FeatureFlagsService created successfully");
  std::shared_ptr<FeatureFlagsService> service = std::move(*created);
  co_await handle->install(service);
  guard.settle();

  co_await refresh_or_clear_feature_flags(std::move(service), app);
  co_return base::Result<void, std::string>{};
}

asio::awaitable<base::Result<void, core::AppError>> hold_stand_in_flags(
    commands::AppHandle app, std::string user_id, std::vector<std::string> keys) {
  auto service = co_await feature_flags_handle_state(app);
  if (!service) co_return Unexpected(std::move(service.error()));
  FlagValues values;
  for (std::string& key : keys) {
    if (is_feature_flag_key(key)) values.insert_or_assign(std::move(key), FlagValue(true));
  }
  std::string distinct_id = distinct_id_of(user_id);
  FeatureFlagsSnapshot snapshot = build_feature_flags_snapshot(
      std::move(user_id), std::move(distinct_id), values, false, std::nullopt,
      std::chrono::system_clock::now());
  co_await (*service)->hold_in_memory(std::move(snapshot));
  co_return base::Result<void, core::AppError>{};
}

}  // namespace pelmor::feature_flags
