// Changes of extensions and browser processes through the dispatcher on the real machine: Chrome
// and Firefox trees in the prefix toggled and removed, a Preferences that cannot be replaced, and
// the stand-in tool running as chrome.exe and msedge.exe, listed, checked and ended.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/install.hpp"
#include "context/context.hpp"
#include "context/feature_gate.hpp"
#include "core/base/clock.hpp"
#include "core/json/value.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/real_machine.hpp"
#include "features/uninstaller/extensions/chromium.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/feature_gates.hpp"
#include "support/link_maker.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using namespace std::chrono_literals;

class ChangesOnTheRealMachine : public ::testing::Test {
 protected:
  ChangesOnTheRealMachine() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage(std::make_shared<windows::Machine>(windows::make_real_machine()));
    app_.state().manage<context::FeatureGate>(std::make_shared<pelmor::testing::FlagSnapshotGate>(
        std::vector<std::string>{"uninstaller", "uninstaller_browser_extensions"}));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  ~ChangesOnTheRealMachine() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  commands::InvokeReply call(std::string name, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  static std::string args(std::string_view browser, std::string_view profile,
                          std::string_view extension, std::string_view rest = "") {
    json::Value value = json::Value::object();
    value["browserId"] = browser;
    value["profileId"] = profile;
    value["extensionId"] = extension;
    std::string text = value.dump();
    if (!rest.empty()) text = text.substr(0, text.size() - 1) + "," + std::string(rest) + "}";
    return text;
  }
  // The backups beside a file, by their content.
  static std::vector<std::string> backups_of(const std::filesystem::path& file) {
    std::vector<std::string> out;
    const std::string prefix = file.filename().string() + ".backup-";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().starts_with(prefix)) {
        out.push_back(pelmor::testing::read_text(entry.path()));
      }
    }
    return out;
  }

  pelmor::testing::TempFolder folder_;
  pelmor::testing::TempFolder data_;
  const std::string local_ = (folder_ / "AppData\\Local").string();
  const std::string roaming_ = (folder_ / "AppData\\Roaming").string();
  pelmor::testing::ScopedEnvironment local_variable_{"LOCALAPPDATA", local_};
  pelmor::testing::ScopedEnvironment roaming_variable_{"APPDATA", roaming_};
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
};

TEST_F(ChangesOnTheRealMachine, TogglesAndRemovesInChromeAndFirefoxTrees) {
  using pelmor::testing::read_text;
  using pelmor::testing::write_text;
  const std::filesystem::path profile = local_ + "\\Google\\Chrome\\User Data\\Default";
  const std::filesystem::path preferences = profile / "Preferences";
  const std::string original = R"({"extensions":{"settings":{"abc":{"state":1},"def":{}}}})";
  write_text(preferences, original);
  write_text(profile / "Extensions\\abc\\1.0_0\\manifest.json", R"({"name":"Chrome Thing"})");
  write_text(profile / "Extensions\\def\\2.0_0\\manifest.json", R"({"name":"Other"})");

  ASSERT_EQ(
      call("toggle_browser_extension", args("chrome", "Default", "abc", R"("enable":false)")).body,
      "null");
  EXPECT_EQ(read_text(preferences),
            "{\n  \"extensions\": {\n    \"settings\": {\n      \"abc\": {\n        \"state\": 0\n"
            "      },\n      \"def\": {}\n    }\n  }\n}");
  EXPECT_EQ(backups_of(preferences), std::vector<std::string>{original});

  ASSERT_EQ(call("uninstall_browser_extension", args("chrome", "Default", "abc")).body, "null");
  EXPECT_FALSE(std::filesystem::exists(profile / "Extensions\\abc"));
  EXPECT_TRUE(std::filesystem::exists(profile / "Extensions\\def\\2.0_0\\manifest.json"));
  EXPECT_EQ(read_text(preferences).find("abc"), std::string::npos);

  const std::filesystem::path addons =
      roaming_ + "\\Mozilla\\Firefox\\Profiles\\ab12cd34.default-release\\extensions";
  write_text(addons / "both@x\\manifest.json", R"({"name":"Loose"})");
  write_text(
      addons / "both@x.xpi",
      pelmor::testing::write_zip({{.name = "manifest.json", .data = R"({"name":"Packed"})"}}));
  ASSERT_EQ(call("uninstall_browser_extension",
                 args("firefox", "ab12cd34.default-release", "both@x", R"("extensionName":null)"))
                .body,
            "null");
  EXPECT_FALSE(std::filesystem::exists(addons / "both@x"));
  EXPECT_FALSE(std::filesystem::exists(addons / "both@x.xpi"));
  EXPECT_TRUE(std::filesystem::exists(addons));
}

