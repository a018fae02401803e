// The store-app list, icon and removal commands through the program's command table on a virtual
// clock: the caches and the snapshot, both time limits, the gate, the history entry and what a
// removal changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "commands/ipc_commands.hpp"
#include "core/base/base64.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/log/testing/capture_output.hpp"
#include "uwp_fixture.hpp"

namespace pelmor::uninstaller::testing {
namespace {

using commands::ReplyStatus;
using windows::sim::FaultRule;
using windows::sim::SimStorePackage;

// The entries of a history reply with their ids and times made constant.
std::string uwp_history_bytes(std::string body) {
  // Replacing the random id and the time lets a whole history reply be compared as text. The bare
  // T below leaves the result unfit for parsing as JSON.
  body = std::regex_replace(body, std::regex(R"("id":"[0-9a-f-]{36}")"), R"("id":"ID")");
  return std::regex_replace(body, std::regex(R"("timestamp":[0-9]+)"), R"("timestamp":T)");
}

SimStorePackage uwp_package(std::string name, std::string display, std::uint32_t type = 1) {
  SimStorePackage package;
  package.name = name;
  package.full_name = name + "_1.0.0.0_x64__test";
  package.display_name = std::move(display);
  package.version = {1, 0, 0, 0};
  package.type = type;
  return package;
}

TEST_F(UwpCommandsTest, TheCommandsMatchTheirCatalogueRows) {
  // The check covers the whole command table, so differences that do not mention "uwp" are left
  // out of this test.
  for (const std::string& difference : commands::check_registrations(table_).differences) {
    EXPECT_EQ(difference.find("uwp"), std::string::npos) << difference;
  }
}

TEST_F(UwpCommandsTest, TheListLeavesOutWhatCannotBeRemovedAndSortsByLowerCasedName) {
  const json::Value list = ok("get_uwp_apps");
  // Not listed: a framework, a resource package, a protected and a system-signed app, and
  // another user's app.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Microsoft Copilot", "Note Cards", "Pixel Paint",
                                                   "Sketchbook", "Trail Runner", "Wingtip.Radio"}));
  // The list leaves icons null and logo paths empty; the pictures come from the separate icon
  // command.
  for (const json::Value& app : list) {
    EXPECT_TRUE(app["icon_data"].is_null());
    EXPECT_EQ(app["is_protected"], false);
    EXPECT_EQ(app["logo_path"], "");
  }
  EXPECT_EQ(list[2]["full_name"], kPixelPaint);
  EXPECT_EQ(list[2]["publisher"], "Contoso Ltd.");
  EXPECT_EQ(list[2]["version"], "3.2.1.0");
  EXPECT_EQ(list[2]["install_location"],
            "C:\\Program Files\\WindowsApps\\" + std::string(kPixelPaint));

  // Unicode lower case decides, and equal names keep the listing's order; without the
  // type-filtered listing, frameworks are still left out and so are protected names.
  sim_->store_packages().set_package_manager2(false);
  // "App" is listed before "app" and must stay so, as both lower to the same key.
  // "Microsoft.VCLibs" and the upper-case "MICROSOFT.LOCKAPP" are left out by name, the runtime by
  // its type, but "Microsoft.WindowsStoreBeta" stays: resembling a protected name is not enough.
  std::vector<SimStorePackage> packages = {
      uwp_package("Vendor.Cherry", "cherry"), uwp_package("Vendor.Banana", "Banana"),
      uwp_package("Vendor.Upper", "App"),     uwp_package("Vendor.Ecole", "\xC3\x89" "cole"),
      uwp_package("Vendor.Lower", "app"),     uwp_package("Vendor.Apple", "apple"),
      uwp_package("Vendor.Runtime", "Runtime", windows::kPackageTypesFramework),
      uwp_package("Microsoft.VCLibs.140.00", "VC Libs"),
      uwp_package("MICROSOFT.LOCKAPP", "Lock"),
      uwp_package("Microsoft.WindowsStoreBeta", "Store Beta"),
  };
  sim_->store_packages().set_user_packages(kUwpUser, packages);
  // The first list is still within its hour, so without this the next read would return it instead
  // of the new packages.
  ASSERT_EQ(call("clear_uwp_apps_cache").status, ReplyStatus::kOk);
  const json::Value sorted = ok("get_uwp_apps");
  // The accented name sorts last because its lower-case form still lies after the ASCII letters.
  // Its literal is split in two because a hex escape would otherwise swallow the "c" that follows
  // as another digit.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"App", "app", "apple", "Banana", "cherry",
                                                     "Store Beta", "\xC3\x89" "cole"}));
  EXPECT_EQ(sorted[0]["full_name"], "Vendor.Upper_1.0.0.0_x64__test");
}

