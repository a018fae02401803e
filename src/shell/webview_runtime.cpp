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
// Microsoft\EdgeWebView\Application\<version>) but not where the library sits inside the
// version's folder; the library's sub-path is the one installed runtimes have shown. Anything else
// is taken as no runtime.
std::optional<std::string> machine_library_path(windows::Machine& machine,
                                                std::string_view version) {
  auto base = machine.known_folders().path(windows::KnownFolder::program_files_x86);
  if (!base) return std::nullopt;
  return *base + "\\Microsoft\\EdgeWebView\\Application\\" + std::string(version) +
         "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

}  // namespace

bool is_installed_version(std::string_view version) {
  return !version.empty() && version != "0.0.0.0";
}

bool is_plain_version(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  bool digit_before = false;
  for (const char c : version) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '.' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

namespace {

std::optional<RuntimeLocation> find_machine_runtime(windows::Machine& machine) {
  const std::optional<std::string> version = read_version(
      machine.registry(), windows::RegistryRoot::local_machine, windows::RegistryView::view_32);
  if (!version || !is_installed_version(*version) || !is_plain_version(*version)) {
    PELMOR_LOG_INFO(kWebviewRuntimeTarget, "No WebView2 Runtime registered",
                    log::field("scope", "machine"), log::field("version", version.value_or("")));
    return std::nullopt;
  }
  const std::optional<std::string> library = machine_library_path(machine, *version);
  bool present = false;
  if (library) {
    auto metadata = machine.file_system().metadata(*library, windows::LinkMode::follow);
    present = metadata && !metadata->is_directory();
  }
  PELMOR_LOG_INFO(kWebviewRuntimeTarget, "WebView2 Runtime candidate",
                  log::field("scope", "machine"), log::field("version", *version),
                  log::field("library", library.value_or("")), log::field("present", present));
  if (!present) return std::nullopt;
  return RuntimeLocation{RuntimeScope::kMachine, *version, *library};
}

}  // namespace

std::optional<RuntimeLocation> find_webview_runtime(windows::Machine& machine) {
  // The program always runs elevated: the library it loads must be one only an administrator can
  // place. A per-user runtime is registered in HKCU and lives in the user's LocalAppData, both
  // writable by every process of the user, so it is never taken; it is named in the log, as the
  // missing-runtime box that follows would otherwise puzzle its owner.
  if (auto found = find_machine_runtime(machine)) return found;
  const std::optional<std::string> user_version = read_version(
      machine.registry(), windows::RegistryRoot::current_user, windows::RegistryView::view_64);
  if (user_version && is_installed_version(*user_version)) {
    PELMOR_LOG_WARN(kWebviewRuntimeTarget,
                    "A per-user WebView2 Runtime is registered; the program runs elevated and "
                    "loads only a per-machine runtime");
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
