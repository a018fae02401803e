#include "features/settings/settings_commands.hpp"

#include <asio/awaitable.hpp>
#include <memory>
#include <utility>

#include "commands/registrar.hpp"
#include "context/context.hpp"
#include "core/i18n/locale_store.hpp"
#include "features/settings/settings_updates.hpp"
#include "features/settings/ui_state.hpp"

namespace pelmor::settings {
namespace {

// The saved locale as the locale commands reach it.
class SettingsLocaleStore final : public i18n::LocaleStore {
 public:
  explicit SettingsLocaleStore(std::shared_ptr<SettingsStorage> storage)
      : storage_(std::move(storage)) {}

  DomainResult<std::string> load_persisted_locale() override {
    return settings::load_persisted_locale(*storage_);
  }
  DomainResult<std::optional<std::string>> find_persisted_locale() override {
    return settings::find_persisted_locale(*storage_);
  }
  DomainResult<void> save_locale_setting(std::string_view locale) override {
    return settings::save_locale_setting(*storage_, locale);
  }

 private:
  std::shared_ptr<SettingsStorage> storage_;
};

// Where the UI-state commands open "state/ui/ui_state.dat".
struct UiStateFiles {
  core::KvStoreFilesSource files;
};

void register_settings(commands::Registrar& commands) {
  using commands::State;

  commands.add_blocking("get_general_settings", {"storage"}, [](State<SettingsStorage> storage) {
    return load_general_settings(*storage);
  });
  commands.add_blocking(
      "update_general_settings", {"storage", "app", "cfg"},
      [](State<SettingsStorage> storage, commands::AppHandle app, GeneralSettings cfg) {
        const auto autostart = app.state().get<core::AutostartControl>();
        return update_general_settings(app, *storage, autostart.get(), cfg);
      });
  commands.add_blocking("has_general_settings", {"storage"}, [](State<SettingsStorage> storage) {
    return settings_has_general(*storage);
  });
  commands.add_blocking("get_privacy_settings", {"storage"}, [](State<SettingsStorage> storage) {
    return load_privacy_settings(*storage);
  });
  commands.add_blocking(
      "update_privacy_settings", {"storage", "app", "cfg"},
      [](State<SettingsStorage> storage, commands::AppHandle app, PrivacySettings cfg) {
        const auto crash_reporting = app.state().get<core::CrashReportingControl>();
        return update_privacy_settings(*storage, crash_reporting.get(), cfg);
      });
  commands.add_blocking("get_monitoring_settings", {"storage"}, [](State<SettingsStorage> storage) {
    return load_monitoring_settings(*storage);
  });
  commands.add_blocking("update_monitoring_settings", {"storage", "cfg"},
                        [](State<SettingsStorage> storage, MonitoringSettings cfg) {
                          return update_monitoring_settings(*storage, cfg);
                        });
}

void register_ui_state(commands::Registrar& commands) {
  using commands::State;

  commands.add_blocking("save_ui_onboarding_state", {"ui", "state"},
                        [](State<UiStateFiles> ui, UiOnboardingState state) {
                          return save_ui_onboarding_state(ui->files, state);
                        });
  commands.add_blocking("load_ui_onboarding_state", {"ui"},
                        [](State<UiStateFiles> ui) { return load_ui_onboarding_state(ui->files); });
  commands.add_blocking("save_ui_app_ratings_state", {"ui", "ratings"},
                        [](State<UiStateFiles> ui, UiAppRatings ratings) {
                          return save_ui_app_ratings_state(ui->files, ratings);
                        });
  commands.add_blocking("load_ui_app_ratings_state", {"ui"}, [](State<UiStateFiles> ui) {
    return load_ui_app_ratings_state(ui->files);
  });
}

}  // namespace

commands::InstallFailures install_settings(commands::CommandTable& table,
                                           commands::AppHandle& app) {
  return install_settings_over(table, app, context::kv_store_files_of(app));
}

commands::InstallFailures install_settings_over(commands::CommandTable& table,
                                                commands::AppHandle& app,
                                                core::KvStoreFilesSource files) {
  app.state().manage(std::make_shared<UiStateFiles>(UiStateFiles{files}));
  app.state().manage(std::make_shared<SettingsStorage>(std::move(files)));
  // Over the storage that is registered, which may be one a caller registered first.
  if (auto storage = app.state().get<SettingsStorage>()) {
    app.state().manage<i18n::LocaleStore>(std::make_shared<SettingsLocaleStore>(storage));
  }
  // The store is read and written on the pool for blocking work; a job that never ran
  // (shutdown) or threw is answered like any other failure.
  commands::Registrar commands(table, "Settings task failed: ");
  register_settings(commands);
  register_ui_state(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::settings
