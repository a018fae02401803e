#include "shell/webview_runtime.hpp"

#include "core/log/log.hpp"

namespace pelmor::webview {
namespace {

constexpr std::string_view kWebviewRuntimeTarget = "pelmor::shell::webview";

std::string client_key() {
  return "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kRuntimeClientId);
}

std::optional<std::string> read_version(windows::Registry& registry, windows::RegistryRoot root,
                                        windows::RegistryView view) {
  auto key = registry.open_key(root, client_key(), windows::RegistryAccess::read, view);
  if (!key) return std::nullopt;
  auto value = key->get_value("pv");
  if (!value) return std::nullopt;
  return windows::registry_string(*value);
}

// Microsoft documents the machine-wide folder ("Program Files (x86)", then
// Microsoft\EdgeWebView\Application\<version>) but neither the per-user one nor where the library
// sits inside the version's folder; the per-user folder below mirrors the machine-wide layout under
// LocalAppData, and the library's sub-path is the one installed runtimes have shown. Anything else
// is taken as no runtime.
std::optional<std::string> library_path(windows::Machine& machine, RuntimeScope scope,
                                        std::string_view version) {
  auto base = machine.known_folders().path(scope == RuntimeScope::kMachine
                                               ? windows::KnownFolder::program_files_x86
                                               : windows::KnownFolder::local_app_data);
  if (!base) return std::nullopt;
  return *base + "\\Microsoft\\EdgeWebView\\Application\\" + std::string(version) +
         "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

}  // namespace

bool is_installed_version(std::string_view version) {
  return !version.empty() && version != "0.0.0.0";
}

std::optional<RuntimeLocation> find_webview_runtime(windows::Machine& machine) {
  struct Candidate {
    RuntimeScope scope;
    windows::RegistryRoot root;
    windows::RegistryView view;
    std::string_view name;
  };
  const Candidate candidates[] = {
      {RuntimeScope::kMachine, windows::RegistryRoot::local_machine, windows::RegistryView::view_32,
       "machine"},
      {RuntimeScope::kUser, windows::RegistryRoot::current_user, windows::RegistryView::view_64,
       "user"},
  };
  for (const Candidate& candidate : candidates) {
    const std::optional<std::string> version =
        read_version(machine.registry(), candidate.root, candidate.view);
    if (!version || !is_installed_version(*version)) {
      PELMOR_LOG_INFO(kWebviewRuntimeTarget, "No WebView2 Runtime registered",
                      log::field("scope", candidate.name),
                      log::field("version", version.value_or("")));
      continue;
    }
    const std::optional<std::string> library = library_path(machine, candidate.scope, *version);
    bool present = false;
    if (library) {
      auto metadata = machine.file_system().metadata(*library, windows::LinkMode::follow);
      present = metadata && !metadata->is_directory();
    }
    PELMOR_LOG_INFO(kWebviewRuntimeTarget, "WebView2 Runtime candidate",
                    log::field("scope", candidate.name), log::field("version", *version),
                    log::field("library", library.value_or("")), log::field("present", present));
    if (present) return RuntimeLocation{candidate.scope, *version, *library};
  }
  return std::nullopt;
}

std::optional<std::string> webview_user_data_folder(windows::Machine& machine,
                                                    std::string_view identifier) {
  auto local = machine.known_folders().path(windows::KnownFolder::local_app_data);
  if (!local) return std::nullopt;
  return *local + "\\" + std::string(identifier) + "\\EBWebView";
}

std::string missing_runtime_message() {
  return "The Microsoft Edge WebView2 Runtime is missing. pelmor needs it to show its window.\n\n"
         "Do you want to open the WebView2 Runtime download page?";
}

int report_missing_runtime(windows::Machine& machine,
                           const std::function<bool(std::string_view message)>& ask) {
  PELMOR_LOG_ERROR(kWebviewRuntimeTarget, "The WebView2 Runtime is missing");
  if (!ask(missing_runtime_message())) return 1;
  static_assert(kRuntimeDownloadUrl.starts_with("https://"));
  // As the signed-in user, through the desktop shell's token: never a browser with this
  // program's elevated rights.
  windows::ChildProcesses& children = machine.child_processes();
  auto token = children.shell_user_token();
  base::Result<void, windows::WindowsError> opened =
      token ? children.shell_open(kRuntimeDownloadUrl, **token)
            : base::Result<void, windows::WindowsError>(base::Unexpected(token.error()));
  if (!opened) {
    PELMOR_LOG_ERROR(kWebviewRuntimeTarget, "Failed to open URL: {}", kRuntimeDownloadUrl,
                     log::field("error", opened.error().display()));
  }
  return 1;
}

}  // namespace pelmor::webview
