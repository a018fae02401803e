#include "commands/settings_commands.hpp"

#include <asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "core/runtime/blocking.hpp"
#include "core/settings_commands.hpp"
#include "core/ui_state.hpp"

namespace pelmor::commands {
namespace {

// Where the UI-state commands open "state/ui/ui_state.dat".
struct UiStateFiles {
  core::KvStoreFilesSource files;
};

template <class T>
using Reply = asio::awaitable<core::DomainResult<T>>;

// The store is read and written on the pool for blocking work; a job that never ran (shutdown)
// or threw is reported like any other failure.
template <class T>
core::DomainResult<T> blocking_outcome(runtime::BlockingResult<core::DomainResult<T>> outcome) {
  if (!outcome) {
    return base::Unexpected(core::DomainError::app(
        core::AppError::unexpected("Settings task failed: " + outcome.error().message)));
  }
  return std::move(*outcome);
}

void keep_failure(std::vector<std::string>& failures, base::Result<void, std::string> result) {
  if (!result) failures.push_back(std::move(result.error()));
}

void register_settings(CommandTable& table, std::vector<std::string>& failures) {
  using core::SettingsStorage;

  keep_failure(failures, table.register_command(
                             "get_general_settings", {"storage"},
                             [](State<SettingsStorage> storage) -> Reply<core::GeneralSettings> {
                               auto outcome = co_await runtime::run_blocking(
                                   [&storage] { return core::load_general_settings(*storage); });
                               co_return blocking_outcome(std::move(outcome));
                             }));

  keep_failure(failures, table.register_command(
                             "update_general_settings", {"storage", "app", "cfg"},
                             [](State<SettingsStorage> storage, AppHandle app,
                                core::GeneralSettings cfg) -> Reply<void> {
                               const auto autostart = app.state().get<core::AutostartControl>();
                               auto outcome = co_await runtime::run_blocking([&] {
                                 return core::update_general_settings(*storage, autostart.get(),
                                                                      cfg);
                               });
                               co_return blocking_outcome(std::move(outcome));
                             }));

  keep_failure(failures, table.register_command("has_general_settings", {"storage"},
                                                [](State<SettingsStorage> storage) -> Reply<bool> {
                                                  auto outcome =
                                                      co_await runtime::run_blocking([&storage] {
                                                        return core::settings_has_general(*storage);
                                                      });
                                                  co_return blocking_outcome(std::move(outcome));
                                                }));

  keep_failure(failures, table.register_command(
                             "get_privacy_settings", {"storage"},
                             [](State<SettingsStorage> storage) -> Reply<core::PrivacySettings> {
                               auto outcome = co_await runtime::run_blocking(
                                   [&storage] { return core::load_privacy_settings(*storage); });
                               co_return blocking_outcome(std::move(outcome));
                             }));

  keep_failure(failures,
               table.register_command(
                   "update_privacy_settings", {"storage", "app", "cfg"},
                   [](State<SettingsStorage> storage, AppHandle app,
                      core::PrivacySettings cfg) -> Reply<void> {
                     const auto crash_reporting = app.state().get<core::CrashReportingControl>();
                     auto outcome = co_await runtime::run_blocking([&] {
                       return core::update_privacy_settings(*storage, crash_reporting.get(), cfg);
                     });
                     co_return blocking_outcome(std::move(outcome));
                   }));

  keep_failure(failures, table.register_command(
                             "get_monitoring_settings", {"storage"},
                             [](State<SettingsStorage> storage) -> Reply<core::MonitoringSettings> {
                               auto outcome = co_await runtime::run_blocking(
                                   [&storage] { return core::load_monitoring_settings(*storage); });
                               co_return blocking_outcome(std::move(outcome));
                             }));

  keep_failure(failures,
               table.register_command(
                   "update_monitoring_settings", {"storage", "cfg"},
                   [](State<SettingsStorage> storage, core::MonitoringSettings cfg) -> Reply<void> {
                     auto outcome = co_await runtime::run_blocking(
                         [&] { return core::update_monitoring_settings(*storage, cfg); });
                     co_return blocking_outcome(std::move(outcome));
                   }));
}

void register_ui_state(CommandTable& table, std::vector<std::string>& failures) {
  keep_failure(failures,
               table.register_command(
                   "save_ui_onboarding_state", {"ui", "state"},
                   [](State<UiStateFiles> ui, core::UiOnboardingState state) -> Reply<void> {
                     auto outcome = co_await runtime::run_blocking(
                         [&] { return core::save_ui_onboarding_state(ui->files, state); });
                     co_return blocking_outcome(std::move(outcome));
                   }));

  keep_failure(failures,
               table.register_command("load_ui_onboarding_state", {"ui"},
                                      [](State<UiStateFiles> ui) -> Reply<core::UiOnboardingState> {
                                        auto outcome = co_await runtime::run_blocking([&ui] {
                                          return core::load_ui_onboarding_state(ui->files);
                                        });
                                        co_return blocking_outcome(std::move(outcome));
                                      }));

  keep_failure(failures, table.register_command(
                             "save_ui_app_ratings_state", {"ui", "ratings"},
                             [](State<UiStateFiles> ui, core::UiAppRatings ratings) -> Reply<void> {
                               auto outcome = co_await runtime::run_blocking([&] {
                                 return core::save_ui_app_ratings_state(ui->files, ratings);
                               });
                               co_return blocking_outcome(std::move(outcome));
                             }));

  keep_failure(failures,
               table.register_command("load_ui_app_ratings_state", {"ui"},
                                      [](State<UiStateFiles> ui) -> Reply<core::UiAppRatings> {
                                        auto outcome = co_await runtime::run_blocking([&ui] {
                                          return core::load_ui_app_ratings_state(ui->files);
                                        });
                                        co_return blocking_outcome(std::move(outcome));
                                      }));
}

}  // namespace

std::vector<std::string> install_settings_commands(CommandTable& table, AppHandle& app,
                                                   core::KvStoreFilesSource files) {
  std::vector<std::string> failures;
  app.state().manage(std::make_shared<UiStateFiles>(UiStateFiles{files}));
  app.state().manage(std::make_shared<core::SettingsStorage>(std::move(files)));
  register_settings(table, failures);
  register_ui_state(table, failures);
  return failures;
}

}  // namespace pelmor::commands
