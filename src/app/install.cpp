#include "app/install.hpp"

#include <memory>
#include <utility>

#include "app/context.hpp"
#include "app/journal_commands.hpp"
#include "app/observability.hpp"
#include "commands/file_dialog_commands.hpp"
#include "commands/platform_commands.hpp"
#include "commands/settings_commands.hpp"
#include "core/autostart.hpp"
#include "core/error.hpp"
#include "core/history/store.hpp"

namespace pelmor::app {
namespace {

void append(std::vector<std::string>& failures, std::vector<std::string> more) {
  for (std::string& failure : more) failures.push_back(std::move(failure));
}

// The application context over the run's data folder, with its folders made. Without a data
// folder the context is left out, and commands that need it say so.
void install_context(commands::CommandTable& table, commands::AppHandle& app,
                     const commands::CommandLineSetup& setup, std::vector<std::string>& failures) {
  if (!setup.data_dir) return;
  auto context = create_app_context("", "", "", table.runtime());
  AppEnvironment environment;
  const std::filesystem::path data_folder = *setup.data_dir;
  environment.resolve_data_folder = [data_folder]() {
    return base::Result<std::filesystem::path, std::string>(data_folder);
  };
  environment.package_version = PELMOR_PACKAGE_VERSION;
  environment.open_history_store = [](const std::filesystem::path& database) {
    return history::open_history_store(database);
  };
  if (auto initialized = initialize_app_directories(*context, environment); !initialized) {
    failures.push_back(initialized.error().display());
  }
  app.state().manage(std::move(context));
}

// The store files of the context in the managed state, looked up per use: setup makes them after
// the commands are installed. The context is held weakly, as the state owns it.
core::KvStoreFilesSource store_files_of(const commands::AppHandle& app) {
  return [context = std::weak_ptr<AppContext>(app.state().get<AppContext>())]()
             -> base::Result<std::shared_ptr<core::KvStoreFiles>, core::AppError> {
    const auto locked = context.lock();
    if (!locked) return base::Unexpected(core::AppError::unexpected("AppContext not available"));
    return locked->kv_store_files();
  };
}

}  // namespace

std::vector<std::string> install_program(commands::CommandTable& table, commands::AppHandle& app,
                                         const commands::CommandLineSetup& setup) {
  std::vector<std::string> failures = commands::install_builtin_commands(table, app, setup);
  install_context(table, app, setup, failures);
  install_crash_reporting(app, setup);
  // Each feature adds its managed state and commands below, one call per feature.
  append(failures, commands::install_settings_commands(table, app, store_files_of(app)));
  append(failures, commands::install_platform_commands(table, app, setup));
  if (auto machine = app.state().get<windows::Machine>()) {
    app.state().manage<core::AutostartControl>(std::make_shared<core::AutostartTask>(machine));
  }
  append(failures, commands::register_file_dialog_commands(table));
  append(failures, install_journal_commands(table, app, setup));
  return failures;
}

}  // namespace pelmor::app