TEST_F(UwpCommandsTest, TheListIsCachedForAnHourAndSnapshottedOnEveryRead) {
  log::testing::CaptureOutput capture;
  const json::Value first = ok("get_uwp_apps");
  // This line is logged when a scan is about to run, so counting it shows throughout the test
  // whether a reply came from the cache.
  EXPECT_EQ(capture.find(log::Level::debug, "Cache miss or expired. Fetching UWP apps").size(), 1u);
  const auto retrieved =
      capture.find(log::Level::debug, "Successfully retrieved UWP apps (from cache or fetch)");
  ASSERT_EQ(retrieved.size(), 1u);
  EXPECT_EQ(retrieved[0].field_text("count"), "6");
  EXPECT_TRUE(std::filesystem::exists(list_cache_path()));
  auto snapshot = json::parse_value(read_text(snapshot_path()));
  ASSERT_TRUE(snapshot);
  // The snapshot wraps the same value the caller received, with a schema number and the time it
  // was saved.
  EXPECT_EQ((*snapshot)["schemaVersion"], 1);
  EXPECT_EQ((*snapshot)["value"], first);
  const json::Value saved_at = (*snapshot)["savedAt"];

  // Within the hour: no scan, though a package came, and a new savedAt.
  sim_->store_packages().set_user_packages(kUwpUser, {uwp_package("Vendor.New", "New")});
  clock_.advance(std::chrono::minutes(59));
  EXPECT_EQ(ok("get_uwp_apps"), first);
  EXPECT_EQ(capture.find(log::Level::debug, "Cache miss or expired. Fetching UWP apps").size(), 1u);
  // A read answered from the cache still rewrites the snapshot, which shows in the changed time.
  EXPECT_NE(json::parse_value(read_text(snapshot_path())).value()["savedAt"], saved_at);
  // An hour after the scan, a new one.
  clock_.advance(std::chrono::minutes(1));
  // 59 + 1 minutes make exactly one hour, and at that age the entry already counts as expired.
  EXPECT_EQ(names(ok("get_uwp_apps")), std::vector<std::string>{"New"});
  EXPECT_EQ(capture.find(log::Level::debug, "Cache miss or expired. Fetching UWP apps").size(), 2u);

  // Clearing removes the cache entry and the snapshot, and logs both lines; the next read scans.
  capture.clear();
  EXPECT_EQ(ok("clear_uwp_apps_cache"), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::info, "Clearing UWP apps cache"));
  EXPECT_TRUE(capture.contains(log::Level::info, "UWP apps cache cleared successfully"));
  EXPECT_FALSE(std::filesystem::exists(snapshot_path()));
  sim_->store_packages().set_user_packages(kUwpUser, {});
  // No packages is a valid result, not a failure: the reply is an empty array, and the snapshot
  // stores it as such.
  EXPECT_EQ(ok("get_uwp_apps"), json::Value::array());
  EXPECT_EQ(json::parse_value(read_text(snapshot_path())).value()["value"], json::Value::array());
  // Clearing when nothing is stored succeeds as well.
  EXPECT_EQ(ok("clear_uwp_apps_cache"), nullptr);
  EXPECT_EQ(ok("clear_uwp_apps_cache"), nullptr);
}

