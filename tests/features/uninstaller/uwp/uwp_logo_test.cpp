// The logo lookup of store packages over the simulated file tree: the try order of manifest
// references, size variants and the usual asset names, and which files the lookup may read at
// all. Package content is untrusted: nothing outside the package folder is read, however the
// manifest spells a path.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/base/base64.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/virtual_clock.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/uninstaller/applications/uwp/scanner.hpp"

namespace pelmor::uninstaller {
namespace {

using windows::sim::SimFileInfo;

// The install folder of the package under test. file() puts its relative paths below it and
// lookup() starts from it unless a test passes another location.
constexpr std::string_view kLogoPackage = "C:\\Program Files\\WindowsApps\\Contoso.Paint_1.0.0.0_x64__abc";

// The Logo text stands before the square44 attribute, so logo_manifest("a.png", "b.png") offers
// a.png first and b.png second. An empty square44 leaves the VisualElements element out. Both
// texts go in unescaped, so a reference that holds & or < would change the markup itself.
std::string logo_manifest(std::string_view logo, std::string_view square44 = "") {
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Package><Properties><Logo>" +
                     std::string(logo) + "</Logo></Properties><Applications><Application>";
  if (!square44.empty()) {
    text += "<uap:VisualElements Square44x44Logo=\"" + std::string(square44) + "\"/>";
  }
  return text + "</Application></Applications></Package>";
}

class UwpLogoTest : public ::testing::Test {
 protected:
  void file(std::string_view relative, std::string content) {
    put(std::string(kLogoPackage) + "\\" + std::string(relative), std::move(content));
  }
  // ASSERT_TRUE needs a function that returns void. When it fails it ends this helper, not the
  // calling test, which runs on with the failure recorded.
  void put(std::string path, std::string content) {
    SimFileInfo info;
    // The size is taken before the content is moved from, since a moved-from string has no size to
    // rely on.
    info.size = content.size();
    info.content = std::move(content);
    ASSERT_TRUE(sim_->files().put(path, std::move(info)));
  }
  // Stores the record as it is given, so a test can make links, folders with short names, or a
  // size that does not match the content.
  void put_info(std::string path, SimFileInfo info) {
    ASSERT_TRUE(sim_->files().put(path, std::move(info)));
  }
  // "Paint" is the app name that the log tests look for again in the message and in the "app"
  // field.
  std::optional<std::string> lookup(std::string_view location = kLogoPackage) {
    return find_uwp_app_icon(sim_->machine(), location, "Paint");
  }
  static std::string b64(std::string_view bytes) { return base::base64_encode(bytes); }