TEST_F(ChangesOnTheRealMachine, APreferencesThatCannotBeReplacedStaysWholeBesideItsBackup) {
  using pelmor::testing::read_text;
  using pelmor::testing::write_text;
  const std::filesystem::path profile = local_ + "\\Google\\Chrome\\User Data\\Default";
  const std::filesystem::path preferences = profile / "Preferences";
  const std::string original = R"({"extensions":{"settings":{"abc":{"state":1}}}, "keep": "me"})";
  write_text(preferences, original);
  const std::wstring wide = preferences.wstring();
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string toggle = args("chrome", "Default", "abc", R"("enable":false)");
  commands::InvokeReply reply = call("toggle_browser_extension", toggle);
  HANDLE held = INVALID_HANDLE_VALUE;
  if (reply.status == commands::ReplyStatus::kOk) {
    // This system replaces read-only files: one held open with read sharing only (no delete
    // sharing) can still be read but not replaced.
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL));
    for (const auto& entry : std::filesystem::directory_iterator(profile)) {
      std::filesystem::remove(entry.path());
    }
    write_text(preferences, original);
    held = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    reply = call("toggle_browser_extension", toggle);
  }
  EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << reply.body;
  EXPECT_NE(reply.body.find("Failed to write updated Preferences file: "), std::string::npos)
      << reply.body;
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(read_text(preferences), original);
  EXPECT_EQ(backups_of(preferences), std::vector<std::string>{original});
}

// A clock whose first reading runs `swap`: the toggle reads it for the backup's name once the
// Preferences are read and before anything is written.
class SwappingClock final : public base::Clock {
 public:
  explicit SwappingClock(std::function<void()> swap) : swap_(std::move(swap)) {}
  base::WallTime wall_now() const override {
    std::call_once(once_, swap_);
    return base::system_clock().wall_now();
  }
  base::MonoTime mono_now() const override { return base::system_clock().mono_now(); }

 private:
  std::function<void()> swap_;
  mutable std::once_flag once_;
};

// The profile folder moved away after its Preferences were read, and a junction put at its name
// (where this system makes none, a folder of its own with the same Preferences: a write by the
// path lands there just the same), for the toggle and for the removal: the backup and the new
// Preferences are written through the folder's handle, so the folder now reached by the name
// keeps its one file as it was. Windows renames relative to the handle into the folder that was
// read, wherever it went; Wine resolves such a rename by the name the folder had when it was
// opened, which is gone, so there the change fails and the folder read keeps its Preferences.
TEST_F(ChangesOnTheRealMachine, AProfileSwappedAfterTheReadLeavesWhatItsNameNowLeadsToAlone) {
  using pelmor::testing::read_text;
  using pelmor::testing::write_text;
  const std::filesystem::path profile = local_ + "\\Google\\Chrome\\User Data\\Default";
  const std::string original = R"({"extensions":{"settings":{"abc":{"state":1}}}})";
  for (const bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "the removal" : "the toggle");
    const std::filesystem::path moved =
        local_ + (removal ? "\\Google\\Chrome\\User Data\\Default.removal"
                          : "\\Google\\Chrome\\User Data\\Default.toggle");
    write_text(profile / "Preferences", original);
    const std::filesystem::path elsewhere = folder_ / (removal ? "removal" : "toggle");
    write_text(elsewhere / "Preferences", original);
    std::error_code renamed;
    bool junction = false;
    SwappingClock clock([&] {
      std::filesystem::rename(profile, moved, renamed);
      if (renamed) return;
      junction = !pelmor::testing::make_junction(elsewhere, profile);
      if (!junction) write_text(profile / "Preferences", original);
    });
    windows::Machine machine = windows::make_real_machine();
    // The change's failure text, empty when it went through.
    const auto change = [&]() -> std::string {
      if (!removal) {
        auto toggled = toggle_chromium_preferences(machine, clock, profile.string(), "abc", false);
        return toggled ? std::string() : toggled.error();
      }
      auto removed = remove_extension_from_preferences_file(
          machine, clock, (profile / "Preferences").string(), "abc");
      if (!removed) return removed.error();
      return *removed ? std::string() : std::string("no entry removed");
    };
    const std::string changed = change();
    ASSERT_FALSE(renamed) << "the profile could not be moved: " << renamed.message();
    ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(moved)));
    const std::filesystem::path behind = junction ? elsewhere : profile;
    EXPECT_EQ(read_text(behind / "Preferences"), original);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(behind),
                            std::filesystem::directory_iterator()),
              1);
    const std::string now = read_text(moved / "Preferences");
    if (changed.empty()) {
      EXPECT_NE(now.find(removal ? "\"settings\": {}" : "\"state\": 0"), std::string::npos) << now;
      EXPECT_EQ(backups_of(moved / "Preferences"), std::vector<std::string>{original});
    } else {
      EXPECT_NE(changed.find(removal ? "Failed to write preferences to "
                                     : "Failed to write updated Preferences file: "),
                std::string::npos)
          << changed;
      EXPECT_EQ(now, original);
    }
    // The junction goes as itself (or the stand-in folder with its file), so the next round makes
    // a profile folder of its own.
    if (!junction) {
      ASSERT_TRUE(DeleteFileW((profile / "Preferences").wstring().c_str()));
    }
    ASSERT_TRUE(RemoveDirectoryW(profile.wstring().c_str()));
  }
}