TEST_F(UwpCommandsTest, AFailingScanIsAnsweredFromTheSnapshotOrWithItsError) {
  const json::Value first = ok("get_uwp_apps");
  // Kept to show later that serving the snapshot does not save it again.
  const json::Value saved_at = json::parse_value(read_text(snapshot_path())).value()["savedAt"];
  // The cached list has to expire first, or the read below would never reach the failing scan.
  clock_.advance(std::chrono::hours(1));
  // The package manager cannot be made: the cached read and its recomputation both fail.
  sim_->add_fault({.call = "store_packages.activate_manager", .path = "", .code = 0x80040154, .times = 2, .hold = {}});
  log::testing::CaptureOutput capture;
  // Both planned failures are used up by this one read, and the caller still gets the earlier list
  // without an error.
  EXPECT_EQ(ok("get_uwp_apps"), first);
  const auto served = capture.find(log::Level::warn, "Serving UWP apps from durable snapshot");
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].field_text("count"), "6");
  EXPECT_NE(served[0].field_text("error")->find("UWP app scan failed: PackageManager init failed"),
            std::string::npos)
      << *served[0].field_text("error");
  // An unchanged time means the snapshot keeps its true age after being served.
  EXPECT_EQ(json::parse_value(read_text(snapshot_path())).value()["savedAt"], saved_at);

  // Failing once only: the recomputation answers and is saved, but not cached.
  sim_->add_fault({.call = "store_packages.activate_manager", .path = "", .code = 0x80040154, .times = 1, .hold = {}});
  capture.clear();
  EXPECT_EQ(ok("get_uwp_apps"), first);
  // One read logs the line twice: once for the cached read that failed and once for the
  // recomputation that answered.
  EXPECT_EQ(capture.find(log::Level::debug, "Cache miss or expired. Fetching UWP apps").size(), 2u);
  EXPECT_EQ(ok("get_uwp_apps"), first);
  // The third line shows that the recomputed list was not put into the cache. This read had to
  // scan again.
  EXPECT_EQ(capture.find(log::Level::debug, "Cache miss or expired. Fetching UWP apps").size(), 3u);
}

TEST_F(UwpCommandsTest, AScanOverTwentySecondsTimesOutTwiceThenTheSnapshotDecides) {
  // The snapshot of another schema is ignored: the reply is the timeout.
  std::filesystem::create_directories(snapshot_path().parent_path());
  // The commands write schema number 1, so this file must be refused. Were it accepted, its empty
  // list would hide the timeout.
  std::ofstream(snapshot_path()) << R"({"value":[],"savedAt":1,"schemaVersion":2})";
  // The hold of 25 s outlasts the 20 s limit, and two uses make both the cached read and its
  // recomputation late.
  sim_->add_fault({.call = "store_packages.activate_manager", .path = "", .code = 0, .times = 2,
                   .hold = std::chrono::seconds(25)});
  log::testing::CaptureOutput capture;
  // Two limits of 20 s pass before the reply, one for each attempt.
  const commands::InvokeReply reply =
      call_through("get_uwp_apps", "{}", std::chrono::seconds(20), 2);
  EXPECT_EQ(reply.status, ReplyStatus::kError);
  EXPECT_EQ(reply.body,
            R"({"type":"operation","message":{"message":"Failed to get UWP apps: Operation failed: UWP app scan timed out after 20s"}})");
  EXPECT_TRUE(capture.contains(log::Level::warn, "Ignoring durable snapshot with mismatched"));
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to get UWP apps from cache or fetch"));
  // The late scans end and are thrown away: nothing was cached.
  runtime_.wait_idle();
  // The second scan starts at about 20 s and is held until 45 s, while the reply came at 40 s. Ten
  // more seconds let it end before the cache is checked.
  clock_.advance(std::chrono::seconds(10));
  runtime_.wait_idle();
  capture.clear();
  EXPECT_EQ(names(ok("get_uwp_apps")).size(), 6u);
  // A miss here proves that neither late scan left its result behind.
  EXPECT_EQ(capture.find(log::Level::debug, "Cache miss or expired. Fetching UWP apps").size(), 1u);
}