  // Held by pointer so that a test can swap in a new, empty machine between its cases.
  std::unique_ptr<windows::sim::SimMachine> sim_ = std::make_unique<windows::sim::SimMachine>();
};

TEST_F(UwpLogoTest, ManifestReferencesAndTheirVariantsAreTriedInOrder) {
  struct Case {
    const char* name;
    std::string manifest;
    std::vector<std::pair<const char*, const char*>> files;
    // The raw bytes expected, encoded at the comparison. An unset value means no icon, while ""
    // means a file was found and is empty.
    std::optional<std::string> icon;
  };
  const std::vector<Case> cases = {
      {"a scale variant of the first logo", logo_manifest("Assets\\StoreLogo.png"),
       {{"Assets\\StoreLogo.scale-200.png", "s200"}, {"Assets\\StoreLogo.scale-100.png", "s100"}},
       "s200"},
      {"targetsize before scale, and before the name itself", logo_manifest("Assets\\StoreLogo.png"),
       {{"Assets\\StoreLogo.png", "plain"}, {"Assets\\StoreLogo.targetsize-48.png", "t48"}},
       "t48"},
      {"scale-400 after scale-100", logo_manifest("Assets\\StoreLogo.png"),
       {{"Assets\\StoreLogo.scale-400.png", "s400"}, {"Assets\\StoreLogo.scale-100.png", "s100"}},
       "s100"},
      {"the reference itself last", logo_manifest("Assets/Logo.PNG"),
       {{"Assets\\Logo.PNG", "upper"}}, "upper"},
      {"a size variant named is tried alone", logo_manifest("Assets/Logo.scale-200.png"),
       {{"Assets\\Logo.scale-200.scale-200.png", "no"}, {"Assets\\Logo.scale-200.png", "yes"}},
       "yes"},
      {"the first logo without a file gives way to the next",
       logo_manifest("Assets\\Missing.png", "ms-appx:///Assets/Small.png"),
       {{"Assets\\Small.targetsize-24.png", "small"}}, "small"},
      {"an empty file counts as found", logo_manifest("Assets\\Empty.png"),
       {{"Assets\\Empty.png", ""}, {"Assets\\StoreLogo.png", "default"}}, ""},
      {"a manifest that breaks off still gives what came before",
       "<Package><Properties><Logo>Assets\\Early.png</Logo><Prop", {{"Assets\\Early.png", "early"}},
       "early"},
      {"a UTF-16 manifest is not read: the usual names are",
       std::string("\xFF\xFE<\0P\0", 6), {{"Assets\\AppList.png", "applist"}}, "applist"},
      {"nothing found", logo_manifest("Assets\\Missing.png"), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new machine for each case, because leftovers would change the next answer: the
    // targetsize-48 file of the second case would beat the scale-100 file that the third one
    // expects.
    sim_ = std::make_unique<windows::sim::SimMachine>();
    file("AppxManifest.xml", c.manifest);
    for (const auto& [path, content] : c.files) file(path, content);
    // An expected "" becomes a set optional that holds an empty string, which is not equal to
    // nullopt. That keeps the empty-file case apart from a miss.
    const std::optional<std::string> expected =
        c.icon ? std::optional<std::string>(b64(*c.icon)) : std::nullopt;
    EXPECT_EQ(lookup(), expected) << c.name;
  }
}

TEST_F(UwpLogoTest, WithoutAManifestTheUsualNamesAreTriedWithAllTheirVariantsFirst) {
  // The files are added from the last in the try order to the first and none is taken away, so
  // each new answer shows that the new file beat those already there. Added the other way round,
  // the first lookup would give "first" and the later ones would prove nothing.
  file("Assets\\StoreLogo.scale-100.png", "store");
  EXPECT_EQ(lookup(), b64("store"));
  // The "en-us" form of the second default comes before the third default.
  file("en-us\\Square150x150Logo.png", "en-us");
  // A plain name wins here over a scale-100 variant, so the order of the default names counts
  // before the rank of a variant.
  EXPECT_EQ(lookup(), b64("en-us"));
  // And the first default's variants before anything else.
  file("Assets\\Square44x44Logo.targetsize-32.png", "first");
  EXPECT_EQ(lookup(), b64("first"));
}

TEST_F(UwpLogoTest, LogsTheOutcomeOnlyWhenFoundOrSlow) {
  {
    log::testing::CaptureOutput capture;
    EXPECT_EQ(lookup("C:\\Program Files\\WindowsApps\\Nowhere"), std::nullopt);
    // No folder: neither the miss nor the completion is logged.
    EXPECT_FALSE(capture.contains(log::Level::debug, "Could not find icon"));
    EXPECT_FALSE(capture.contains(log::Level::debug, "UWP icon lookup completed"));
    EXPECT_EQ(lookup(""), std::nullopt);
  }
  file("AppxManifest.xml", logo_manifest("Assets\\Missing.png"));
  {
    log::testing::CaptureOutput capture;
    EXPECT_EQ(lookup(), std::nullopt);
    EXPECT_EQ(capture.find(log::Level::debug, "Could not find icon for package: Paint").size(), 1u);
    // This miss is quick, so it leaves the "Could not find" line but no completion line. The slow
    // miss has a test of its own below.
    EXPECT_FALSE(capture.contains(log::Level::debug, "UWP icon lookup completed"));
  }
  // The manifest stays the same, so the new file alone turns the miss into a hit.
  file("Assets\\Missing.png", "here");
  {
    log::testing::CaptureOutput capture;
    EXPECT_EQ(lookup(), b64("here"));
    const auto done = capture.find(log::Level::debug, "UWP icon lookup completed");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].field_text("app"), "Paint");
    EXPECT_EQ(done[0].field_text("found"), "true");
  }
}

TEST_F(UwpLogoTest, ASlowMissIsLoggedWithItsDuration) {
  // The clock is declared before the runtime that holds a pointer to it, so it is destroyed after
  // it.
  runtime::VirtualClock clock;
  runtime::RuntimeOptions options;
  options.virtual_clock = &clock;
  runtime::Runtime runtime(options);
  file("AppxManifest.xml", logo_manifest("Assets\\Missing.png"));
  // The manifest's read takes 200 ms.
  sim_->add_fault({.call = "file_system.read", .path = "", .code = 0, .times = 1,
                  .hold = std::chrono::milliseconds(200)});
  log::testing::CaptureOutput capture;
  // block_on keeps its thread until the coroutine ends, and the coroutine waits for a read that
  // ends when the virtual clock moves. It therefore runs on a second thread, which leaves this one
  // free to move the clock.
  auto looked_up = std::async(std::launch::async, [&] {
    auto job = [&] { return lookup(); };
    // The lambda captures nothing and takes the job as a parameter, because captures live in the
    // lambda object and not in the coroutine's frame. The job itself stays alive on this stack
    // until block_on returns.
    auto in_pool = [](decltype(job)& run) -> asio::awaitable<std::optional<std::string>> {
      auto done = co_await runtime::run_blocking([&run] { return run(); });
      // A run_blocking that gives no result also ends as nullopt here, so the log checks at the
      // end are what show that the lookup ran to a real miss.
      co_return done ? *done : std::nullopt;
    };
    return runtime::block_on(runtime, in_pool(job));
  });
  // Once the job sleeps in the read.
  for (int i = 0; i < 2000 && clock.pending_timers() == 0; ++i) {
    // This waits in real time, for up to 2000 rounds of at least 1 ms. The clock may be moved only
    // once the read's timer exists, for otherwise advance() has nothing to fire.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(clock.pending_timers(), 1u);
  runtime.wait_idle();
  clock.advance(std::chrono::milliseconds(200));
  // get() returns after the job has ended, so the completion line is in the log before it is
  // looked for.
  EXPECT_EQ(looked_up.get(), std::nullopt);
  const auto done = capture.find(log::Level::debug, "UWP icon lookup completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].field_text("found"), "false");
  // The figure can be compared exactly because time moves by the one advance of 200 ms and not
  // with the speed of the machine.
  EXPECT_EQ(done[0].field_text("elapsed_ms"), "200");
  runtime.shutdown();
}

TEST_F(UwpLogoTest, NothingOutsideThePackageFolderIsRead) {
  put("C:\\Windows\\Web\\Logo.png", "system");
  put("C:\\Users\\Player\\logo.png", "user");
  // References through these two links have no parent step, drive or stream in their spelling. The
  // text alone gives no reason to refuse them, so the lookup must look at where the link leads.
  put_info(std::string(kLogoPackage) + "\\Linked", SimFileInfo::junction_to("C:\\Windows\\Web"));
  put_info(std::string(kLogoPackage) + "\\Link.png",
           SimFileInfo::symlink_to("C:\\Users\\Player\\logo.png"));
  struct Case {
    const char* reference;
    bool found;
  };
  const Case cases[] = {
      {"..\\..\\..\\Windows\\Web\\Logo.png", false},
      {"Assets/../../../../Windows/Web/Logo.png", false},
      {"C:\\Windows\\Web\\Logo.png", false},
      {"\\\\?\\C:\\Windows\\Web\\Logo.png", false},
      {"\\\\?\\UNC\\server\\share\\Logo.png", false},
      {"/Windows/Web/Logo.png", false},
      // A junction or a link in the package that leads out of it.
      {"Linked\\Logo.png", false},
      {"Link.png", false},
  };
  for (const Case& c : cases) {
    // Replaces the manifest of the round before, while the links and the outside files stay in
    // place.
    file("AppxManifest.xml", logo_manifest(c.reference));
    EXPECT_EQ(lookup().has_value(), c.found) << c.reference;
  }
}

TEST_F(UwpLogoTest, OtherSpellingsOfPathsInsideThePackageStillCount) {
  // 8.3 names of the folders on the way and of the file, a junction that stays inside, and the
  // install folder given in its short and its verbatim forms.
  SimFileInfo program_files = SimFileInfo::folder();
  program_files.short_name = "PROGRA~1";
  // A short name belongs to one entry, so each folder on the way is put by hand: the location
  // C:\PROGRA~1\WINDOW~1\CONTOS~1.0_X used below needs three of them.
  put_info("C:\\Program Files", program_files);
  SimFileInfo apps = SimFileInfo::folder();
  apps.short_name = "WINDOW~1";
  put_info("C:\\Program Files\\WindowsApps", apps);
  SimFileInfo package = SimFileInfo::folder();
  package.short_name = "CONTOS~1.0_X";
  put_info(std::string(kLogoPackage), package);
  SimFileInfo assets = SimFileInfo::folder();
  assets.short_name = "ASSETS~1";
  put_info(std::string(kLogoPackage) + "\\Assets", assets);
  SimFileInfo logo;
  logo.content = "inside";
  // put_info does not work out the size, so it is set here from the content.
  logo.size = logo.content.size();
  logo.short_name = "BRANDL~1.PNG";
  put_info(std::string(kLogoPackage) + "\\Assets\\BrandLogo.png", logo);
  put_info(std::string(kLogoPackage) + "\\Images",
           SimFileInfo::junction_to(std::string(kLogoPackage) + "\\Assets"));

  // The junction is the counterpart of the one in the test above: it is a link too, but its target
  // lies in the package, so it counts.
  for (const char* reference : {"ASSETS~1\\BRANDL~1.PNG", "Images\\BrandLogo.png",
                                "ms-appx:///Assets/BrandLogo.png"}) {
    file("AppxManifest.xml", logo_manifest(reference));
    EXPECT_EQ(lookup(), b64("inside")) << reference;
  }
  // Back to the plain reference, so that the loop below varies nothing but the spelling of the
  // install folder.
  file("AppxManifest.xml", logo_manifest("Assets\\BrandLogo.png"));
  for (const std::string& location :
       {std::string("C:\\PROGRA~1\\WINDOW~1\\CONTOS~1.0_X"), "\\\\?\\" + std::string(kLogoPackage),
        std::string(kLogoPackage) + "\\"}) {
    EXPECT_EQ(lookup(location), b64("inside")) << location;
  }
  // An install folder that is a file holds no logo.
  EXPECT_EQ(lookup(std::string(kLogoPackage) + "\\AppxManifest.xml"), std::nullopt);
}

TEST_F(UwpLogoTest, AFileOverTheLimitCountsAsUnreadable) {
  file("AppxManifest.xml", logo_manifest("Assets\\StoreLogo.png"));
  SimFileInfo huge;
  // One byte over the limit is enough to be refused. The size is set without any content, so no
  // huge string has to be built.
  huge.size = kUwpPackageFileLimit + 1;  // reads as NUL bytes
  put_info(std::string(kLogoPackage) + "\\Assets\\StoreLogo.targetsize-48.png", huge);
  file("Assets\\StoreLogo.targetsize-32.png", "small enough");
  // targetsize-48 is tried before targetsize-32, so this answer shows that a refused file does not
  // end the lookup: the next variant gets its turn.
  EXPECT_EQ(lookup(), b64("small enough"));
}

}  // namespace
}  // namespace pelmor::uninstaller