// An extension folder held open without delete sharing, and one that is a junction: a removal
// that is refused leaves both preferences files and everything else as they were; one that goes
// removes the link only.
TEST_F(ChangesOnTheRealMachine, ARefusedRemovalLeavesThePreferencesAsTheyWere) {
  using pelmor::testing::read_text;
  using pelmor::testing::write_text;
  const std::filesystem::path profile = local_ + "\\Google\\Chrome\\User Data\\Default";
  const std::filesystem::path preferences = profile / "Preferences";
  const std::filesystem::path secure = profile / "Secure Preferences";
  const std::string original = R"({"extensions":{"settings":{"held":{"state":1},"link":{}}}})";
  write_text(preferences, original);
  write_text(secure, original);
  write_text(profile / "Extensions\\held\\1.0_0\\manifest.json", R"({"name":"Held"})");
  const std::filesystem::path elsewhere = folder_ / "elsewhere";
  write_text(elsewhere / "1.0_0\\manifest.json", R"({"name":"Linked"})");
  const std::error_code linked =
      pelmor::testing::make_junction(elsewhere, profile / "Extensions\\link");

  const std::wstring held_folder = (profile / "Extensions\\held").wstring();
  HANDLE held = CreateFileW(held_folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const commands::InvokeReply refused =
      call("uninstall_browser_extension", args("chrome", "Default", "held"));
  CloseHandle(held);
  EXPECT_EQ(refused.status, commands::ReplyStatus::kError) << refused.body;
  EXPECT_NE(refused.body.find("Failed to delete extension directory "), std::string::npos)
      << refused.body;
  EXPECT_EQ(read_text(preferences), original);
  EXPECT_EQ(read_text(secure), original);
  EXPECT_TRUE(backups_of(preferences).empty());
  EXPECT_TRUE(backups_of(secure).empty());
  EXPECT_TRUE(std::filesystem::exists(profile / "Extensions\\held\\1.0_0\\manifest.json"));

  if (linked) {
    std::cerr << "no junction made here (" << linked.message() << ")\n";
    return;
  }
  const commands::InvokeReply reply =
      call("uninstall_browser_extension", args("chrome", "Default", "link"));
  if (reply.status == commands::ReplyStatus::kError) {
    EXPECT_EQ(read_text(preferences), original) << reply.body;
    EXPECT_EQ(read_text(secure), original);
    EXPECT_TRUE(backups_of(preferences).empty());
  } else {
    EXPECT_EQ(read_text(preferences).find("\"link\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(profile / "Extensions\\link"));
  }
  EXPECT_EQ(read_text(elsewhere / "1.0_0\\manifest.json"), R"({"name":"Linked"})");
}

// Starts the stand-in tool's copy at `program`, asleep for a minute. One start under Wine on a
// loaded machine has failed once with no cause left to see, so each failed try is printed with
// its error, and a start that fails three times running fails the test.
bool start_stand_in(const std::filesystem::path& program) {
  windows::Machine machine = windows::make_real_machine();
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto started =
        machine.child_processes().start_detached(program.string(), {"--sleep", "60000"}, nullptr);
    if (started) return true;
    std::cerr << "starting " << program.string() << " failed (try " << attempt
              << "): " << started.error().display() << "\n";
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST_F(ChangesOnTheRealMachine, StandInBrowsersAreListedCheckedAndEnded) {
  pelmor::testing::TempFolder programs;
  for (const char* name : {"chrome.exe", "msedge.exe"}) {
    const std::filesystem::path copy = programs / name;
    std::filesystem::copy_file(pelmor::checkout::built_program("pelmor_stand_in_tool.exe"), copy);
    ASSERT_TRUE(start_stand_in(copy)) << name;
  }
  json::Value status;
  for (int round = 0; round < 100; ++round) {
    status = json::Value::parse(call("check_browser_processes", "{}").body);
    if (status["running_browsers"].size() == 2) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(status["is_browser_running"], true) << status.dump();
  ASSERT_EQ(status["running_browsers"].size(), 2u) << status.dump();
  EXPECT_EQ(
      call("check_specific_browser", R"({"browserId":"edge"})").body,
      R"({"is_browser_running":true,"running_browsers":["Microsoft Edge"],"terminated":false})");

  EXPECT_EQ(call("terminate_specific_browser", R"({"browserId":"chrome"})").body,
            R"({"is_browser_running":false,"running_browsers":[],"terminated":true})");
  EXPECT_EQ(
      call("check_specific_browser", R"({"browserId":"edge"})").body,
      R"({"is_browser_running":true,"running_browsers":["Microsoft Edge"],"terminated":false})");
  const json::Value ended = json::Value::parse(call("terminate_browser_processes", "{}").body);
  EXPECT_EQ(ended["terminated"], true) << ended.dump();
  // The ended process may still be listed for a moment while it exits.
  json::Value after = ended;
  for (int round = 0; round < 40 && after["is_browser_running"] == true; ++round) {
    std::this_thread::sleep_for(50ms);
    after = json::Value::parse(call("check_browser_processes", "{}").body);
  }
  EXPECT_EQ(after["is_browser_running"], false) << after.dump();
  EXPECT_EQ(after["running_browsers"].size(), 0u) << after.dump();
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