TEST_F(UwpCommandsTest, IconsAreCachedPerPackageForADayAndNoIconToo) {
  log::testing::CaptureOutput capture;
  // The name is padded with a blank on both sides, and the lookup still finds the package.
  const std::string paint_args = R"({"fullName":" )" + std::string(kPixelPaint) + R"( "})";
  const json::Value icon = ok("get_uwp_app_icon", paint_args);
  // The reply is the logo file's raw bytes in base64, without a prefix.
  EXPECT_EQ(icon, base::base64_encode(std::string_view("\x89PNG\r\n\x1a\npixel-paint-store-logo-200")));
  EXPECT_EQ(capture.find(log::Level::debug, "UWP icon fetch completed").size(), 1u);
  EXPECT_EQ(ok("get_uwp_app_icon", paint_args), icon);
  // The count stays at one, so the second reply came from the cache.
  EXPECT_EQ(capture.find(log::Level::debug, "UWP icon fetch completed").size(), 1u);

  // No logo: null, kept for the day although the file comes.
  const std::string notes_args = R"({"fullName":")" + std::string(kNoteCards) + R"("})";
  EXPECT_EQ(ok("get_uwp_app_icon", notes_args), nullptr);
  windows::sim::SimFileInfo tile;
  tile.content = "tile";
  tile.size = 4;
  ASSERT_TRUE(sim_->files().put(
      "C:\\Program Files\\WindowsApps\\" + std::string(kNoteCards) + "\\Assets\\Tile.png", tile));
  clock_.advance(std::chrono::hours(23));
  // After 23 hours the stored null still hides the new file.
  EXPECT_EQ(ok("get_uwp_app_icon", notes_args), nullptr);
  // This completes the 24 hours; the null expires and the tile is read.
  clock_.advance(std::chrono::hours(1));
  EXPECT_EQ(ok("get_uwp_app_icon", notes_args), base::base64_encode(std::string_view("tile")));

  // Another letter case is another package: not listed, null, and cached under that key.
  std::string lowered(kPixelPaint);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  capture.clear();
  EXPECT_EQ(ok("get_uwp_app_icon", R"({"fullName":")" + lowered + R"("})"), nullptr);
  const auto missing = capture.find(log::Level::debug, "UWP app not found for icon fetch");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field_text("full_name"), lowered);
  // The key carries the name as the caller spelled it, and the null answer is written to the cache
  // file as well.
  EXPECT_NE(read_text(icon_cache_path()).find("uwp_app_icon::" + lowered), std::string::npos);

  // Refused before the cache: a blank name.
  const commands::InvokeReply blank = call("get_uwp_app_icon", R"({"fullName":"   "})");
  EXPECT_EQ(blank.status, ReplyStatus::kError);
  EXPECT_EQ(blank.body, R"({"type":"operation","message":{"message":"UWP app full name is required"}})");
}

TEST_F(UwpCommandsTest, AnIconExtractionOverFiveSecondsIsAnErrorAndNotCached) {
  const std::string folder = "C:\\Program Files\\WindowsApps\\" + std::string(kPixelPaint);
  // Only the first lookup is slow: a second run of the failed fetch would find the logo.
  sim_->add_fault({.call = "file_system.metadata", .path = folder, .code = 0, .times = 1,
                   .hold = std::chrono::seconds(6)});
  const std::string args = R"({"fullName":")" + std::string(kPixelPaint) + R"("})";
  ok("get_uwp_apps");
  // One limit of 5 s passes here, not two: unlike the list, a failed icon fetch is not run again.
  const commands::InvokeReply late = call_through("get_uwp_app_icon", args, std::chrono::seconds(5), 1);
  EXPECT_EQ(late.status, ReplyStatus::kError);
  const json::Value error = reply_json(late);
  // A late icon is reported with the type "app", whereas the list's timeout has the type
  // "operation".
  EXPECT_EQ(error["type"], "app");
  EXPECT_NE(late.body.find("UWP icon extraction for Pixel Paint timed out after 5s"),
            std::string::npos)
      << late.body;
  runtime_.wait_idle();
  // The lookup is held for 6 s and the reply came at 5 s, so two more seconds let the abandoned
  // extraction finish.
  clock_.advance(std::chrono::seconds(2));
  runtime_.wait_idle();
  // The fault is used up, so a string here shows that the timeout was not stored as this package's
  // answer.
  EXPECT_TRUE(ok("get_uwp_app_icon", args).is_string());
}

TEST_F(UwpCommandsTest, TheGateComesBeforeTheNameAndARefusalChangesNothing) {
  // The image of the whole machine is compared at the end, so any change made by a refused call
  // would show.
  const std::string before = sim_->dump_image();
  gate_->set({"uninstaller"});
  // The gate is closed and the name is empty as well; the reply tells which check comes first. One
  // flag of the two is set, and the reply lists the missing one.
  const commands::InvokeReply closed = call("uninstall_uwp_app", uninstall_args("", "Nothing"));
  EXPECT_EQ(closed.status, ReplyStatus::kError);
  EXPECT_EQ(closed.body,
            R"({"type":"featureUnavailable","message":{"message":"This feature is not enabled in this beta release yet.","code":"feature_unavailable","required_flags":["uninstaller_uwp_apps"]}})");
  gate_->set({"uninstaller", "uninstaller_uwp_apps"});
  log::testing::CaptureOutput capture;
  // With both flags set the same call reaches the name check, where blanks count as empty.
  const commands::InvokeReply blank = call("uninstall_uwp_app", uninstall_args("   ", "Nothing"));
  EXPECT_EQ(blank.body, R"({"type":"operation","message":{"message":"UWP app full name is required"}})");
  // The refusal comes before the removal is announced, and it leaves no history entry either.
  EXPECT_FALSE(capture.contains(log::Level::info, "Initiating UWP app uninstallation"));
  EXPECT_EQ(history().size(), 0u);
  EXPECT_EQ(sim_->dump_image(), before);
}

