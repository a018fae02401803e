// The store-app caches across a restart: a new context over the same data folder answers the
// list and an icon from the cache files while they are fresh, though the machine changed; and a
// blank full name never reaches the icon cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/log/testing/capture_output.hpp"
#include "uwp_fixture.hpp"

namespace pelmor::uninstaller::testing::restart {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;

constexpr std::string_view kPixelPaintLogo =
    "C:\\Program Files\\WindowsApps\\Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c\\Assets\\"
    "StoreLogo.scale-200.png";

std::string png_icon(std::string_view tag) {
  return base::base64_encode("\x89PNG\r\n\x1a\n" + std::string(tag));
}

std::string full_name_args(std::string_view full_name) {
  json::Value args = json::Value::object();
  args["fullName"] = std::string(full_name);
  return args.dump();
}

class UwpRestartTest : public UwpCommandsTest {
 protected:
  // The program started again over the same data folder and machine: a new context, cache
  // manager and command table, with nothing in memory.
  struct Restarted {
    commands::AppHandle app;
    std::unique_ptr<commands::CommandTable> table;
  };
  std::unique_ptr<Restarted> restart() {
    auto run = std::make_unique<Restarted>();
    auto context = context::create_app_context("", "", "", runtime_, clock_);
    context::AppEnvironment environment;
    const std::filesystem::path folder = data_.path();
    environment.resolve_data_folder = [folder]() {
      return base::Result<std::filesystem::path, std::string>(folder);
    };
    environment.package_version = "0.1.0";
    environment.open_history_store = [](const std::filesystem::path& database) {
      return history::open_history_store(database);
    };
    EXPECT_TRUE(context::initialize_app_directories(*context, environment));
    run->app.state().manage(std::move(context));
    pelmor::testing::manage_machine(run->app, sim_->machine());
    run->app.state().manage<core::EventSink>(events_);
    run->app.state().manage<context::FeatureGate>(gate_);
    run->table = std::make_unique<commands::CommandTable>(runtime_);
    EXPECT_TRUE(app::install_program(*run->table, run->app).empty());
    return run;
  }
  json::Value ok_in(Restarted& run, std::string name, std::string_view arguments = "{}") {
    const InvokeReply reply =
        pelmor::testing::call_command(*run.table, run.app, std::move(name), arguments);
    EXPECT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    return reply_json(reply);
  }
  void repaint_pixel_paint_logo() {
    windows::sim::SimFileInfo logo;
    logo.content = "\x89PNG\r\n\x1a\nrepainted";
    logo.size = logo.content.size();
    ASSERT_TRUE(sim_->files().put(kPixelPaintLogo, logo));
  }
  void add_listed_package() {
    auto packages = sim_->store_packages().user_packages(kUwpUser);
    windows::sim::SimStorePackage added;
    added.name = "Vendor.Added";
    added.full_name = "Vendor.Added_1.0.0.0_x64__test";
    added.display_name = "Added Later";
    added.version = {1, 0, 0, 0};
    packages.push_back(added);
    sim_->store_packages().set_user_packages(kUwpUser, std::move(packages));
  }
};

TEST_F(UwpRestartTest, TheListAndAnIconAreServedFromTheCacheFilesAfterARestart) {
  const json::Value listed = ok("get_uwp_apps");
  ASSERT_EQ(listed.size(), 6u);
  const std::string paint = full_name_args(kPixelPaint);
  const json::Value icon = ok("get_uwp_app_icon", paint);
  ASSERT_EQ(icon, png_icon("pixel-paint-store-logo-200"));

  // Meanwhile another app arrives and Pixel Paint's logo changes; the package itself stays.
  add_listed_package();
  repaint_pixel_paint_logo();
  clock_.advance(std::chrono::minutes(30));
  const auto later = restart();
  log::testing::CaptureOutput capture;
  EXPECT_EQ(ok_in(*later, "get_uwp_apps"), listed);
  EXPECT_EQ(ok_in(*later, "get_uwp_app_icon", paint), icon);
  EXPECT_FALSE(capture.contains(log::Level::debug, "Cache miss or expired. Fetching UWP apps"));
  EXPECT_FALSE(capture.contains(log::Level::debug, "UWP icon fetch completed"));

  // Those were the cache files' entries: a run an hour after the scan scans again, while the
  // icon's entry, good for a day, still answers; without the icon file the logo is read anew.
  clock_.advance(std::chrono::minutes(31));
  const auto hour_later = restart();
  EXPECT_EQ(ok_in(*hour_later, "get_uwp_apps").size(), 7u);
  EXPECT_EQ(ok_in(*hour_later, "get_uwp_app_icon", paint), icon);
  ASSERT_TRUE(std::filesystem::remove(icon_cache_path()));
  const auto without_icons = restart();
  EXPECT_EQ(ok_in(*without_icons, "get_uwp_app_icon", paint), png_icon("repainted"));
}

TEST_F(UwpRestartTest, ABlankFullNameLeavesTheIconCacheAsItWas) {
  const std::string blanks[] = {"", " ", "\t\r\n ", "\xC2\xA0", "\xE3\x80\x80 \xE2\x80\x83"};
  const std::string refused =
      R"({"type":"operation","message":{"message":"UWP app full name is required"}})";
  const auto ask_blanks = [&] {
    for (const std::string& blank : blanks) {
      SCOPED_TRACE(full_name_args(blank));
      const InvokeReply reply = call("get_uwp_app_icon", full_name_args(blank));
      EXPECT_EQ(reply.status, ReplyStatus::kError);
      EXPECT_EQ(reply.body, refused);
    }
  };
  log::testing::CaptureOutput capture;
  // Nothing stored yet: no icon entry is made, and no list is read for it.
  ask_blanks();
  EXPECT_FALSE(std::filesystem::exists(icon_cache_path()));
  EXPECT_FALSE(std::filesystem::exists(list_cache_path()));
  EXPECT_FALSE(capture.contains(log::Level::debug, "Cache miss or expired. Fetching UWP apps"));

  // With an icon stored, its file stays byte for byte, and so does what memory answers.
  const std::string paint = full_name_args(kPixelPaint);
  const json::Value icon = ok("get_uwp_app_icon", paint);
  const std::string stored = read_text(icon_cache_path());
  ASSERT_NE(stored.find("uwp_app_icon::" + std::string(kPixelPaint)), std::string::npos);
  capture.clear();
  ask_blanks();
  EXPECT_EQ(read_text(icon_cache_path()), stored);
  EXPECT_EQ(ok("get_uwp_app_icon", paint), icon);
  EXPECT_FALSE(capture.contains(log::Level::debug, "UWP app not found for icon fetch"));
  EXPECT_FALSE(capture.contains(log::Level::debug, "UWP icon fetch completed"));
}

}  // namespace
}  // namespace pelmor::uninstaller::testing::restart
