// Where a store app's icon may come from and how long its lookup may work: the folder is the one
// the package listing gives for that full name, whatever the list cache says; each file is
// opened once and read through that handle; a manifest offers a bounded number of logos, and the
// lookup stops at its time limit and is not run a second time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/task.hpp"
#include "features/uninstaller/applications/uwp/commands.hpp"
#include "features/uninstaller/applications/uwp/manifest.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"
#include "support/spawned_value.hpp"
#include "uwp_fixture.hpp"

namespace pelmor::uninstaller {
namespace {

using commands::ReplyStatus;
using testing::kPixelPaint;
using testing::UwpCommandsTest;
using windows::sim::SimFileInfo;
using namespace std::chrono_literals;

constexpr std::string_view kPublicDocuments = "C:\\Users\\Public\\Documents";
const std::string kPaintFolder = "C:\\Program Files\\WindowsApps\\" + std::string(kPixelPaint);

std::string icon_args(std::string_view full_name) {
  return R"({"fullName":")" + std::string(full_name) + R"("})";
}

std::string paint_store_logo() {
  return base::base64_encode(std::string_view("\x89PNG\r\n\x1a\npixel-paint-store-logo-200"));
}
// What the first of the usual names finds in Pixel Paint's folder.
std::string paint_small_logo() {
  return base::base64_encode(std::string_view("\x89PNG\r\n\x1a\npixel-paint-44-48"));
}

// A manifest whose Logo elements name `count` distinct files, none of which exists.
std::string crowded_manifest(int count) {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package><Properties>";
  for (int i = 0; i < count; ++i) {
    text += "<Logo>Assets\\Missing" + std::to_string(i) + ".png</Logo>";
  }
  return text + "</Properties></Package>";
}

void put_file(windows::sim::SimMachine& sim, const std::string& path, std::string content) {
  SimFileInfo info;
  info.size = content.size();
  info.content = std::move(content);
  ASSERT_TRUE(sim.files().put(path, std::move(info)));
}

using IconAnswer = base::Result<std::optional<std::string>, std::string>;

// Pixel Paint's icon as its listing names it, looked up on the blocking pool as the command
// looks it up.
asio::awaitable<IconAnswer> look_up_paint_icon(windows::Machine& machine, UwpLookupLimit limit) {
  auto job = [&machine, &limit] {
    return find_listed_uwp_app_icon(machine, kPixelPaint, "Pixel Paint", limit);
  };
  auto done = co_await runtime::run_blocking(job);
  co_return done ? *done : IconAnswer(base::Unexpected(done.error().message));
}

TEST_F(UwpCommandsTest, AnEditedListNamesNoFolderThatIsRead) {
  // A folder every program of the user can write, holding what a package would.
  put_file(*sim_, std::string(kPublicDocuments) + "\\Assets\\StoreLogo.png", "planted");
  put_file(*sim_, std::string(kPublicDocuments) + "\\AppxManifest.xml",
           "<Package><Properties><Logo>Assets\\StoreLogo.png</Logo></Properties></Package>");
  ASSERT_EQ(ok("get_uwp_apps").size(), 6u);

  // The list cache as another program left it: Pixel Paint's folder changed, and a package
  // the user does not have.
  auto context = app_.state().get<context::AppContext>();
  ASSERT_TRUE(context);
  auto manager = context->cache_manager();
  ASSERT_TRUE(manager);
  auto cache = runtime::block_on(
      runtime_, (*manager)->get_or_create_cache<std::vector<UwpApp>>(
                    core::caches::kUwpApps.spec(context->cache_lifetimes())));
  ASSERT_TRUE(cache);
  std::optional<std::vector<UwpApp>> list = (*cache)->fresh_memory_value();
  ASSERT_TRUE(list);
  for (UwpApp& app : *list) {
    if (app.full_name == kPixelPaint) app.install_location = std::string(kPublicDocuments);
  }
  UwpApp forged;
  forged.name = "Forged";
  forged.full_name = "Forged.App_1.0.0.0_x64__0000000000000";
  forged.install_location = std::string(kPublicDocuments);
  list->push_back(forged);
  (*cache)->store_memory_value(*list);

  EXPECT_EQ(ok("get_uwp_app_icon", icon_args(kPixelPaint)), paint_store_logo());
  EXPECT_EQ(ok("get_uwp_app_icon", icon_args(forged.full_name)), nullptr);
  const std::string planted = base::base64_encode(std::string_view("planted"));
  EXPECT_EQ(read_text(icon_cache_path()).find(planted), std::string::npos);
}

// A lookup over 20,000 logo references, each file try held 300 ms: the reply comes at the
// 5-second limit, after one run of the lookup, which then stops by itself.
TEST_F(UwpCommandsTest, ALookupOverACrowdedManifestEndsWithItsTimeLimit) {
  put_file(*sim_, kPaintFolder + "\\AppxManifest.xml", crowded_manifest(20000));
  ASSERT_EQ(ok("get_uwp_apps").size(), 6u);
  sim_->add_fault({.call = "file_system.open_read", .path = kPaintFolder, .code = 0,
                   .times = 200, .hold = 300ms});
  log::testing::CaptureOutput capture;
  auto reply = pelmor::testing::start_command(table_, app_, "get_uwp_app_icon",
                                              icon_args(kPixelPaint));
  int seconds = 0;
  for (;;) {
    runtime_.wait_idle();
    if (reply.wait_for(0s) == std::future_status::ready || seconds == 30) break;
    clock_.advance(1s);
    ++seconds;
  }
  ASSERT_EQ(reply.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(seconds, 5);
  const commands::InvokeReply late = reply.get();
  EXPECT_EQ(late.status, ReplyStatus::kError);
  EXPECT_NE(late.body.find("UWP icon extraction for Pixel Paint timed out after 5s"),
            std::string::npos)
      << late.body;
  // The lookup is in a try held until 5.1 s; past it, it stops instead of trying the rest.
  clock_.advance(100ms);
  runtime_.wait_idle();
  EXPECT_EQ(capture.find(log::Level::debug, "UWP icon lookup stopped at its time limit").size(),
            1u);
  EXPECT_EQ(capture.find(log::Level::debug, "UWP icon lookup completed").size(), 1u);
  // Nothing was cached: the next call looks again, and finds the package's own logo among the
  // usual names once the manifest's first 64 references are tried.
  sim_->clear_faults();
  EXPECT_EQ(ok("get_uwp_app_icon", icon_args(kPixelPaint)), paint_small_logo());
}

// The lookup's limit comes while it waits on the manifest's open: it has tried no logo, so it
// answers that it stopped, never that the package has none (an answer of none is kept a day).
TEST_F(UwpCommandsTest, ALookupStoppedByItsLimitAnswersAnErrorNotANoIcon) {
  sim_->add_fault({.call = "file_system.open_read", .path = kPaintFolder, .code = 0, .times = 1,
                   .hold = kUwpIconExtractionTimeout});
  const UwpLookupLimit limit{clock_.mono_now() + kUwpIconExtractionTimeout};
  // The program's own tasks first reach their timers, so the one timer more is the lookup's.
  runtime_.wait_idle();
  const std::size_t timers = clock_.pending_timers();
  pelmor::testing::SpawnedValue<IconAnswer> looked_up(
      runtime_, look_up_paint_icon(sim_->machine(), limit));
  // Once every task waits again, the lookup's job waits on the manifest's open.
  runtime_.wait_idle();
  EXPECT_FALSE(looked_up.finished()) << "the lookup did not wait on the manifest's open";
  EXPECT_EQ(clock_.pending_timers(), timers + 1);
  log::testing::CaptureOutput capture;
  clock_.advance(kUwpIconExtractionTimeout);
  std::optional<IconAnswer> answer = looked_up.take();
  ASSERT_TRUE(answer) << "the lookup goes on past its limit";
  ASSERT_FALSE(*answer) << ((*answer)->has_value() ? "an icon" : "no icon");
  EXPECT_EQ(answer->error(), kUwpIconLookupStopped);
  EXPECT_EQ(capture.find(log::Level::debug, "UWP icon lookup stopped at its time limit").size(),
            1u);
  // Given its time, the same lookup finds the package's logo.
  const IconAnswer found = runtime::block_on(
      runtime_, look_up_paint_icon(sim_->machine(), UwpLookupLimit{clock_.mono_now() + 5s}));
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, paint_store_logo());
}

TEST(UwpManifestBounds, AManifestOffersAtMostSixtyFourDistinctLogos) {
  const std::vector<std::string> crowded = read_manifest_logo_candidates(crowded_manifest(20000));
  ASSERT_EQ(crowded.size(), kMaxManifestLogoCandidates);
  EXPECT_EQ(crowded.front(), "Assets/Missing0.png");
  EXPECT_EQ(crowded.back(), "Assets/Missing63.png");
  // Repeats in any letter case are one logo, the first spelling kept, however many there are.
  std::string repeated = "<Package><Properties>";
  for (int i = 0; i < 20000; ++i) {
    repeated += i % 2 == 0 ? "<Logo>Assets\\Same.png</Logo>" : "<Logo>assets/SAME.png</Logo>";
  }
  repeated += "<Logo>Assets\\Other.png</Logo></Properties></Package>";
  EXPECT_EQ(read_manifest_logo_candidates(repeated),
            (std::vector<std::string>{"Assets/Same.png", "Assets/Other.png"}));
}

// The logo of the package in `folder`, looked up on the blocking pool.
asio::awaitable<std::optional<std::string>> look_up_logo(windows::Machine& machine,
                                                         std::string folder) {
  auto job = [&machine, &folder] { return find_uwp_app_icon(machine, folder, "Paint"); };
  auto done = co_await runtime::run_blocking(job);
  co_return done ? *done : std::nullopt;
}

// The logo file becomes a link to a file outside the package at the moment the lookup opens
// it: what is read is what that one open found, never the file the link leads to.
TEST(UwpLogoOpenedOnce, AFileSwappedForALinkAsItIsOpenedIsNotRead) {
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  windows::sim::SimMachine sim;
  const std::string folder = "C:\\Program Files\\WindowsApps\\Contoso.Paint_1.0.0.0_x64__abc";
  const std::string logo = folder + "\\Assets\\StoreLogo.png";
  put_file(sim, folder + "\\AppxManifest.xml",
           "<Package><Properties><Logo>Assets\\StoreLogo.png</Logo></Properties></Package>");
  put_file(sim, logo, "inside");
  put_file(sim, "C:\\Users\\Player\\secret.png", "outside");
  // Whichever spelling of its path the lookup opens it by.
  for (const std::string& path : {logo, "\\\\?\\" + logo}) {
    sim.add_fault({.call = "file_system.open_read", .path = path, .code = 0, .times = 1,
                   .hold = 1s});
  }
  pelmor::testing::SpawnedValue<std::optional<std::string>> looked_up(
      runtime, look_up_logo(sim.machine(), folder));
  // Once every task waits, the lookup's job waits on the logo's open: the swap comes within it.
  runtime.wait_idle();
  EXPECT_EQ(clock.pending_timers(), 1u) << "the lookup did not wait on the logo's open";
  EXPECT_TRUE(sim.files().remove(logo));
  EXPECT_TRUE(sim.files().put(logo, SimFileInfo::symlink_to("C:\\Users\\Player\\secret.png")));
  clock.advance(1s);
  std::optional<std::optional<std::string>> icon = looked_up.take();
  ASSERT_TRUE(icon) << "the lookup still waits";
  EXPECT_NE(*icon, base::base64_encode(std::string_view("outside")));
  EXPECT_EQ(*icon, std::nullopt);
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::uninstaller