TEST_F(UwpCommandsTest, ARemovalTakesItsPackageAloneRecordsItAndClearsTheCaches) {
  ok("get_uwp_apps");
  const std::string trail_args = R"({"fullName":")" + std::string(kTrailRunner) + R"("})";
  // The list and the icon are both loaded beforehand, so that their clearing can be seen after the
  // removal.
  ASSERT_TRUE(ok("get_uwp_app_icon", trail_args).is_string());
  const std::string before = sim_->dump_image();
  log::testing::CaptureOutput capture;
  // The full name is trimmed, but the display name keeps its leading blank. That is why two spaces
  // appear in the log lines and the history text below.
  EXPECT_EQ(ok("uninstall_uwp_app",
               uninstall_args("  " + std::string(kTrailRunner) + " ", " Trail Runner")),
            nullptr);
  EXPECT_TRUE(capture.contains(log::Level::info, "Initiating UWP app uninstallation for:  Trail Runner"));
  EXPECT_TRUE(capture.contains(log::Level::info, "Successfully uninstalled UWP app:  Trail Runner"));
  // Exactly one request was made, with the trimmed full name.
  EXPECT_EQ(sim_->store_packages().removal_requests(),
            (std::vector<windows::sim::SimStorePackages::RemovalRequest>{
                {std::string(kTrailRunner), 0}}));
  // The machine differs by that package alone: the files stay, as the real removal of the
  // package's registration would leave them in this image.
  std::string expected = before;
  // The expected image is the old one with this entry's text cut out, from its opening brace
  // through the "}, " after it. The + 3 covers those three characters, so the package must not be
  // the last of its list.
  const std::string entry_start = R"({"full_name": ")" + std::string(kTrailRunner) + "\"";
  const std::size_t at = expected.find(entry_start);
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = expected.find("}, ", at);
  expected.erase(at, end + 3 - at);
  EXPECT_EQ(sim_->dump_image(), expected);

  const commands::InvokeReply page = call("fetch_uninstaller_history", "{}");
  // Comparing the full text also pins the order of the fields and the paging block.
  EXPECT_EQ(uwp_history_bytes(page.body),
            R"({"entries":[{"id":"ID","timestamp":T,"actionType":"software","itemName":" Trail Runner",)"
            R"("description":"Uninstalled UWP app  Trail Runner","status":"success",)"
            R"("details":{"full_name":"Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a","type":"uwp"},)"
            R"("isRevertable":false}],"pagination":{"page":1,"pageSize":20,"totalEntries":1,"totalPages":1}})");
  // The list and its snapshot are gone, and so is the package's icon.
  EXPECT_FALSE(std::filesystem::exists(snapshot_path()));
  capture.clear();
  // The icon was a string before the removal. A null answer logged as not found means the cached
  // one was dropped, since it would otherwise have lasted a day.
  EXPECT_EQ(ok("get_uwp_app_icon", trail_args), nullptr);
  EXPECT_TRUE(capture.contains(log::Level::debug, "UWP app not found for icon fetch"));
  // Six apps were listed before, and the removed one is missing from the new scan.
  EXPECT_EQ(names(ok("get_uwp_apps")).size(), 5u);
}

