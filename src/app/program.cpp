#include "app/program.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/activation.hpp"
#include "app/app_bridge.hpp"
#include "app/bindings.hpp"
#include "app/hooks.hpp"
#include "app/install.hpp"
#include "app/panic.hpp"
#include "app/setup.hpp"
#include "app/startup_health.hpp"
#include "app/tray.hpp"
#include "app/version.hpp"
#include "app/visibility.hpp"
#include "context/context.hpp"
#include "core/history/store.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/log/secrets.hpp"
#include "core/runtime/runtime.hpp"
#include "core/shell_events.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/gates.hpp"
#include "shell/web_view_factory.hpp"
#include "shell/webview_runtime.hpp"

namespace pelmor::app {
namespace {

// The configuration is built on a thread of its own with this much stack.
constexpr std::size_t kConfigurationThreadStack = 8 * 1024 * 1024;

// The headless shell's events: one JSON line each on standard output, then to the windows.
class PrintingEventSink final : public core::EventSink {
 public:
  explicit PrintingEventSink(windows::Shell& shell) : shell_(shell) {}

  base::Result<void, std::string> emit(std::string_view name, std::string payload) override {
    {
      const std::lock_guard lock(mutex_);
      const std::string line =
          fmt::format("{{\"event\":{},\"payload\":{}}}\n",
                      json::to_text(std::string(name)).value_or("\"\""), payload);
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
    auto delivered = shell_.emit_to_all(name, payload);
    if (!delivered) return base::Unexpected(delivered.error().display());
    return {};
  }

 private:
  windows::Shell& shell_;
  std::mutex mutex_;
};

}  // namespace

bool is_bindings_mode(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--generate-bindings") return true;
  }
  return false;
}

std::optional<std::string> check_start_gates(windows::Machine& machine) {
  auto build = core::read_windows_build_number(machine);
  if (!build) {
    return fmt::format("pelmor could not verify your Windows version and must exit.\n\nError: {}",
                       build.error());
  }
  if (!*build) {
    return std::string(
        "pelmor could not determine your Windows version and must exit.\n\nWindows 10 or later "
        "is required.");
  }
  if (**build < kMinimumWindowsBuild) {
    return fmt::format(
        "pelmor requires Windows 10 or later and cannot start on this version of Windows.\n\n"
        "Detected Windows build: {}.\nMinimum supported build: {}.",
        **build, kMinimumWindowsBuild);
  }
  auto elevated = windows::is_process_elevated(machine.identity());
  if (!elevated) {
    return fmt::format(
        "pelmor could not verify administrator privileges and must exit.\n\nError: {}",
        elevated.error().display());
  }
  if (!*elevated) {
    return std::string(
        "pelmor cannot start without administrator privileges.\n\nPlease right-click pelmor and "
        "select 'Run as administrator'.");
  }
  if (auto mta = machine.com_apartments().ensure_mta(); !mta) {
    return fmt::format(
        "pelmor could not initialize the Windows runtime and must exit.\n\nError: {}",
        mta.error().display());
  }
  return std::nullopt;
}

void log_service_addresses(const core::BackendConfig& config) {
  // The policy address may come whole from the environment, with credentials or a signed query
  // in it; the other two are origins, checked as such when read, and masked all the same.
  PELMOR_LOG_INFO("pelmor", "Using BASE URL: {}", log::redact_url(config.api_host));
  PELMOR_LOG_INFO("pelmor", "Using API URL: {}", log::redact_url(config.api_url));
  PELMOR_LOG_INFO("pelmor", "Emergency update policy: {}",
                  log::redact_url(config.emergency_policy_url));
}

int run_bindings_mode() {
  const auto start = std::chrono::steady_clock::now();
  std::printf("Exporting TypeScript bindings to %s\n", std::string(kBindingsPath).c_str());
  std::fflush(stdout);
  if (auto exported = export_typed_bindings(std::string(kBindingsPath)); !exported) {
    // A user's mistake (run from a folder without ../src/lib, say), not the program's: a clear
    // line and a failing exit code, no crash.
    std::fprintf(stderr, "Failed to export TypeScript bindings: %s\n", exported.error().c_str());
    std::fflush(stderr);
    return 1;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("Exported TypeScript bindings in %lld ms\n", static_cast<long long>(elapsed.count()));
  return 0;
}

int refuse_without_runtime(windows::Machine& machine,
                           const std::function<bool(std::string_view)>& ask) {
  const int refused = webview::report_missing_runtime(machine, ask);
  std::fflush(stdout);
  return refused;
}

base::Result<webview::RuntimeLocation, int> check_webview_runtime(
    windows::Machine& machine, const std::function<bool(std::string_view)>& ask) {
  if (auto found = webview::find_webview_runtime(machine)) return std::move(*found);
  return base::Unexpected(refuse_without_runtime(machine, ask));
}

void manage_entry_state(commands::AppHandle& app, const core::BackendConfig& config,
                        std::shared_ptr<core::LoggingSetup> logging) {
  app.state().manage(std::make_shared<core::BackendConfig>(config));
  if (logging) app.state().manage(std::move(logging));
}

int run_program(const std::vector<std::string>& launch, ProgramPlatform& platform,
                const core::BackendConfig& config, std::shared_ptr<core::LoggingSetup> logging) {
  // Before the runtime, the commands or any window: without a web view nothing can be shown.
  const auto web_runtime =
      check_webview_runtime(*platform.machine, windows::ask_startup_error_question);
  if (!web_runtime) return web_runtime.error();
  // Everything made here lives as long as the process.
  static runtime::Runtime runtime;
  static commands::CommandTable table(runtime);
  static commands::AppHandle app;
  windows::Machine& machine = *platform.machine;
  windows::Shell& shell = machine.shell();

  auto context = context::create_app_context(config.api_host, config.api_url,
                                             config.emergency_policy_url, runtime);
  log_service_addresses(config);

  app.state().manage(std::shared_ptr<windows::Machine>(&machine, [](windows::Machine*) {}));
  manage_entry_state(app, config, logging);
  app.state().manage(context);
  if (platform.datagram_transport) app.state().manage(platform.datagram_transport);
  app.state().manage(std::make_shared<LaunchArguments>(LaunchArguments{launch}));
  app.state().manage(std::make_shared<StartupHooks>(program_startup_hooks(table)));
  std::shared_ptr<core::EventSink> events;
  if (platform.headless) {
    events = std::make_shared<PrintingEventSink>(shell);
  } else {
    events = std::make_shared<core::ShellEventSink>(shell);
  }
  app.state().manage(events);
  app.state().manage(
      std::make_shared<DataFolderLocator>(DataFolderLocator{platform.resolve_data_folder}));
  app.state().manage(std::make_shared<StartupHealthClock>(
      StartupHealthClock{[] { return unix_seconds_now(); }, std::string(kVersion)}));
  context::AppEnvironment environment;
  environment.resolve_data_folder = platform.resolve_data_folder;
  environment.package_version = kVersion;
  environment.events = events;
  environment.open_history_store = [](const std::filesystem::path& database) {
    return history::open_history_store(database);
  };
  app.state().manage(std::make_shared<SetupEnvironment>(SetupEnvironment{environment}));

  if (const auto& writer = startup_hooks(app).start_cleaner_history_writer) {
    writer(app);
  } else {
    log_hook_skipped("start_cleaner_history_writer");
  }
  for (const std::string& failure : install_program(table, app)) {
    PELMOR_LOG_WARN("pelmor::app::runtime", "Command installation failed",
                    log::field("failure", failure));
  }
  app.state().manage(std::make_shared<MountedEvents>(MountedEvents{registered_event_names()}));

  // The configuration on a thread of its own, waited for.
  std::optional<ShellContext> shell_context;
  const auto configured = machine.system_info().run_thread_with_stack(
      kConfigurationThreadStack,
      [&shell_context] { shell_context = build_shell_context(assets::embedded_front_end()); });
  if (!configured) panic("unable to create thread with 8MiB stack");
  if (!shell_context) panic("Failed to build the application configuration");
  app.state().manage(std::make_shared<ProgramIdentity>(ProgramIdentity{*shell_context}));

  // The windows' web views show the front end through the program's bridge; the headless shell
  // has none to give.
  static std::unique_ptr<bridge::Bridge> page_bridge;
  if (!platform.headless) {
    page_bridge = make_app_bridge(table, app, shell, *shell_context,
                                  [&shell](std::function<void()> job) {
                                    (void)shell.run_on_main(std::move(job));
                                  });
    const std::optional<std::string> data_folder =
        webview::webview_user_data_folder(machine, shell_context->config.identifier);
    auto factory =
        data_folder ? webview::make_web_view_factory(*web_runtime, *data_folder, *page_bridge)
                    : base::Result<windows::WebViewFactory, std::string>(base::Unexpected(
                          std::string("The local application-data folder is unknown")));
    if (!factory) {
      // A runtime that is registered but cannot be loaded is no runtime.
      PELMOR_LOG_ERROR("pelmor::shell::webview", "The WebView2 Runtime cannot be used",
                       log::field("error", factory.error()));
      return refuse_without_runtime(machine, windows::ask_startup_error_question);
    }
    shell.set_web_view_factory(std::move(*factory));
  }

  shell.set_window_event_handler(
      [](windows::WindowEvent& event) { handle_main_window_event(app, event); });
  for (const WindowConfig& window : shell_context->config.windows) {
    if (shell.has_window(window.label)) continue;
    windows::ShellWindowSpec spec = shell_window_spec(window);
    spec.visible = false;
    if (auto made = shell.create_window(spec); !made) {
      panic(fmt::format("Failed to run application: {}", made.error().display()));
    }
  }

  static const std::optional<log::FileLoggingHandle> kNoFileLogging;
  const std::optional<log::FileLoggingHandle>& file_logging =
      logging ? logging->file_logging : kNoFileLogging;
  if (auto setup = run_setup_pipeline(app, file_logging); !setup) {
    const std::string message = fmt::format("Failed to setup app: {}", setup.error());
    windows::show_startup_error(message);
    panic(message);
  }

  if (platform.headless) {
    // Standard input ending is the tray's quit.
    std::thread([&shell] {
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      (void)shell.run_on_main([] { dispatch_tray_menu_event(app, tray_ids::kQuit); });
    }).detach();
  }
  const int code = shell.run();
  // The process ends as soon as the shell does, with its background tasks still running: nothing
  // is torn down under them (the statics above and the machine stay as they are). Standard
  // output is flushed here; log files are written line by line.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace pelmor::app
