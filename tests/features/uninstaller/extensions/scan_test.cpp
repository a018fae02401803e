// The extension scan and the three list commands through the program's command table, over a
// simulated machine with browser trees and a real data folder: order and drop rules, sorting,
// the cache tiers, the durable snapshot, paging and clearing.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/install.hpp"
#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/user_folder_rule.hpp"
#include "extension_machine.hpp"
#include "features/uninstaller/extensions/mod.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using testing::at;
using testing::kLocal;
using testing::kRoaming;

// Both trees hang off the folders that the two environment variables name by default, so a test
// that points a variable elsewhere has to plant its own files.
const std::string kChromeData = at(kLocal, "Google\\Chrome\\User Data");
const std::string kFirefoxProfiles = at(kRoaming, "Mozilla\\Firefox\\Profiles");

// Each browser gets only a name, so nothing else can decide the order. ASCII names come first in
// lower case: "adblock" is a prefix of "adblock plus" and so precedes it, and "ss" falls between
// "opera" and "work".
TEST(DisplayNames, OrderByFullLowerCaseThenBytes) {
  std::vector<Browser> browsers;
  // The literal for "ßa" is split in two because a hex escape takes every hex digit after it;
  // written as one literal, the "a" would become part of the escape.
  for (std::string name : {"opera", "Google Chrome", "Brave Browser", "work", "Work",
                           "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", "Adblock Plus", "adblock",
                           "\xC3\x9F"
                           "a",
                           "ss"}) {
    browsers.push_back(Browser{"", name, {}, ""});
  }
  sort_browser_list(browsers);
  std::vector<std::string> names;
  for (const Browser& b : browsers) names.push_back(b.name);
  // "ß" lower-cases to itself and sorts by its bytes; "É" lower-cases to "é", so the two
  // spellings of "été" are equal in lower case and then ordered by their own bytes.
  const std::vector<std::string> expected = {"adblock",
                                             "Adblock Plus",
                                             "Brave Browser",
                                             "Google Chrome",
                                             "opera",
                                             "ss",
                                             "Work",
                                             "work",
                                             "\xC3\x9F"
                                             "a",
                                             "\xC3\x89t\xC3\xA9",
                                             "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(names, expected);
  // The byte order is only the tie-break: "W" (0x57) comes before "w" (0x77). Two names compare
  // equal only when their bytes match, which keeps the sorted order the same whatever the input
  // order was.
  EXPECT_EQ(compare_display_names("Work", "work"), std::strong_ordering::less);
  EXPECT_EQ(compare_display_names("same", "same"), std::strong_ordering::equal);
}

class ExtensionListTest : public ::testing::Test {
 protected:
  // options() is static, so the initializer list can call it before the object is complete.
  // Expectations here do not end the constructor: a failed step is reported and the next one still
  // runs.
  ExtensionListTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    // The aliasing shared_ptr points at the inner Machine but shares ownership of the whole
    // ExtensionMachine. The program therefore sees later changes made through machine_, and the
    // simulation lives as long as the application state needs it.
    app_.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
    app_.state().manage(std::make_shared<runtime::ParallelPool>(1));
    // Installing comes last, after the context, the machine and the pool are in the state. Each
    // text it returns is reported as a failure of its own.
    for (const std::string& failure : app::install_program(table_, app_)) ADD_FAILURE() << failure;
  }
  // The destructor body runs before any member is destroyed, so the runtime is shut down while the
  // table, the application state and the data folder still exist.
  ~ExtensionListTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  // Where the durable copy of the list is expected, below the test's own data folder. The tests
  // only ask whether it exists, or delete it.
  std::filesystem::path snapshot() const {
    return data_.path() / "state" / "uninstaller" / "browser_extensions.json";
  }
  // The name goes into the manifest unescaped, so it must not contain a quote or a backslash.
  void chrome_extension(std::string_view profile, std::string_view id, std::string_view name) {
    machine_->extension(at(at(kChromeData, profile), "Extensions"), id, "1.0",
                        R"({"name":")" + std::string(name) + R"(","version":"1.0"})");
  }
  // Local State names two profiles, but all five folders in the loop get an extension, so a folder
  // missing from the answer was not dropped for being empty. "Profile 9" has an Extensions folder
  // with nothing in it and "Profile 8" has no such folder at all.
  void chrome_tree() {
    machine_->file(at(kChromeData, "Local State"),
                   R"({"profile":{"info_cache":{"Default":{"name":"Work"},)"
                   R"("Profile 3":{"name":"Personal"}}}})");
    for (std::string_view profile :
         {"Default", "Profile 3", "System Profile", "Crashpad", ".hidden"}) {
      chrome_extension(profile, "aaaa", std::string("Ext of ") + std::string(profile));
    }
    machine_->folder(at(kChromeData, "Profile 9\\Extensions"));
    machine_->folder(at(kChromeData, "Profile 8"));
  }
  // One add-on is a packed archive and the other an unpacked folder without a version, so both
  // forms must be read. "Zed" is written before "alpha", which keeps creation order from passing
  // for sorted order.
  void firefox_tree() {
    const std::string addons = at(kFirefoxProfiles, "k3j5x0qa.default-release\\extensions");
    machine_->file(
        at(addons, "zed@x.xpi"),
        pelmor::testing::write_zip(
            {{.name = "manifest.json", .data = R"({"name":"Zed","version":"3"})", .method = 93}}));
    machine_->file(at(addons, "alpha@x\\manifest.json"), R"({"name":"alpha"})");
  }
  // The search moves on by one character after each hit, so overlapping matches count too. Inside
  // the function, the loop variable hides the path helper of the same name.
  std::size_t count(const std::string& body, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = body.find(piece); at != std::string::npos; at = body.find(piece, at + 1))
      ++n;
    return n;
  }

  // Members are built in this order and destroyed in reverse, so the data folder outlives the
  // runtime, the table and the state. machine_ is declared last but is still ready before the
  // constructor body uses it.
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<testing::ExtensionMachine> machine_ =
      std::make_shared<testing::ExtensionMachine>();
};

