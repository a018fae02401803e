#include "tools/pelmorctl/setup.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/install.hpp"
#include "context/context.hpp"
#include "core/account/session.hpp"
#include "core/config.hpp"
#include "core/log/console_output.hpp"
#include "features/auth/service/auth_service.hpp"
#include "features/feature_flags/feature_flags.hpp"
#include "core/runtime/task.hpp"
#include "features/uninstaller/applications/workflow.hpp"

namespace pelmor::tools::pelmorctl {

std::vector<std::string> parse_feature_flag_keys(std::string_view text) {
  std::vector<std::string> keys;
  if (text == "all") {
    return std::vector<std::string>(feature_flags::kFeatureFlagKeys.begin(),
                                    feature_flags::kFeatureFlagKeys.end());
  }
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

// The stand-in user of --feature-flags: signed in for the run only, no file and no request.
account::User stand_in_user() {
  account::User user;
  user.id = "pelmorctl-local-user";
  user.username = "pelmorctl";
  user.email = "pelmorctl@localhost";
  user.status = "active";
  user.beta_access = true;
  return user;
}

asio::awaitable<std::optional<std::string>> sign_in_stand_in(commands::AppHandle app,
                                                            std::vector<std::string> keys) {
  const auto handle = app.state().get<account::AuthHandle>();
  if (!handle) co_return std::string("The account service is not installed");
  auto session = co_await handle->read();
  if (!session) co_return session.error().display();
  auto service = std::dynamic_pointer_cast<auth::AuthService>(*session);
  if (!service) co_return std::string("The published account session is not the session service");
  account::User user = stand_in_user();
  std::string id = user.id;
  co_await service->sign_in_locally(std::move(user));
  auto held = co_await feature_flags::hold_stand_in_flags(app, std::move(id), std::move(keys));
  if (!held) co_return held.error().display();
  co_return std::nullopt;
}

}  // namespace

commands::InstallFailures install_command_line_run(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   const CommandLineSetup& setup) {
  commands::InstallFailures failures;
  if (setup.machine != nullptr) {
    // Borrowed: the machine belongs to the caller and outlives the run.
    app.state().manage(std::shared_ptr<windows::Machine>(setup.machine, [](windows::Machine*) {}));
    // As the program's start does: an address exported in the shell is not the machine's.
    core::warn_ignored_user_addresses(
        log::process_environment, core::machine_environment_lookup(setup.machine->environment()));
  }
  if (setup.datagram_transport) app.state().manage(setup.datagram_transport);
  if (setup.events) app.state().manage<core::EventSink>(setup.events);
  if (setup.data_dir)
    failures = context::install_app_context(app, table.runtime(), *setup.data_dir);
  if (setup.flags_in_memory || !setup.data_dir) {
    app.state().manage(std::make_shared<feature_flags::SnapshotInMemory>());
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
  // The account row of start-up runs to its end before the first call: the session service and
  // the flag service are published (or their failure recorded), the flags refreshed or cleared.
  // Its failure is recorded in the handles, where the commands find it.
  if (hooks.auth_startup) (void)runtime::block_on(table.runtime(), hooks.auth_startup(app));
  if (setup.feature_flags) {
    auto signed_in =
        runtime::block_on(table.runtime(), sign_in_stand_in(app, *setup.feature_flags));
    if (signed_in) failures.push_back("--feature-flags: " + *signed_in);
  }
  return failures;
}

}  // namespace pelmor::tools::pelmorctl
