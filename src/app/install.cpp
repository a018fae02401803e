#include "app/install.hpp"

#include <memory>
#include <utility>

#include "app/context.hpp"
#include "core/error.hpp"

namespace pelmor::app {
namespace {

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
  if (auto initialized = initialize_app_directories(*context, environment); !initialized) {
    failures.push_back(initialized.error().display());
  }
  app.state().manage(std::move(context));
}

}  // namespace

std::vector<std::string> install_program(commands::CommandTable& table, commands::AppHandle& app,
                                         const commands::CommandLineSetup& setup) {
  std::vector<std::string> failures = commands::install_builtin_commands(table, app, setup);
  install_context(table, app, setup, failures);
  // Each feature adds its managed state and commands below, one call per feature.
  return failures;
}

}  // namespace pelmor::app