TEST_F(UwpCommandsTest, TheHistoryTextFollowsTheLocale) {
  struct Case {
    const char* locale;
    const char* description;
  };
  // The app name stands in the middle of the German and Japanese texts and at the end of the
  // English one, so each language needs a whole sentence with a place for the name.
  const Case cases[] = {{"de", "UWP-App Chess Club deinstalliert"},
                        {"ja", "UWP \xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA Chess Club \xE3\x82\x92"
                               "\xE3\x82\xA2\xE3\x83\xB3\xE3\x82\xA4\xE3\x83\xB3\xE3\x82\xB9\xE3\x83"
                               "\x88\xE3\x83\xBC\xE3\x83\xAB\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3"
                               "\x81\x9F"},
                        {"en", "Uninstalled UWP app Chess Club"}};
  for (const Case& c : cases) {
    i18n::set_current_locale(c.locale);
    // Another user's package is not this user's: nothing to remove, a success.
    EXPECT_EQ(ok("uninstall_uwp_app", uninstall_args(kChessClub, "Chess Club")), nullptr);
    // The three rounds write into one history, so the text is looked for among all entries and not
    // at a fixed position.
    std::vector<std::string> descriptions;
    for (const json::Value& entry : history()) {
      descriptions.push_back(entry["description"].get<std::string>());
    }
    EXPECT_NE(std::find(descriptions.begin(), descriptions.end(), c.description),
              descriptions.end())
        << c.locale;
  }
  // The locale is set outside the fixture, so it is put back for the tests that run later.
  i18n::set_current_locale("en");
  // A success was reported three times, yet the system was never asked to remove anything, and the
  // other user keeps the package.
  EXPECT_TRUE(sim_->store_packages().removal_requests().empty());
  EXPECT_EQ(sim_->store_packages().user_packages(kUwpOtherUser).size(), 1u);
}

TEST_F(UwpCommandsTest, AFailedRemovalIsRecordedWithItsErrorAndStillClearsTheCaches) {
  windows::sim::SimDeploymentOutcome refused;
  // The code does not fit a signed 32-bit number, so the cast keeps its bits and makes it
  // negative.
  refused.extended_error = static_cast<std::int32_t>(0x80073CFAu);
  refused.error_text = "Removal failed.";
  refused.activity_id = windows::parse_store_guid("0A1B2C3D-0000-4000-8000-00000000000F");
  sim_->store_packages().set_removal_outcome(kPixelPaint, refused);
  // Reading the list writes the snapshot, whose absence is checked after the failed removal.
  ok("get_uwp_apps");
  const commands::InvokeReply failed =
      call("uninstall_uwp_app", uninstall_args(kPixelPaint, "Pixel Paint"));
  EXPECT_EQ(failed.status, ReplyStatus::kError);
  const json::Value error = reply_json(failed);
  EXPECT_EQ(error["type"], "operation");
  const std::string message = error["message"]["message"].get<std::string>();
  // The start and the end of the message are checked separately, which leaves the text of the
  // error code between them open.
  EXPECT_TRUE(message.starts_with("Operation failed: UWP app uninstall failed: deployment failed with "))
      << message;
  EXPECT_NE(message.find("(activity_id: 0A1B2C3D-0000-4000-8000-00000000000F, error_text: Removal failed.)"),
            std::string::npos)
      << message;
  const json::Value entry = history()[0];
  EXPECT_EQ(entry["status"], "failed");
  // The history repeats the caller's message word for word, both in the description and in the
  // details.
  EXPECT_EQ(entry["description"], "Failed to uninstall Pixel Paint: " + message);
  EXPECT_EQ(entry["details"]["error"], message);
  EXPECT_EQ(entry["details"]["full_name"], kPixelPaint);
  EXPECT_FALSE(std::filesystem::exists(snapshot_path()));
  // All 13 of the user's packages remain. The number exceeds the six listed apps because it
  // includes those the list leaves out.
  EXPECT_EQ(sim_->store_packages().user_packages(kUwpUser).size(), 13u);

  // A protected package is refused before the system is asked.
  const commands::InvokeReply store =
      call("uninstall_uwp_app", uninstall_args(kWindowsStore, "Microsoft Store"));
  EXPECT_NE(store.body.find("package " + std::string(kWindowsStore) +
                            " is protected and cannot be removed"),
            std::string::npos)
      << store.body;
  // The single request is the failed one for Pixel Paint; the store package added none.
  EXPECT_EQ(sim_->store_packages().removal_requests().size(), 1u);
}

