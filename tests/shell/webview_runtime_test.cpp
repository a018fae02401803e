// Finding the WebView2 Runtime over the registry and the file tree of a simulated machine.
#include "shell/webview_runtime.hpp"

#include <gtest/gtest.h>

#include "core/log/testing/capture_output.hpp"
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

TEST_F(WebViewRuntimeTest, OnlyTheMachineInstallIsTaken) {
  registered(RegistryRoot::local_machine, RegistryView::view_32, "131.0.2903.70");
  registered(RegistryRoot::current_user, RegistryView::view_64, "130.0.1");
  library(kMachineLibrary);
  library(kUserLibrary);
  EXPECT_EQ(
      find_webview_runtime(sim_.machine()),
      (RuntimeLocation{RuntimeScope::kMachine, "131.0.2903.70", std::string(kMachineLibrary)}));
}

// The program runs elevated: a runtime that the user's own processes can register (HKCU) and
// plant (LocalAppData) is never loaded, whatever the machine-wide one lacks.
TEST_F(WebViewRuntimeTest, NoMachineVersionOrNoMachineLibraryIsNoRuntime) {
  struct Case {
    std::optional<std::string> machine_version;  // nullopt: key without pv
    bool machine_library;
    bool user_runtime;  // registered as 130.0.1 with its library planted
    bool found;
  };
  const Case cases[] = {
      {"0.0.0.0", true, true, false},         {"", true, true, false},
      {std::nullopt, true, true, false},      {"131.0.2903.70", false, true, false},
      {"131.0.2903.70", false, false, false}, {"0.0.0.0", true, false, false},
      {"131.0.2903.70", true, true, true},    {"131.0.2903.70", true, false, true},
  };
  for (const Case& c : cases) {
    windows::sim::SimMachine sim;
    seed_folders(sim);
    register_runtime(sim, RegistryRoot::local_machine, RegistryView::view_32, c.machine_version);
    if (c.machine_library) {
      ASSERT_TRUE(sim.files().put(
          std::string("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\") +
              c.machine_version.value_or("x") + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
          {.size = 1}));
    }
    if (c.user_runtime) {
      register_runtime(sim, RegistryRoot::current_user, RegistryView::view_64, "130.0.1");
      ASSERT_TRUE(sim.files().put(kUserLibrary, {.size = 1}));
    }
    log::testing::CaptureOutput capture;
    auto found = find_webview_runtime(sim.machine());
    ASSERT_EQ(found.has_value(), c.found) << c.machine_version.value_or("(none)");
    if (found) {
      EXPECT_EQ(found->library.find("AppData"), std::string::npos) << found->library;
    }
    // The user's runtime is named when the machine has none.
    EXPECT_EQ(capture.find(log::Level::warn, "A per-user WebView2 Runtime is registered").size(),
              c.user_runtime && !c.found ? 1u : 0u)
        << c.machine_version.value_or("(none)");
  }
}

// The version names one folder below the runtime's: anything but a plain dotted number is no
// runtime, even with a library where the text would lead.
TEST_F(WebViewRuntimeTest, TheVersionMustBeAPlainDottedNumber) {
  struct Case {
    std::string_view version;
    bool plain;
  };
  const Case cases[] = {
      {"131.0.2903.70", true},
      {"131", true},
      {"1.2", true},
      {"..\\..\\..\\Users\\Player\\AppData\\Local\\x", false},
      {"131.0.2903.70\\..\\..", false},
      {"131.0.2903.70 ", false},
      {" 131.0", false},
      {"131..0", false},
      {".131", false},
      {"131.", false},
      {"131.0-beta", false},
      {"C:\\Users\\Player", false},
      {"\uFF11\uFF13\uFF11", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_version(c.version), c.plain) << c.version;
    windows::sim::SimMachine sim;
    seed_folders(sim);
    register_runtime(sim, RegistryRoot::local_machine, RegistryView::view_32,
                     std::string(c.version));
    // Where the text leads, as far as the file tree takes such a path.
    (void)sim.files().put(
        std::string("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\") +
            std::string(c.version) + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
        {.size = 1});
    EXPECT_EQ(find_webview_runtime(sim.machine()).has_value(), c.plain) << c.version;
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
