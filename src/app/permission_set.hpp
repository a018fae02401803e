#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace pelmor::app {

// Who made a call to one of the shell's built-in commands: the program's own embedded front end,
// or a page from elsewhere. No remote page is ever granted anything.
enum class CallOrigin { kLocal, kRemote };

// One grant of a built-in command: where the call may come from and which windows and web views
// may make it (glob patterns; '*' any run of characters, '?' one).
struct PermissionGrant {
  CallOrigin context = CallOrigin::kLocal;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  // A grant with a scope narrows what the command may touch; the program's grants have none.
  std::optional<std::string> scope;

  friend bool operator==(const PermissionGrant&, const PermissionGrant&) = default;
};

// The resolved permission set the shell checks every built-in command against, compiled from the
// one capability the configuration names. Nothing changes it at run time.
struct PermissionSet {
  // "plugin:<module>|<command>" to its grants.
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<PermissionGrant>, std::less<>> denied;
  std::map<std::string, std::string, std::less<>> command_scopes;
  std::map<std::string, std::string, std::less<>> global_scopes;
};

// The capability every grant of the program comes from, and the one window it applies to.
inline constexpr std::string_view kDesktopCapability = "desktop-capability";
inline constexpr std::string_view kMainWindowLabel = "main";

// The built-in commands the main window's front end may call, by module: the default sets of the
// shell's core modules, the window controls the custom title bar needs, the key-value store and
// updater defaults, and starting and cancelling the sign-in listener.
struct AllowedModule {
  std::string_view module;
  std::vector<std::string_view> commands;
};
const std::vector<AllowedModule>& desktop_capability_commands();

// "plugin:" + module + "|" + command.
std::string command_identifier(std::string_view module, std::string_view command);

// The capability resolved: every allowed command with its one local grant for the window "main".
PermissionSet resolve_desktop_capability();

// True when `pattern` (with '*' and '?') matches the whole of `text`.
bool label_matches(std::string_view pattern, std::string_view text);

struct PermissionCall {
  std::string_view command;  // the command identifier
  std::string_view window;   // the calling window's label
  std::string_view webview;  // the calling web view's label
  CallOrigin origin = CallOrigin::kLocal;
};

// Allows the call exactly when the command is allowed and one of its grants matches: the call is
// local, the window label matches one of the grant's window patterns, and the web view's label
// matches one of its web-view patterns (a grant without any takes the window patterns, as a
// window's own web view carries the window's label). A denial always wins. A refused call gets
// the text "{command} not allowed by the access-control list".
base::Result<void, std::string> check_permission(const PermissionSet& set,
                                                 const PermissionCall& call);

}  // namespace pelmor::app