TEST_F(UwpCommandsTest, ARemovalOverTwoMinutesIsAnsweredThenRecordedAgainWhenItEnds) {
  windows::sim::SimDeploymentOutcome slow;
  // The removal takes 130 s against a limit of 120 s, so it ends ten seconds after its reply.
  slow.duration = std::chrono::seconds(130);
  sim_->store_packages().set_removal_outcome(kNoteCards, slow);
  log::testing::CaptureOutput capture;
  // The reply gives up on waiting, not on the removal, which goes on in the background.
  const commands::InvokeReply late = call_through(
      "uninstall_uwp_app", uninstall_args(kNoteCards, "Note Cards"), std::chrono::seconds(120));
  EXPECT_EQ(late.body,
            R"({"type":"operation","message":{"message":"Operation failed: UWP app uninstall timed out after 120s"}})");
  runtime_.wait_idle();
  json::Value entries = history();
  // At this point the timeout alone is recorded, as a failure.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["status"], "failed");
  EXPECT_EQ(entries[0]["description"],
            "Failed to uninstall Note Cards: Operation failed: UWP app uninstall timed out after 120s");
  // The removal ends ten seconds later: its real end is the second entry.
  clock_.advance(std::chrono::seconds(10));
  runtime_.wait_idle();
  entries = history();
  ASSERT_EQ(entries.size(), 2u);
  // One entry is the failure and the other the success. The check and the loop below do not depend
  // on which comes first.
  EXPECT_NE(entries[0]["status"], entries[1]["status"]);
  for (const json::Value& entry : entries) {
    if (entry["status"] == "success") {
      EXPECT_EQ(entry["description"], "Uninstalled UWP app Note Cards");
    }
  }
  EXPECT_TRUE(capture.contains(log::Level::info, "UWP app uninstall ended after its reply"));
  // The app is gone from the list although its caller was told of a timeout.
  EXPECT_EQ(names(ok("get_uwp_apps")).size(), 5u);
}

class UwpWithoutHistoryTest : public UwpCommandsTest {
 protected:
  // GoogleTest runs the constructor before SetUp, so the flag is already in place when the fixture
  // is set up.
  UwpWithoutHistoryTest() { with_history_ = false; }
};

TEST_F(UwpWithoutHistoryTest, AFailedHistoryWriteIsWarnedAndTheReplyStands) {
  // Without a history store the removal still answers as if its entry had been written.
  log::testing::CaptureOutput capture;
  EXPECT_EQ(ok("uninstall_uwp_app", uninstall_args(kTrailRunner, "Trail Runner")), nullptr);
  // The lost entry shows up as a warning only; the caller's reply remains a success.
  EXPECT_TRUE(capture.contains(log::Level::warn, "Failed to record UWP app uninstall history"));
  // 13 packages less the removed one.
  EXPECT_EQ(sim_->store_packages().user_packages(kUwpUser).size(), 12u);
}

class UwpBeforeSetUpTest : public UwpCommandsTest {
 protected:
  // Set in the constructor for the same reason as the history flag above: it has to be known
  // before SetUp.
  UwpBeforeSetUpTest() { set_up_folders_ = false; }
};

TEST_F(UwpBeforeSetUpTest, WithoutACacheManagerNothingIsScannedOrStoredButARemovalStillRuns) {
  log::testing::CaptureOutput capture;
  // The list command wraps the missing manager in its own message, while the icon and clear
  // commands share the other one.
  const commands::InvokeReply list = call("get_uwp_apps");
  EXPECT_EQ(list.body,
            R"({"type":"operation","message":{"message":"Failed to get UWP apps: Unexpected error: Cache manager not initialized"}})");
  // The read stops before the line that announces a scan, so the package manager is not asked for
  // a list.
  EXPECT_FALSE(capture.contains(log::Level::debug, "Cache miss or expired"));
  const std::string no_manager =
      R"({"type":"operation","message":{"message":"Failed to resolve cache manager: Unexpected error: Cache manager not initialized"}})";
  EXPECT_EQ(call("get_uwp_app_icon", R"({"fullName":")" + std::string(kPixelPaint) + R"("})").body,
            no_manager);
  EXPECT_EQ(call("clear_uwp_apps_cache").body, no_manager);
  EXPECT_FALSE(capture.contains(log::Level::info, "UWP apps cache cleared successfully"));
  // The removal's clearing fails unseen; the package goes.
  EXPECT_EQ(ok("uninstall_uwp_app", uninstall_args(kPixelPaint, "Pixel Paint")), nullptr);
  EXPECT_EQ(sim_->store_packages().user_packages(kUwpUser).size(), 12u);
  // No state folder appeared, so none of these commands wrote a snapshot on the way.
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "state"));
}

}  // namespace
}  // namespace pelmor::uninstaller::testing
