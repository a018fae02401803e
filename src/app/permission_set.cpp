#include "app/permission_set.hpp"

#include <algorithm>

namespace pelmor::app {

const std::vector<AllowedModule>& desktop_capability_commands() {
  static const std::vector<AllowedModule> kModules = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"oauth", {"cancel", "start"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "close",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "maximize",
        "minimize",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "start_dragging",
        "theme",
        "title",
        "unmaximize"}},
  };
  return kModules;
}

std::string command_identifier(std::string_view module, std::string_view command) {
  std::string id = "plugin:";
  id.append(module);
  id.push_back('|');
  id.append(command);
  return id;
}

// g++ 12 at -O2 takes the grant's empty scope, copied into each command's list, for one read
// before it is initialised once this file shares a unit with others.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
PermissionSet resolve_desktop_capability() {
  PermissionSet set;
  const PermissionGrant grant{.context = CallOrigin::kLocal,
                              .windows = {std::string(kMainWindowLabel)},
                              .webviews = {},
                              .scope = std::nullopt};
  for (const AllowedModule& module : desktop_capability_commands()) {
    for (std::string_view command : module.commands) {
      set.allowed[command_identifier(module.module, command)] = {grant};
    }
  }
  return set;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool label_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching with one remembered star: linear in practice for label patterns.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const std::string& pattern) { return label_matches(pattern, label); });
}

bool grant_matches(const PermissionGrant& grant, const PermissionCall& call) {
  if (grant.context != call.origin) return false;
  if (!any_matches(grant.windows, call.window)) return false;
  const auto& webviews = grant.webviews.empty() ? grant.windows : grant.webviews;
  return any_matches(webviews, call.webview);
}

bool granted(const std::map<std::string, std::vector<PermissionGrant>, std::less<>>& grants,
             const PermissionCall& call) {
  auto found = grants.find(call.command);
  if (found == grants.end()) return false;
  return std::any_of(found->second.begin(), found->second.end(),
                     [&call](const PermissionGrant& grant) { return grant_matches(grant, call); });
}

}  // namespace

base::Result<void, std::string> check_permission(const PermissionSet& set,
                                                 const PermissionCall& call) {
  if (!granted(set.denied, call) && granted(set.allowed, call)) return {};
  return base::Unexpected(std::string(call.command) + " not allowed by the access-control list");
}

}  // namespace pelmor::app
