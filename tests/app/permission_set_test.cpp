// The front end's permission set: which built-in shell commands the main window may call.
#include "app/permission_set.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelmor::app {
namespace {

// Checks the resolved desktop capability from three sides: single calls put through
// check_permission, the shape of the whole set, and the label globs on their own. Each row of the
// call table pairs a command with the window, webview and origin it comes from and the verdict
// expected. The two set-wide tests walk every allowed command instead, so a grant added later is
// checked even when no row names it.
struct CallCase {
  const char* name;
  const char* command;
  const char* window;
  const char* webview;
  CallOrigin origin;
  bool allowed;
};

class PermissionCheckTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(PermissionCheckTest, AllowsOnlyTheMainWindowsLocalCallsOfAllowedCommands) {
  // Resolved on the first case and shared by the rest; it is const, so no case can affect another.
  static const PermissionSet kSet = resolve_desktop_capability();
  const CallCase& c = GetParam();
  auto checked = check_permission(kSet, {c.command, c.window, c.webview, c.origin});
  EXPECT_EQ(checked.has_value(), c.allowed);
  if (!c.allowed) {
    // The refusal names only the command, so a wrong window, a remote page and a command without a
    // grant all read the same.
    EXPECT_EQ(checked.error(), std::string(c.command) + " not allowed by the access-control list");
  }
}

// Many rows differ from an allowed call in one respect. start_dragging passes from main/main and
// fails from settings/settings; a "main" window with an "overlay" webview is refused, so the
// window label alone is not enough. "main2" and "Main" show that labels match in full and by case.
// The last argument turns each row's name into the test's suffix, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Calls, PermissionCheckTest,
    ::testing::Values(
        CallCase{"StartDraggingFromMain", "plugin:window|start_dragging", "main", "main",
                 CallOrigin::kLocal, true},
        CallCase{"SetSizeFromMain", "plugin:window|set_size", "main", "main", CallOrigin::kLocal,
                 false},
        CallCase{"SetTitleFromMain", "plugin:window|set_title", "main", "main", CallOrigin::kLocal,
                 false},
        CallCase{"ShowFromMain", "plugin:window|show", "main", "main", CallOrigin::kLocal, false},
        CallCase{"AllowedCommandFromOtherWindow", "plugin:window|start_dragging", "settings",
                 "settings", CallOrigin::kLocal, false},
        CallCase{"AllowedCommandFromOtherWebview", "plugin:event|emit", "main", "overlay",
                 CallOrigin::kLocal, false},
        CallCase{"LabelThatOnlyStartsWithMain", "plugin:event|emit", "main2", "main2",
                 CallOrigin::kLocal, false},
        CallCase{"LabelInOtherCase", "plugin:event|emit", "Main", "Main", CallOrigin::kLocal,
                 false},
        CallCase{"RemotePage", "plugin:window|minimize", "main", "main", CallOrigin::kRemote,
                 false},
        CallCase{"RemoteStoreRead", "plugin:store|get", "main", "main", CallOrigin::kRemote, false},
        CallCase{"StoreSet", "plugin:store|set", "main", "main", CallOrigin::kLocal, true},
        CallCase{"StoreSave", "plugin:store|save", "main", "main", CallOrigin::kLocal, true},
        CallCase{"UpdaterDownloadAndInstall", "plugin:updater|download_and_install", "main", "main",
                 CallOrigin::kLocal, true},
        CallCase{"ClearBrowsingData", "plugin:webview|clear_all_browsing_data", "main", "main",
                 CallOrigin::kLocal, false},
        CallCase{"CreateWebview", "plugin:webview|create_webview", "main", "main",
                 CallOrigin::kLocal, false},
        CallCase{"ToggleMaximize", "plugin:window|internal_toggle_maximize", "main", "main",
                 CallOrigin::kLocal, true},
        CallCase{"ShellVersion", "plugin:app|shell_version", "main", "main", CallOrigin::kLocal,
                 true},
        CallCase{"OauthStart", "plugin:oauth|start", "main", "main", CallOrigin::kLocal, true},
        CallCase{"ModuleWithoutPrefix", "window|start_dragging", "main", "main", CallOrigin::kLocal,
                 false},
        CallCase{"ApplicationCommand", "get_build_info", "main", "main", CallOrigin::kLocal,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PermissionSetTest, EveryGrantIsTheOneLocalGrantOfTheMainWindow) {
  const PermissionSet set = resolve_desktop_capability();
  const PermissionGrant expected{CallOrigin::kLocal, {"main"}, {}, std::nullopt};
  for (const auto& [command, grants] : set.allowed) {
    // Compares the whole list, so a second grant for a command fails here even if it equals the
    // first.
    EXPECT_EQ(grants, std::vector<PermissionGrant>{expected}) << command;
    // Application commands such as get_build_info have no entry in this set, which is why the
    // table above expects that call to be refused.
    EXPECT_TRUE(command.starts_with("plugin:")) << command;
  }
  EXPECT_TRUE(set.denied.empty());
  EXPECT_TRUE(set.command_scopes.empty());
  EXPECT_TRUE(set.global_scopes.empty());
}

TEST(PermissionSetTest, NoWindowCommandChangesGeometryVisibilityOrDecorations) {
  // Of the window module only the title bar's controls change the window.
  const PermissionSet set = resolve_desktop_capability();
  // Goes by what the set holds, so a newly granted window command is tested without being listed
  // here.
  for (const auto& [command, grants] : set.allowed) {
    if (!command.starts_with("plugin:window|")) continue;
    // Drops the 14 characters of the prefix: "plugin:window|set_size" becomes "set_size", which
    // the next check would reject.
    const std::string name = command.substr(std::string("plugin:window|").size());
    // A prefix test, so it covers the whole family of setters, while the names below are matched
    // exactly; internal_toggle_maximize passes both.
    EXPECT_FALSE(name.starts_with("set_")) << command;
    EXPECT_NE(name, "show");
    EXPECT_NE(name, "hide");
    EXPECT_NE(name, "destroy");
  }
}

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(LabelMatchesTest, GlobPatterns) {
  // A pattern has to cover the whole text: "main" matches neither "mainx" nor "mai". A star may
  // stand for nothing, so "*" matches the empty text, but a question mark needs exactly one
  // character, so "ma?n" refuses "man". In "*a*b" against "xaxb" each star takes one x; with
  // "xaxbx" the final x is left over and the match fails.
  const GlobCase cases[] = {
      {"main", "main", true}, {"main", "mainx", false}, {"main", "mai", false},
      {"main", "", false},    {"*", "", true},          {"*", "anything", true},
      {"m*n", "main", true},  {"m*n", "mainx", false},  {"ma?n", "main", true},
      {"ma?n", "man", false}, {"*a*b", "xaxb", true},   {"*a*b", "xaxbx", false},
      {"**", "ab", true},     {"", "", true},
  };
  for (const GlobCase& c : cases) {
    EXPECT_EQ(label_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

}  // namespace
}  // namespace pelmor::app
