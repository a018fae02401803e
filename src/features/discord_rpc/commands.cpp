/*
 * Registers the commands that read and change the Discord presence and carries each change to
 * where the settings live. A changing command becomes one PresenceChange, passes the feature flag,
 * and then goes to the running service under its lock or, when no DiscordRpcState is managed, to
 * the settings file under settings_mutex. That second course may start the service, and the change
 * is then applied through it as well. Reading settings takes no flag check and prefers the file
 * over the service's copy. The managed DiscordRpcSetup ties these together and has to be in the
 * app state before a command runs.
 */
#include "features/discord_rpc/commands.hpp"

#include <asio/awaitable.hpp>
#include <optional>
#include <utility>

#include "context/booster_history.hpp"
#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/discord_rpc/presence_loop.hpp"
#include "features/discord_rpc/service.hpp"
#include "features/discord_rpc/storage.hpp"

namespace pelmor::discord_rpc {
namespace {

constexpr std::string_view kCommandsTarget = "pelmor::features::discord_rpc::commands";

using Reply = core::DomainResult<void>;

// One change a command asks for.
struct PresenceChange {
  enum class Kind { kPreset, kPlanText, kButtons, kEnabled, kPage };
  // Selects the one field below that carries the value: preset for kPreset, page for kPage, flag
  // for the other three kinds. The remaining fields keep their defaults and must not be read.
  Kind kind = Kind::kPreset;
  RpcPreset preset;
  bool flag = false;
  AppPage page;
};

// What the course without a service came to: its reply, or that a service now exists and the
// change goes through it.
struct NoServiceOutcome {
  // Counts only while through_service is false, or when the service can't be found afterwards; a
  // default Reply means success.
  Reply reply;
  bool through_service = false;
};

// Wraps both a failed blocking job and a missing set-up, so that callers get them as the same kind
// of domain error.
core::DomainError commands_job_failure(const std::string& text) {
  return core::DomainError::discord_rpc(
      core::AppError::unexpected("Discord RPC task failed: " + text));
}

// Edits only the copy in memory; the caller writes it to the file. An enabled change therefore
// touches one field and leaves the others as they were read.
void apply_to_settings(DiscordRpcSettings& settings, const PresenceChange& change) {
  switch (change.kind) {
    case PresenceChange::Kind::kPreset:
      settings.current_preset = change.preset;
      // A system info preset is also remembered as the current metric. Choosing another kind of
      // preset later leaves that metric in place.
      if (const auto* metric = std::get_if<SystemInfoPreset>(&change.preset.value)) {
        settings.current_system_info_metric = *metric;
      }
      break;
    case PresenceChange::Kind::kPlanText:
      settings.show_plan_text = change.flag;
      break;
    case PresenceChange::Kind::kButtons:
      settings.show_buttons = change.flag;
      break;
    case PresenceChange::Kind::kEnabled:
      settings.enabled = change.flag;
      break;
    // The page is no part of the stored settings, so there is nothing to change here.
    case PresenceChange::Kind::kPage:
      break;
  }
}

// The course without a service, on the pool for blocking work, under the settings mutex.
NoServiceOutcome change_without_service(const commands::AppHandle& app, DiscordRpcSetup& setup,
                                        const PresenceChange& change) {
  // Held to the end of the function, so that the read, the edit and the write form one step and
  // two commands can't overwrite each other's change. The bootstrap calls below also run with it
  // held.
  std::unique_lock lock(setup.settings_mutex);
  // A bootstrap that won the race has a live copy now: the change goes there.
  if (app.state().get<DiscordRpcState>()) return {Reply(), true};
  using Kind = PresenceChange::Kind;
  // A page can't be stored, so it needs a service: one is started from the stored settings, or
  // from defaults when the store doesn't open. The bootstrap's result decides whether the page is
  // then applied through it.
  if (change.kind == Kind::kPage) {
    DiscordRpcSettings stored;
    if (auto store = open_discord_rpc_settings(setup.files)) {
      stored = load_discord_rpc_settings(*store);
    }
    return {Reply(), bootstrap_discord_rpc(app, stored)};
  }
  // Switching on or off falls back to default settings when the file can't be read, unlike the
  // kinds further down, which fail.
  if (change.kind == Kind::kEnabled) {
    DiscordRpcSettings settings = read_discord_rpc_settings_or_default(setup.files);
    apply_to_settings(settings, change);
    Reply written = write_discord_rpc_settings(setup.files, settings);
    // Switching off needs no service, so the result of the write is the whole reply.
    if (!change.flag) return {std::move(written), false};
    // Switching on goes ahead after a failed write: the error is only logged, and the service
    // starts from the settings in memory, with enabled already true.
    if (!written) {
      PELMOR_LOG_ERROR(kCommandsTarget, "Failed to persist Discord RPC settings before startup",
                       log::field("error", written.error().display()));
    }
    return {Reply(), bootstrap_discord_rpc(app, settings)};
  }
  // A failed read ends the command before anything is written, so a file that couldn't be read
  // isn't replaced by defaults plus one change.
  auto settings = read_discord_rpc_settings(setup.files);
  if (!settings) return {base::Unexpected(std::move(settings.error())), false};
  apply_to_settings(*settings, change);
  return {write_discord_rpc_settings(setup.files, *settings), false};
}

// The caller must hold the state's lock for the whole call, since each setter may suspend while it
// works on the service.
asio::awaitable<void> apply_to_service(DiscordRpcService& service, const PresenceChange& change) {
  using Kind = PresenceChange::Kind;
  switch (change.kind) {
    case Kind::kPreset:
      co_await set_presence_preset(service, change.preset);
      break;
    case Kind::kPlanText:
      co_await set_presence_plan_text(service, change.flag);
      break;
    case Kind::kButtons:
      co_await set_presence_buttons(service, change.flag);
      break;
    case Kind::kEnabled:
      co_await set_presence_enabled(service, change.flag);
      break;
    case Kind::kPage:
      co_await set_presence_page(service, change.page);
      break;
  }
}

void log_change(const PresenceChange& change) {
  using Kind = PresenceChange::Kind;
  switch (change.kind) {
    case Kind::kPreset:
      PELMOR_LOG_DEBUG(kCommandsTarget, "Setting Discord presence preset",
                       log::field("preset", preset_debug(change.preset)));
      break;
    case Kind::kPlanText:
      PELMOR_LOG_DEBUG(kCommandsTarget, "Setting Discord presence plan text visibility",
                       log::field("show", change.flag));
      break;
    case Kind::kButtons:
      PELMOR_LOG_DEBUG(kCommandsTarget, "Setting Discord presence button visibility",
                       log::field("show", change.flag));
      break;
    case Kind::kEnabled:
      PELMOR_LOG_DEBUG(kCommandsTarget, "Setting Discord presence enabled state",
                       log::field("enabled", change.flag));
      break;
    case Kind::kPage:
      PELMOR_LOG_DEBUG(kCommandsTarget, "Setting Discord presence page",
                       log::field("page", page_debug(change.page)));
      break;
  }
}

// Takes app and change by value because the coroutine outlives the command lambda that called it;
// references to the lambda's arguments would dangle at the first suspension.
asio::awaitable<Reply> run_presence_change(commands::AppHandle app, PresenceChange change) {
  std::vector<std::string> keys{std::string(kPresenceFlag)};
  auto allowed = co_await context::require_feature_flag(app, std::move(keys));
  if (!allowed) co_return Reply(base::Unexpected(core::DomainError::discord_rpc(allowed.error())));
  // Logged after the flag check, so a command the flag turns down leaves no line here.
  log_change(change);
  const auto setup = app.state().get<DiscordRpcSetup>();
  if (!setup) {
    co_return Reply(base::Unexpected(commands_job_failure("the presence is not installed")));
  }
  auto state = app.state().get<DiscordRpcState>();
  if (!state) {
    // The job below borrows app, change and the set-up by reference. All three are kept by this
    // coroutine's frame, which stays suspended until the job is done.
    DiscordRpcSetup& held = *setup;
    auto outcome =
        co_await runtime::run_blocking([&] { return change_without_service(app, held, change); });
    if (!outcome) co_return Reply(base::Unexpected(commands_job_failure(outcome.error().message)));
    if (!outcome->through_service) co_return std::move(outcome->reply);
    // Looked up again because the first lookup found nothing and the job has reported a service
    // since. If it is gone again, the job's reply stands.
    state = app.state().get<DiscordRpcState>();
    if (!state) co_return std::move(outcome->reply);
  }
  // Held until the coroutine returns, so the change and the presence update that follows are not
  // split by another command.
  DiscordRpcAccess access = co_await lock_discord_rpc_state(*state);
  co_await apply_to_service(*access, change);
  // A disabled service gets no update. When the update fails, the command reports the error
  // although the change itself has already been applied.
  if (access->enabled) {
    auto updated = co_await update_discord_presence(*access, app);
    if (!updated) {
      co_return Reply(base::Unexpected(core::DomainError::discord_rpc(std::move(updated.error()))));
    }
  }
  co_return Reply();
}

// Tries three sources in order: the settings file, the running service's copy, then defaults. It
// has no failing path of its own, as each miss leads on to the next source.
asio::awaitable<core::DomainResult<DiscordRpcSettings>> get_settings(commands::AppHandle app) {
  PELMOR_LOG_DEBUG(kCommandsTarget, "Getting Discord RPC settings");
  const auto setup = app.state().get<DiscordRpcSetup>();
  std::optional<DiscordRpcSettings> stored;
  if (setup) {
    const core::KvStoreFilesSource& files = setup->files;
    auto read = co_await runtime::run_blocking([&]() -> std::optional<DiscordRpcSettings> {
      auto store = open_discord_rpc_settings(files);
      if (!store) return std::nullopt;
      return load_discord_rpc_settings(*store);
    });
    // A failed job and a store that didn't open both leave stored empty, which leads to the
    // fallback below.
    if (read) stored = std::move(*read);
  }
  if (stored) co_return std::move(*stored);
  PELMOR_LOG_DEBUG(kCommandsTarget, "Falling back to in-memory Discord RPC settings");
  if (const auto state = app.state().get<DiscordRpcState>()) {
    DiscordRpcAccess access = co_await lock_discord_rpc_state(*state);
    co_return access->settings();
  }
  co_return DiscordRpcSettings{};
}

// Builds a change for the kinds that carry only a flag; preset and page stay at their defaults.
PresenceChange flag_change(PresenceChange::Kind kind, bool flag) {
  PresenceChange change;
  change.kind = kind;
  change.flag = flag;
  return change;
}

}  // namespace

commands::InstallFailures install_discord_rpc_over(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   DiscordRpcOptions options) {
  auto setup = std::make_shared<DiscordRpcSetup>();
  setup->runtime = &table.runtime();
  setup->files = std::move(options.files);
  setup->ipc = std::move(options.ipc);
  // The set-up is filled before this line because the pointer is moved away here, and managed
  // before the commands are added because their handlers look it up.
  app.state().manage(std::move(setup));

  using Kind = PresenceChange::Kind;
  commands::Registrar commands(table, "Discord RPC task failed: ");
  // The names in braces follow the order of the lambda's parameters; keep the two in step when
  // adding an argument.
  commands.add("get_discord_rpc_settings", {"app"},
               [](commands::AppHandle app) { return get_settings(std::move(app)); });
  commands.add("update_discord_presence_preset", {"app", "preset"},
               [](commands::AppHandle app, RpcPreset preset) {
                 PresenceChange change;
                 change.kind = Kind::kPreset;
                 change.preset = std::move(preset);
                 return run_presence_change(std::move(app), std::move(change));
               });
  commands.add("update_discord_presence_plan_text", {"app", "show"},
               [](commands::AppHandle app, bool show) {
                 return run_presence_change(std::move(app), flag_change(Kind::kPlanText, show));
               });
  commands.add("update_discord_presence_buttons", {"app", "show"},
               [](commands::AppHandle app, bool show) {
                 return run_presence_change(std::move(app), flag_change(Kind::kButtons, show));
               });
  commands.add("update_discord_presence_enabled", {"app", "enabled"},
               [](commands::AppHandle app, bool enabled) {
                 return run_presence_change(std::move(app), flag_change(Kind::kEnabled, enabled));
               });
  commands.add("update_discord_presence_page", {"app", "page"},
               [](commands::AppHandle app, AppPage page) {
                 PresenceChange change;
                 change.kind = Kind::kPage;
                 change.page = std::move(page);
                 return run_presence_change(std::move(app), std::move(change));
               });
  // Collects what went wrong while adding commands, using up the registrar, so no command can be
  // added after this.
  return std::move(commands).failures();
}

commands::InstallFailures install_discord_rpc(commands::CommandTable& table,
                                              commands::AppHandle& app) {
  // Only the settings source and the application id are set here; the client's timings keep the
  // defaults of IpcClientOptions.
  DiscordRpcOptions options;
  options.files = context::kv_store_files_of(app);
  options.ipc.client_id = std::string(kDiscordApplicationId);
  return install_discord_rpc_over(table, app, std::move(options));
}

}  // namespace pelmor::discord_rpc