// Covers the whole answer at once: browser order, profile order and names, dropped folders, and
// add-on order.
TEST_F(ExtensionListTest, ScanKeepsNamedProfilesInOrderAndDropsTheRest) {
  chrome_tree();
  firefox_tree();
  const InvokeReply reply = call("get_browser_extensions");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const std::string& body = reply.body;
  EXPECT_EQ(count(body, R"("id":"chrome")"), 1u) << body;
  EXPECT_LT(body.find(R"("name":"Google Chrome")"), body.find(R"("name":"Mozilla Firefox")"));
  // Profiles are sorted by display name and not by folder: "Personal" precedes "Work", although
  // Default stands first in Local State.
  EXPECT_LT(body.find(R"("id":"Profile 3","name":"Personal")"),
            body.find(R"("id":"Default","name":"Work")"))
      << body;
  for (std::string_view dropped :
       {"System Profile", "Crashpad", ".hidden", "Profile 9", "Profile 8"}) {
    EXPECT_EQ(body.find("\"id\":\"" + std::string(dropped) + "\""), std::string::npos) << dropped;
  }
  // The id keeps the full folder name, while the shown name loses the part up to the first dot and
  // has its hyphen turned into a blank.
  EXPECT_NE(body.find(R"("id":"k3j5x0qa.default-release","name":"default release")"),
            std::string::npos);
  // A plain byte comparison would put "Z" (0x5A) before "a" (0x61), so this order shows that case
  // is ignored first.
  EXPECT_LT(body.find(R"("name":"alpha")"), body.find(R"("name":"Zed")"));
  EXPECT_NE(body.find(R"("icon":"ri:firefox-line")"), std::string::npos);
}

TEST_F(ExtensionListTest, AnswersFromTheCacheUntilCleared) {
  chrome_tree();
  const InvokeReply first = call("get_browser_extensions");
  ASSERT_EQ(first.status, ReplyStatus::kOk) << first.body;
  ASSERT_TRUE(std::filesystem::exists(snapshot()));
  // The tree changes after the first answer, so any later reply that came from a new scan would
  // differ from first.body.
  chrome_extension("Default", "bbbb", "Newer");
  // Memory answers, and the snapshot is written again.
  std::filesystem::remove(snapshot());
  EXPECT_EQ(call("get_browser_extensions").body, first.body);
  EXPECT_TRUE(std::filesystem::exists(snapshot()));
  // Clearing has to empty the memory tier and remove the snapshot together; if either were left,
  // the next list could repeat the old answer.
  EXPECT_EQ(call("invalidate_extensions_cache").body, "null");
  EXPECT_FALSE(std::filesystem::exists(snapshot()));
  // A second clearing finds nothing to remove and still succeeds.
  EXPECT_EQ(call("invalidate_extensions_cache").body, "null");
  const InvokeReply fresh = call("get_browser_extensions");
  EXPECT_NE(fresh.body.find(R"("name":"Newer")"), std::string::npos) << fresh.body;
}

