// The six updater commands, ungated, domain App.
#include <asio/awaitable.hpp>

#include "core/log/log.hpp"
#include "core/windows/known_folders.hpp"
#include "core/windows/machine.hpp"
#include "features/updater/updater.hpp"

namespace pelmor::updater {
namespace {

using StateParam = commands::State<UpdaterState>;
using RuntimeParam = commands::State<UpdaterRuntime>;
template <class T>
using Reply = base::Result<T, core::DomainError>;

// Where verified packages are written: a fresh folder under Program Files\pelmor\updates (whose
// access list, inherited from Program Files, lets only Administrators, SYSTEM and the installer
// service change it) with a protected access list of its own, so no other account can put or
// swap a file there between the check and the start.
class LazyFolderInstaller final : public PackageInstaller {
 public:
  explicit LazyFolderInstaller(std::shared_ptr<windows::Machine> machine)
      : machine_(std::move(machine)) {}
  base::Result<void, std::string> launch(std::string_view package) override {
    auto base = machine_->known_folders().path(windows::KnownFolder::program_files);
    if (!base) {
      return base::Unexpected("Failed to find the program files folder: " + base.error().display());
    }
    std::string root = *base;
    if (!root.empty() && root.back() != '\\') root.push_back('\\');
    windows::FileSystem& files = machine_->file_system();
    for (const std::string& folder : {root + "pelmor", root + "pelmor\\updates"}) {
      (void)files.create_directory(folder);  // kept when it is there already
      auto seen = files.metadata(folder, windows::LinkMode::no_follow);
      if (!seen) return base::Unexpected("Failed to create the update folder: " + seen.error().display());
      if (!seen->is_directory() || seen->is_reparse_point()) {
        return base::Unexpected("The update folder " + folder + " is not a plain folder");
      }
    }
    return make_machine_installer(*machine_, root + "pelmor\\updates")->launch(package);
  }

 private:
  std::shared_ptr<windows::Machine> machine_;
};

}  // namespace

base::Result<UpdateInfo, core::DomainError> check_for_updates(const commands::AppHandle& app) {
  const auto state = app.state().get<UpdaterState>();
  const auto runtime = app.state().get<UpdaterRuntime>();
  if (!state || !runtime) {
    return base::Unexpected(
        core::DomainError::app(core::AppError::unexpected("The updater is not installed")));
  }
  auto info = check_and_store(*runtime->source, *state, runtime->current_version);
  if (!info) return base::Unexpected(core::DomainError::app(std::move(info.error())));
  return std::move(*info);
}

base::Result<EmergencyCheckOutcome, core::AppError> emergency_update_check_task(
    const commands::AppHandle& app, const std::string& policy_url, StartupHealthStore& health,
    Clock clock, RetrySleeper sleeper) {
  const auto state = app.state().get<UpdaterState>();
  const auto runtime = app.state().get<UpdaterRuntime>();
  if (!state || !runtime) {
    return base::Unexpected(core::AppError::unexpected("The updater is not installed"));
  }
  const auto fetcher = make_http_policy_fetcher();
  EmergencyServices services{fetcher.get(), runtime->source.get(), std::move(sleeper), &health,
                             std::move(clock)};
  return run_emergency_update_check(services, *state, runtime->current_version, policy_url);
}

void initialize_updater(const commands::AppHandle& app) {
  const auto state = app.state().get<UpdaterState>();
  const auto runtime = app.state().get<UpdaterRuntime>();
  if (!state || !runtime) return;
  run_startup_update_check(*runtime->source, *state, runtime->current_version);
}

commands::InstallFailures install_updater(commands::CommandTable& table, commands::AppHandle& app,
                                          UpdaterConfig config) {
  const std::string version = config.current_version;
  if (!app.state().get<UpdaterState>()) {
    app.state().manage(std::make_shared<UpdaterState>(version));
  }
  ApplicationUpdaterParts parts;
  parts.config = std::move(config);
  if (const auto machine = app.state().get<windows::Machine>()) {
    parts.installer = std::make_shared<LazyFolderInstaller>(machine);
    std::weak_ptr<windows::Machine> weak = machine;
    parts.request_exit = [weak] {
      if (const auto held = weak.lock()) held->shell().request_exit(0);
    };
  }
  app.state().manage(std::make_shared<UpdaterRuntime>(
      UpdaterRuntime{make_application_update_source(std::move(parts)), version}));

  commands::Registrar commands(table, "Updater task failed: ");
  commands.add_blocking("check_for_updates", {"app"},
                        [](commands::AppHandle app) { return check_for_updates(app); });
  commands.add_blocking(
      "download_and_install_update", {"runtime", "state"},
      [](RuntimeParam runtime, StateParam state) -> Reply<void> {
        auto installed = install_pending_update(*runtime->source, *state);
        if (!installed) {
          PELMOR_LOG_ERROR(kServiceTarget, "Failed to download and install update: {}",
                           installed.error().display());
          return base::Unexpected(core::DomainError::app(std::move(installed.error())));
        }
        return {};
      });
  commands.add("get_update_status", {"state"},
               [](StateParam state) -> asio::awaitable<Reply<UpdateStatus>> {
                 co_return state->get_status();
               });
  commands.add("get_emergency_update_status", {"state"},
               [](StateParam state) -> asio::awaitable<Reply<EmergencyUpdateStatus>> {
                 co_return state->get_emergency_status();
               });
  commands.add("get_updater_snapshot", {"state"},
               [](StateParam state) -> asio::awaitable<Reply<UpdaterSnapshot>> {
                 UpdaterSnapshot snapshot;
                 snapshot.update_status = state->get_status();
                 snapshot.emergency_status = state->get_emergency_status();
                 co_return snapshot;
               });
  commands.add("clear_pending_update", {"state"},
               [](StateParam state) -> asio::awaitable<Reply<void>> {
                 state->clear_pending();
                 PELMOR_LOG_INFO(kServiceTarget, "Cleared pending update cache");
                 co_return Reply<void>{};
               });
  return std::move(commands).failures();
}

}  // namespace pelmor::updater
