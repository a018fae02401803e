// Finding the WebView2 Runtime over the registry and the file tree of a simulated machine.
#include "shell/webview_runtime.hpp"

#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::webview {
namespace {

using windows::RegistryRoot;
using windows::RegistryView;

constexpr std::string_view kMachineLibrary =
    "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\131.0.2903.70\\EBWebView\\x64\\"
    "EmbeddedBrowserWebView.dll";
constexpr std::string_view kUserLibrary =
    "C:\\Users\\Player\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\130.0.1\\EBWebView\\"
    "x64\\EmbeddedBrowserWebView.dll";

void seed_folders(windows::sim::SimMachine& sim) {
  sim.known_folders().set(windows::KnownFolder::program_files_x86, "C:\\Program Files (x86)");
  sim.known_folders().set(windows::KnownFolder::local_app_data,
                          "C:\\Users\\Player\\AppData\\Local");
}

void register_runtime(windows::sim::SimMachine& sim, RegistryRoot root, RegistryView view,
                      const std::optional<std::string>& version) {
  auto key = sim.machine().registry().create_key(
      root, "Software\\Microsoft\\EdgeUpdate\\Clients\\" + std::string(kRuntimeClientId), view);
  ASSERT_TRUE(key);
  if (version) {
    ASSERT_TRUE(key->set_value("pv", windows::RegSz{*version}));
  }
}

class WebViewRuntimeTest : public ::testing::Test {
 protected:
  WebViewRuntimeTest() { seed_folders(sim_); }
  void registered(RegistryRoot root, RegistryView view, std::optional<std::string> version) {
    register_runtime(sim_, root, view, version);
  }
  void library(std::string_view path) { ASSERT_TRUE(sim_.files().put(path, {.size = 1})); }

  windows::sim::SimMachine sim_;
};

TEST_F(WebViewRuntimeTest, TheMachineInstallComesFirst) {
  registered(RegistryRoot::local_machine, RegistryView::view_32, "131.0.2903.70");
  registered(RegistryRoot::current_user, RegistryView::view_64, "130.0.1");
  library(kMachineLibrary);
  library(kUserLibrary);
  EXPECT_EQ(
      find_webview_runtime(sim_.machine()),
      (RuntimeLocation{RuntimeScope::kMachine, "131.0.2903.70", std::string(kMachineLibrary)}));
}

TEST_F(WebViewRuntimeTest, NoVersionOrNoLibraryIsNoRuntime) {
  struct Case {
    std::optional<std::string> machine_version;  // nullopt: key without pv
    bool machine_library;
    std::optional<std::string> user_version;
    bool user_library;
    std::optional<RuntimeScope> found;
  };
  const Case cases[] = {
      {"0.0.0.0", true, "130.0.1", true, RuntimeScope::kUser},
      {"", true, "130.0.1", true, RuntimeScope::kUser},
      {std::nullopt, true, "130.0.1", true, RuntimeScope::kUser},
      {"131.0.2903.70", false, "130.0.1", true, RuntimeScope::kUser},
      {"131.0.2903.70", false, "130.0.1", false, std::nullopt},
      {"0.0.0.0", true, "0.0.0.0", true, std::nullopt},
  };
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    seed_folders(sim);
    register_runtime(sim, RegistryRoot::local_machine, RegistryView::view_32, c.machine_version);
    register_runtime(sim, RegistryRoot::current_user, RegistryView::view_64, c.user_version);
    if (c.machine_library) {
      ASSERT_TRUE(sim.files().put(
          std::string("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\") +
              c.machine_version.value_or("x") + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
          {.size = 1}));
    }
    if (c.user_library) {
      ASSERT_TRUE(sim.files().put(kUserLibrary, {.size = 1}));
    }
    auto found = find_webview_runtime(sim.machine());
    EXPECT_EQ(found.has_value(), c.found.has_value());
    if (found && c.found) {
      EXPECT_EQ(found->scope, *c.found);
    }
  }
}

TEST_F(WebViewRuntimeTest, ANakedMachineHasNone) {
  EXPECT_EQ(find_webview_runtime(sim_.machine()), std::nullopt);
  // The 64-bit view is not where the machine-wide runtime registers.
  registered(RegistryRoot::local_machine, RegistryView::view_64, "131.0.2903.70");
  library(kMachineLibrary);
  EXPECT_EQ(find_webview_runtime(sim_.machine()), std::nullopt);
  EXPECT_EQ(webview_user_data_folder(sim_.machine(), "app.pelmor.desktop"),
            "C:\\Users\\Player\\AppData\\Local\\app.pelmor.desktop\\EBWebView");
}

TEST_F(WebViewRuntimeTest, TheMissingRuntimeBoxOpensTheDownloadPageOnYes) {
  std::vector<std::string> asked;
  auto answer = [&asked](bool yes) {
    return [&asked, yes](std::string_view message) {
      asked.emplace_back(message);
      return yes;
    };
  };
  EXPECT_EQ(report_missing_runtime(sim_.machine(), answer(false)), 1);
  EXPECT_TRUE(sim_.child_processes().shell_opens().empty());
  EXPECT_EQ(report_missing_runtime(sim_.machine(), answer(true)), 1);
  EXPECT_EQ(sim_.child_processes().shell_opens(),
            std::vector<std::string>{std::string(kRuntimeDownloadUrl)});
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(
      asked[0],
      "The Microsoft Edge WebView2 Runtime is missing. pelmor needs it to show its window.\n\n"
      "Do you want to open the WebView2 Runtime download page?");
  // A shell that refuses still ends in the same exit.
  sim_.add_fault({.call = "child_processes.shell_open", .path = "", .code = 2});
  EXPECT_EQ(report_missing_runtime(sim_.machine(), answer(true)), 1);
}

}  // namespace
}  // namespace pelmor::webview
