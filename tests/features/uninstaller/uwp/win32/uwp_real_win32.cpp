// The store-app commands on the real machine, under Wine, which has no package manager: the list
// and the removal answer their failure forms through the dispatcher, and a retained watcher ends
// with its warning. The logo lookup runs over real folders of the prefix, where a junction can
// lead out of a package.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/install.hpp"
#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "core/base/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/real_machine.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"
#include "support/dispatch_call.hpp"
#include "support/link_maker.hpp"
#include "support/switchable_gate.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

namespace fs = std::filesystem;

void uwp_real_write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class UwpRealTest : public ::testing::Test {
 protected:
  UwpRealTest() : runtime_(options()), table_(runtime_) {}
  void SetUp() override {
    ASSERT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::SwitchableGate>(
        std::vector<std::string>{"uninstaller", "uninstaller_uwp_apps"}));
    app_.state().manage(machine_);
    ASSERT_TRUE(app::install_program(table_, app_).empty());
  }
  void TearDown() override { runtime_.shutdown(); }
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  commands::InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  std::string error_message(const commands::InvokeReply& reply) {
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
    auto body = json::parse_value(reply.body);
    if (!body || !(*body)["message"].is_object()) return reply.body;
    EXPECT_EQ((*body)["type"], "operation") << reply.body;
    return (*body)["message"]["message"].get<std::string>();
  }

  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

TEST_F(UwpRealTest, TheListAndTheRemovalAnswerTheirFailureForms) {
  const std::string listed = error_message(call("get_uwp_apps"));
  EXPECT_TRUE(listed.starts_with(
      "Failed to get UWP apps: Operation failed: UWP app scan failed: PackageManager init failed: "))
      << listed;
  EXPECT_FALSE(fs::exists(data_.path() / "state" / "uninstaller" / "uwp_apps.json"));

  const std::string removed = error_message(call(
      "uninstall_uwp_app",
      R"({"fullName":"Vendor.App_1.0.0.0_x64__abc","displayName":"Vendor App"})"));
  EXPECT_TRUE(removed.starts_with("Operation failed: UWP app uninstall failed: "
                                  "PackageManager init failed: "))
      << removed;
  // The failed attempt is in the history with the same text.
  auto page = json::parse_value(call("fetch_uninstaller_history", "{}").body);
  ASSERT_TRUE(page);
  ASSERT_EQ((*page)["entries"].size(), 1u);
  EXPECT_EQ((*page)["entries"][0]["status"], "failed");
  EXPECT_EQ((*page)["entries"][0]["details"]["error"], removed);

  // The icon of an app that cannot be listed is that failure.
  const commands::InvokeReply icon =
      call("get_uwp_app_icon", R"({"fullName":"Vendor.App_1.0.0.0_x64__abc"})");
  EXPECT_EQ(icon.status, commands::ReplyStatus::kError);
  EXPECT_NE(icon.body.find("PackageManager init failed"), std::string::npos) << icon.body;
}

TEST_F(UwpRealTest, ARetainedWatcherEndsWithItsWarning) {
  log::testing::CaptureOutput capture;
  const commands::InvokeReply retained = call("retain_uwp_package_watcher");
  EXPECT_EQ(retained.status, commands::ReplyStatus::kOk) << retained.body;
  for (int i = 0; i < 5000 && !capture.contains(log::Level::warn, "UWP package catalog watcher stopped with error"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto stopped =
      capture.find(log::Level::warn, "UWP package catalog watcher stopped with error");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].field_text("error")->find("PackageCatalog::OpenForCurrentUser failed"),
            std::string::npos)
      << *stopped[0].field_text("error");
  EXPECT_EQ(call("release_uwp_package_watcher").status, commands::ReplyStatus::kOk);
  EXPECT_EQ(call("release_uwp_package_watcher").status, commands::ReplyStatus::kOk);
}

TEST_F(UwpRealTest, TheLogoLookupReadsOnlyThePackagesOwnFiles) {
  pelmor::testing::TempFolder packages;
  const fs::path package = packages.path() / "Vendor.App_1.0.0.0_x64__abc";
  const fs::path outside = packages.path() / "Elsewhere";
  uwp_real_write(outside / "Logo.png", "outside");
  uwp_real_write(package / "AppxManifest.xml",
                 "<?xml version=\"1.0\" encoding=\"utf-8\"?><Package><Properties>"
                 "<Logo>Linked\\Logo.png</Logo><Logo>..\\Elsewhere\\Logo.png</Logo>"
                 "<Logo>Assets\\StoreLogo.png</Logo></Properties></Package>");
  // Where no junction can be made (some Wine versions), a folder link; where neither, the
  // parent and the defaults still count.
  std::error_code linked = pelmor::testing::make_junction(outside, package / "Linked");
  if (linked) {
    std::error_code ignored;
    fs::remove(package / "Linked", ignored);
    linked = pelmor::testing::make_directory_symlink(outside, package / "Linked");
  }
  if (linked) std::cerr << "no link made here (" << linked.message() << ")\n";
  const std::string location = package.string();
  // The junction and the parent lead out: the third logo, found as its scale-200 variant.
  uwp_real_write(package / "Assets" / "StoreLogo.scale-200.png", std::string("\x89PNG\0s200", 9));
  const std::string expected = base::base64_encode(std::string_view("\x89PNG\0s200", 9));
  EXPECT_EQ(find_uwp_app_icon(*machine_, location, "Vendor App"), expected);
  EXPECT_EQ(find_uwp_app_icon(*machine_, "\\\\?\\" + location, "Vendor App"), expected);
  // Without it, nothing: the defaults hold nothing either, and the outside logo is never read.
  fs::remove(package / "Assets" / "StoreLogo.scale-200.png");
  EXPECT_EQ(find_uwp_app_icon(*machine_, location, "Vendor App"), std::nullopt);
  // A UTF-16 manifest leads to the usual names.
  uwp_real_write(package / "AppxManifest.xml", std::string("\xFF\xFE<\0P\0", 6));
  uwp_real_write(package / "Assets" / "StoreLogo.scale-100.png", "default");
  EXPECT_EQ(find_uwp_app_icon(*machine_, location, "Vendor App"),
            base::base64_encode(std::string_view("default")));
  EXPECT_EQ(find_uwp_app_icon(*machine_, (packages.path() / "Missing").string(), "Vendor App"),
            std::nullopt);
  if (!linked) fs::remove(package / "Linked");
}

}  // namespace
}  // namespace pelmor::uninstaller