// Drops only the memory tier, unlike the clearing command, so the entry kept on disk has to supply
// the answer.
TEST_F(ExtensionListTest, DiskEntryAnswersAfterMemoryIsGone) {
  chrome_tree();
  const InvokeReply first = call("get_browser_extensions");
  ASSERT_EQ(first.status, ReplyStatus::kOk);
  auto context = app_.state().get<context::AppContext>();
  auto manager = context->cache_manager();
  ASSERT_TRUE(manager);
  // Asking with the catalogue's own spec is meant to reach the cache that the list command uses; a
  // different spec would empty some other cache and the test would prove nothing. block_on runs
  // the coroutine to its end from the test thread.
  auto cache = runtime::block_on(
      runtime_, (*manager)->get_or_create_cache<BrowserExtensionsResponse>(
                    core::caches::kBrowserExtensions.spec(context->cache_lifetimes())));
  ASSERT_TRUE(cache);
  (*cache)->clear_memory();
  chrome_extension("Default", "cccc", "Unseen");
  // An equal body means that no scan took place, since a scan would have found "Unseen".
  EXPECT_EQ(call("get_browser_extensions").body, first.body);
}

TEST_F(ExtensionListTest, AClearingDuringAListKeepsNoSnapshot) {
  chrome_tree();
  auto context = app_.state().get<context::AppContext>();
  auto manager = context->cache_manager();
  ASSERT_TRUE(manager);
  auto cache = runtime::block_on(
      runtime_, (*manager)->get_or_create_cache<BrowserExtensionsResponse>(
                    core::caches::kBrowserExtensions.spec(context->cache_lifetimes())));
  ASSERT_TRUE(cache);
  std::shared_ptr<core::SnapshotCache<BrowserExtensionsResponse>> shared = *cache;
  // The clearing lands after the list has begun, before its scan.
  core::SnapshotCache<BrowserExtensionsResponse>* raw = shared.get();
  // The hook captures a raw pointer because a shared one, stored inside the cache it owns, would
  // keep that cache alive for good. The local `shared` holds the cache for the length of the test,
  // so the pointer stays valid.
  shared->set_before_lead_hook([raw]() -> asio::awaitable<void> {
    raw->clear_memory();
    co_return;
  });
  // The caller still gets the full scan result. Only the durable copy is withheld, because a
  // snapshot written now would bring back data that the clearing was meant to remove.
  const InvokeReply listed = call("get_browser_extensions");
  ASSERT_EQ(listed.status, ReplyStatus::kOk) << listed.body;
  EXPECT_NE(listed.body.find("Ext of Default"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(snapshot()));
}

// An entry here is a browser with everything below it, so the two trees make two entries however
// many extensions they hold.
TEST_F(ExtensionListTest, PagesOverBrowsers) {
  chrome_tree();
  firefox_tree();
  // Without arguments the call takes page 1 with five entries a page, and two entries then fit on
  // one page.
  const InvokeReply defaults = call("get_browser_extensions_paginated");
  ASSERT_EQ(defaults.status, ReplyStatus::kOk) << defaults.body;
  EXPECT_NE(
      defaults.body.find(R"("pagination":{"page":1,"pageSize":5,"totalEntries":2,"totalPages":1})"),
      std::string::npos)
      << defaults.body;
  // Zero is raised to 1 for both values and not refused: two entries at one a page make two pages,
  // and the first holds only Chrome.
  const InvokeReply zero = call("get_browser_extensions_paginated", R"({"page":0,"pageSize":0})");
  EXPECT_NE(
      zero.body.find(R"("pagination":{"page":1,"pageSize":1,"totalEntries":2,"totalPages":2})"),
      std::string::npos)
      << zero.body;
  EXPECT_NE(zero.body.find("Google Chrome"), std::string::npos);
  EXPECT_EQ(zero.body.find("Mozilla Firefox"), std::string::npos);
  const InvokeReply second = call("get_browser_extensions_paginated", R"({"page":2,"pageSize":1})");
  EXPECT_NE(second.body.find("Mozilla Firefox"), std::string::npos) << second.body;
  // Both values are the largest 32-bit unsigned number. The start of such a page, 4294967294 times
  // 4294967295, does not fit in 32 bits; a wrapped product could land back on real entries. The
  // answer must be empty, with the requested page number returned as it was given.
  const InvokeReply past_end =
      call("get_browser_extensions_paginated", R"({"page":4294967295,"pageSize":4294967295})");
  EXPECT_NE(past_end.body.find(R"("entries":[])"), std::string::npos) << past_end.body;
  EXPECT_NE(past_end.body.find(R"("page":4294967295)"), std::string::npos) << past_end.body;
  // An explicit null counts as an absent argument and takes the default.
  EXPECT_NE(call("get_browser_extensions_paginated", R"({"page":null,"pageSize":null})")
                .body.find(R"("pageSize":5)"),
            std::string::npos);
  // Values of the wrong kind (negative, fractional or text) are refused, whereas zero and huge
  // numbers above are accepted.
  for (std::string_view bad : {R"({"pageSize":-1})", R"({"pageSize":1.5})", R"({"page":"2"})"}) {
    EXPECT_EQ(call("get_browser_extensions_paginated", bad).status, ReplyStatus::kRefused) << bad;
  }
}

// An empty list is a result like any other: it succeeds and is written to the snapshot. Paging
// reports one page for zero entries, not zero pages.
TEST_F(ExtensionListTest, AMachineWithoutBrowsersListsNothing) {
  EXPECT_EQ(call("get_browser_extensions").body, R"({"browsers":[]})");
  EXPECT_TRUE(std::filesystem::exists(snapshot()));
  EXPECT_NE(call("get_browser_extensions_paginated").body.find(R"("totalPages":1)"),
            std::string::npos);
}

// LOCALAPPDATA and APPDATA are the user's to set: the elevated scan lists no browser whose
// folders really lie in another user's profile (by its 8.3 name, on another drive as the profile
// list says, behind a junction or a share) or in ProgramData (by its 8.3 name, behind a junction),
// nor one reached through a junction on the way inside the user's own folder; each is skipped with
// a WARN. The user's own folders, also written with the profile's 8.3 name or reached through a
// junction that stays in them, are listed as ever.
TEST_F(ExtensionListTest, NoBrowserIsListedFromWhereAUserValueReallyLeadsOutsideTheUsersFolders) {
  // These known folders tell the scan where ProgramData and the users' profiles lie; the paths in
  // the table below are judged against them.
  auto& known = machine_->sim.known_folders();
  known.set(windows::KnownFolder::program_data, "C:\\ProgramData");
  known.set(windows::KnownFolder::user_profiles, "C:\\Users");
  auto& files = machine_->sim.files();
  // The short names make the 8.3 spellings in the table lead to the same folders as the long ones,
  // so a comparison of the written text alone would miss them.
  ASSERT_TRUE(files.put("C:\\ProgramData",
                        {.kind = windows::sim::SimFileKind::directory, .short_name = "PROGRA~3"}));
  ASSERT_TRUE(files.put("C:\\Users\\Other User",
                        {.kind = windows::sim::SimFileKind::directory, .short_name = "OTHERU~1"}));
  ASSERT_TRUE(files.put("C:\\Users\\John Smith",
                        {.kind = windows::sim::SimFileKind::directory, .short_name = "JOHNSM~1"}));
  // D:\Ann lies outside C:\Users, so only this profile list entry marks it as another user's
  // profile.
  ASSERT_TRUE(windows::write_registry_value(
      machine_->sim.machine().registry(), windows::RegistryRoot::local_machine,
      std::string(windows::kProfileListKey) + "\\S-1-5-21-1-2-3-1002", "ProfileImagePath",
      windows::RegExpandSz{"D:\\Ann"}));
  struct Case {
    const char* variable;  // LOCALAPPDATA (Chrome and Vivaldi) or APPDATA (Firefox and Waterfox)
    const char* value;
    const char* lands_in;  // the folder the browsers really lie in
    // Below the value, a junction to the same folder below `lands_in` ("" for the value itself);
    // nothing for none.
    const char* linked = nullptr;
    // Rows expect a refusal unless they say otherwise, so a new row for the user's own folders
    // must set this to true.
    bool listed = false;
    const char* profile = "C:\\Users\\P";  // the user's own, as the known folder names it
  };
  // For example, the row with "Google" leaves the variable at the user's own folder and makes its
  // Google subfolder a junction into Other User. The rows that put junctions below the user's own
  // folders stand before those that plant real browser folders there, because planted files stay
  // for later rows.
  const Case cases[] = {
      {"LOCALAPPDATA", "C:\\PROGRA~3\\Kiosk", "C:\\ProgramData\\Kiosk"},
      {"APPDATA", "C:\\PROGRA~3\\Kiosk", "C:\\ProgramData\\Kiosk"},
      {"LOCALAPPDATA", "C:\\Users\\Other User\\AppData\\Local",
       "C:\\Users\\Other User\\AppData\\Local"},
      {"LOCALAPPDATA", "C:\\Users\\OTHERU~1\\AppData\\Local",
       "C:\\Users\\Other User\\AppData\\Local"},
      {"APPDATA", "C:\\Users\\OTHERU~1\\AppData\\Roaming",
       "C:\\Users\\Other User\\AppData\\Roaming"},
      {"LOCALAPPDATA", "\\\\localhost\\C$\\Users\\Other\\AppData\\Local",
       "\\\\localhost\\C$\\Users\\Other\\AppData\\Local"},
      {"APPDATA", "\\\\?\\UNC\\localhost\\C$\\Users\\Other\\AppData\\Roaming",
       "\\\\?\\UNC\\localhost\\C$\\Users\\Other\\AppData\\Roaming"},
      {"LOCALAPPDATA", "C:\\Users\\P\\AppData\\Elsewhere", "C:\\Users\\Other\\AppData\\Local", ""},
      {"APPDATA", "C:\\Users\\P\\AppData\\Elsewhere", "C:\\ProgramData\\Kiosk", ""},
      {"LOCALAPPDATA", "D:\\Ann\\AppData\\Local", "D:\\Ann\\AppData\\Local"},
      {"APPDATA", "D:\\Ann\\AppData\\Roaming", "D:\\Ann\\AppData\\Roaming"},
      // The value is the user's own; a folder on the way, or a browser's root the walk meets, is a
      // junction into another profile.
      {"LOCALAPPDATA", kLocal.data(), "C:\\Users\\Other User\\AppData\\Local", "Google"},
      {"LOCALAPPDATA", kLocal.data(), "C:\\Users\\Other User\\AppData\\Local",
       "Vivaldi\\User Data"},
      {"APPDATA", kRoaming.data(), "D:\\Ann\\AppData\\Roaming", "Mozilla"},
      {"APPDATA", kRoaming.data(), "D:\\Ann\\AppData\\Roaming", "Waterfox\\Profiles"},
      // The user's own folders.
      {"LOCALAPPDATA", kLocal.data(), kLocal.data(), nullptr, true},
      {"APPDATA", kRoaming.data(), kRoaming.data(), nullptr, true},
      {"LOCALAPPDATA", "C:\\Users\\P\\AppData\\Elsewhere", kLocal.data(), "", true},
      {"LOCALAPPDATA", "C:\\Users\\JOHNSM~1\\AppData\\Local",
       "C:\\Users\\John Smith\\AppData\\Local", nullptr, true, "C:\\Users\\John Smith"},
      {"APPDATA", "C:\\Users\\JOHNSM~1\\AppData\\Roaming",
       "C:\\Users\\John Smith\\AppData\\Roaming", nullptr, true, "C:\\Users\\John Smith"},
  };
  // All rows share one simulated machine, so each must undo its junction and variables at the end.
  // A failed ASSERT leaves the whole test, and the remaining rows do not run.
  for (const Case& c : cases) {
    // `linked` may be null, and appending a null pointer to a string is undefined, hence the two
    // checks.
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value + (c.linked ? " linked at " : "") +
                 (c.linked ? c.linked : ""));
    known.set(windows::KnownFolder::profile, c.profile);
    const bool chromium = std::string_view(c.variable) == "LOCALAPPDATA";
    // The row's browsers: one the scan knows by name, one only the walk finds.
    const std::string names[2] = {chromium ? "Planted in Chrome" : "Planted in Firefox",
                                  chromium ? "Planted in Vivaldi" : "Planted in Waterfox"};
    // The files are planted at the real location, not through the tested path, so the scan can
    // meet them only by following the short name, share or junction itself.
    if (chromium) {
      machine_->extension(at(c.lands_in, "Google\\Chrome\\User Data\\Default\\Extensions"), "aaaa",
                          "1.0", R"({"name":")" + names[0] + R"(","version":"1.0"})");
      machine_->extension(at(c.lands_in, "Vivaldi\\User Data\\Default\\Extensions"), "aaaa", "1.0",
                          R"({"name":")" + names[1] + R"(","version":"1.0"})");
    } else {
      for (std::string_view family : {"Mozilla\\Firefox", "Waterfox"}) {
        machine_->file(
            at(c.lands_in, std::string(family) + "\\Profiles\\k3j5x0qa.default\\extensions\\zed@x\\"
                                                 "manifest.json"),
            R"({"name":")" + names[family == "Waterfox" ? 1 : 0] + R"("})");
      }
    }
    // An empty `linked` makes the value itself the junction, a non-empty one makes a folder below
    // it the junction, and null gives an empty string that is not used.
    const std::string link =
        c.linked ? (*c.linked ? at(c.value, c.linked) : std::string(c.value)) : std::string();
    if (c.linked) {
      machine_->junction(link, *c.linked ? at(c.lands_in, c.linked) : std::string(c.lands_in));
    }
    ASSERT_TRUE(machine_->env().set(c.variable, c.value));
    // Without this, the cache would answer with the previous row's list and the new value would
    // never be scanned.
    ASSERT_EQ(call("invalidate_extensions_cache").body, "null");
    // Capturing starts after the clearing, so the warnings examined below come from this row's
    // list call.
    log::testing::CaptureOutput capture;
    const InvokeReply reply = call("get_browser_extensions");
    ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
    for (const std::string& name : names) {
      // Comparing the two truth values checks both directions: a refused row must show neither
      // browser, a listed row must show both.
      EXPECT_EQ(reply.body.find(name) != std::string::npos, c.listed) << name << ": " << reply.body;
    }
    // The warning names the place where the path left the user's folders: the junction when it
    // lies below the value, otherwise the value as it was written. For "Google" that is the Google
    // folder under the user's own local folder, not the folder it leads to.
    const std::string warned = std::string("outside the user's folders: ") +
                               (c.linked && *c.linked && !c.listed ? link : c.value);
    EXPECT_EQ(capture.contains(log::Level::warn, warned), !c.listed) << warned;
    if (c.linked) {
      ASSERT_TRUE(files.remove(link));
    }
    // Both variables are restored, whichever one the row changed, so the next row starts with the
    // other browser family at its usual place.
    ASSERT_TRUE(machine_->env().set("LOCALAPPDATA", kLocal));
    ASSERT_TRUE(machine_->env().set("APPDATA", kRoaming));
  }
}

