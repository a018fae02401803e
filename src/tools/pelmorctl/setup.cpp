#include "tools/pelmorctl/setup.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/install.hpp"
#include "context/context.hpp"
#include "core/history/feature_gate.hpp"
#include "core/runtime/task.hpp"
#include "features/uninstaller/applications/workflow.hpp"

namespace pelmor::tools::pelmorctl {

std::vector<std::string> parse_feature_flag_keys(std::string_view text) {
  std::vector<std::string> keys;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view key = text.substr(0, comma);
    if (!key.empty()) keys.emplace_back(key);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

base::Result<void, std::string> LineEventSink::emit(std::string_view name, std::string payload) {
  auto quoted = json::to_text(std::string(name));
  if (!quoted) return base::Unexpected(std::move(quoted.error().message));
  std::lock_guard lock(mutex_);
  out_ << R"({"event":)" << *quoted << R"(,"payload":)" << payload << "}\n";
  out_.flush();
  return {};
}

namespace {

asio::awaitable<void> run_account_startup(asio::awaitable<app::StartupTaskResult> startup) {
  // A failure is recorded in the account handle, where the account commands find it.
  (void)co_await std::move(startup);
}

}  // namespace

commands::InstallFailures install_command_line_run(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   const CommandLineSetup& setup) {
  commands::InstallFailures failures;
  if (setup.machine != nullptr) {
    // Borrowed: the machine belongs to the caller and outlives the run.
    app.state().manage(std::shared_ptr<windows::Machine>(setup.machine, [](windows::Machine*) {}));
  }
  if (setup.datagram_transport) app.state().manage(setup.datagram_transport);
  if (setup.events) app.state().manage<core::EventSink>(setup.events);
  if (setup.data_dir)
    failures = context::install_app_context(app, table.runtime(), *setup.data_dir);
  if (setup.feature_flags) {
    // Before the program, whose own gate is the signed-out one.
    app.state().manage<history::FeatureGate>(
        std::make_shared<history::FlagSnapshotGate>(*setup.feature_flags));
  }
  for (std::string& failure : app::install_program(table, app)) {
    failures.push_back(std::move(failure));
  }
  const app::StartupHooks hooks = app::program_startup_hooks(table);
  // The saved language is in force before the first call, as setup puts it for the program.
  if (setup.data_dir && hooks.restore_locale) hooks.restore_locale(app);
  // A stored uninstall workflow is back before the first call, as the program's setup restores
  // it; the monitor or scan it resumes runs on.
  if (setup.data_dir) {
    if (auto supervisor = context::managed_task_supervisor(app)) {
      runtime::block_on(table.runtime(),
                        uninstaller::restore_uninstall_workflow(app, std::move(*supervisor)));
    }
  }
  // The account service starts before the first call, as start-up starts it: the account
  // commands wait for it, the others do not.
  if (hooks.auth_startup) {
    runtime::spawn(table.runtime(), run_account_startup(hooks.auth_startup(app)));
  }
  return failures;
}

}  // namespace pelmor::tools::pelmorctl