// The same program without an AppContext, a data folder or a pool. Installing the commands must
// still succeed, so what is absent shows only when a command runs.
class ExtensionListWithoutCacheTest : public ::testing::Test {
 protected:
  ExtensionListWithoutCacheTest() : runtime_(options()), table_(runtime_) {
    app_.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  ~ExtensionListWithoutCacheTest() override { runtime_.shutdown(); }
  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 1;
    return options;
  }
  InvokeReply call(std::string name) {
    return pelmor::testing::call_command(table_, app_, std::move(name), "{}");
  }

  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<testing::ExtensionMachine> machine_ =
      std::make_shared<testing::ExtensionMachine>();
};

// Goes through two states in order: first no context at all, then a context that has no cache
// manager.
TEST_F(ExtensionListWithoutCacheTest, NoContextAndNoCacheManagerAnswerAlike) {
  const InvokeReply without_context = call("get_browser_extensions");
  EXPECT_EQ(without_context.status, ReplyStatus::kError);
  EXPECT_NE(without_context.body.find("Cache manager not initialized"), std::string::npos)
      << without_context.body;
  // With no context there is nothing to clear, so clearing succeeds; the same call fails below
  // once a context exists without a manager.
  EXPECT_EQ(call("invalidate_extensions_cache").body, "null");
  // The context is put into the state directly, without install_app_context, and so has no cache
  // manager. The commands pick it up on their next call, with no new installation.
  app_.state().manage(
      std::make_shared<context::AppContext>("h", "u", "e", runtime_, base::system_clock()));
  const InvokeReply without_manager = call("get_browser_extensions");
  // The list command gives the same text in both states, so a caller cannot tell them apart by it.
  EXPECT_EQ(without_manager.body, without_context.body);
  const InvokeReply clearing = call("invalidate_extensions_cache");
  EXPECT_EQ(clearing.status, ReplyStatus::kError);
  EXPECT_NE(clearing.body.find(
                "Failed to resolve cache manager: Unexpected error: Cache manager not initialized"),
            std::string::npos)
      << clearing.body;
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
