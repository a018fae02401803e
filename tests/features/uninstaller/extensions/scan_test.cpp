// The extension scan and the three list commands through the program's command table, over a
// simulated machine with browser trees and a real data folder: order and drop rules, sorting,
// the cache tiers, the durable snapshot, paging and clearing.
#include "features/uninstaller/extensions/mod.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/install.hpp"
#include "context/context.hpp"
#include "core/cache/cache.hpp"
#include "core/cache/cache_catalogue.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "extension_machine.hpp"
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

const std::string kChromeData = at(kLocal, "Google\\Chrome\\User Data");
const std::string kFirefoxProfiles = at(kRoaming, "Mozilla\\Firefox\\Profiles");

TEST(DisplayNames, OrderByFullLowerCaseThenBytes) {
  std::vector<Browser> browsers;
  for (std::string name : {"opera", "Google Chrome", "Brave Browser", "work", "Work",
                           "\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9", "Adblock Plus", "adblock",
                           "\xC3\x9F" "a", "ss"}) {
    browsers.push_back(Browser{"", name, {}, ""});
  }
  sort_browser_list(browsers);
  std::vector<std::string> names;
  for (const Browser& b : browsers) names.push_back(b.name);
  // "ß" lower-cases to itself and sorts by its bytes; "É" lower-cases to "é", so the two
  // spellings of "été" are equal in lower case and then ordered by their own bytes.
  const std::vector<std::string> expected = {
      "adblock", "Adblock Plus", "Brave Browser", "Google Chrome", "opera", "ss",
      "Work",    "work",         "\xC3\x9F" "a", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(compare_display_names("Work", "work"), std::strong_ordering::less);
  EXPECT_EQ(compare_display_names("same", "same"), std::strong_ordering::equal);
}

class ExtensionListTest : public ::testing::Test {
 protected:
  ExtensionListTest() : runtime_(options()), table_(runtime_) {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, data_.path()).empty());
    app_.state().manage(std::shared_ptr<windows::Machine>(machine_, &machine_->machine()));
    app_.state().manage(std::make_shared<runtime::ParallelPool>(1));
    for (const std::string& failure : app::install_program(table_, app_)) ADD_FAILURE() << failure;
  }
  ~ExtensionListTest() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }
  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  std::filesystem::path snapshot() const {
    return data_.path() / "state" / "uninstaller" / "browser_extensions.json";
  }
  void chrome_extension(std::string_view profile, std::string_view id, std::string_view name) {
    machine_->extension(at(at(kChromeData, profile), "Extensions"), id, "1.0",
                        R"({"name":")" + std::string(name) + R"(","version":"1.0"})");
  }
  void chrome_tree() {
    machine_->file(at(kChromeData, "Local State"),
                   R"({"profile":{"info_cache":{"Default":{"name":"Work"},)"
                   R"("Profile 3":{"name":"Personal"}}}})");
    for (std::string_view profile : {"Default", "Profile 3", "System Profile", "Crashpad", ".hidden"}) {
      chrome_extension(profile, "aaaa", std::string("Ext of ") + std::string(profile));
    }
    machine_->folder(at(kChromeData, "Profile 9\\Extensions"));
    machine_->folder(at(kChromeData, "Profile 8"));
  }
  void firefox_tree() {
    const std::string addons = at(kFirefoxProfiles, "k3j5x0qa.default-release\\extensions");
    machine_->file(at(addons, "zed@x.xpi"),
                   pelmor::testing::write_zip({{.name = "manifest.json",
                                                .data = R"({"name":"Zed","version":"3"})",
                                                .method = 93}}));
    machine_->file(at(addons, "alpha@x\\manifest.json"), R"({"name":"alpha"})");
  }
  std::size_t count(const std::string& body, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = body.find(piece); at != std::string::npos; at = body.find(piece, at + 1)) ++n;
    return n;
  }

  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::CommandTable table_;
  commands::AppHandle app_;
  std::shared_ptr<testing::ExtensionMachine> machine_ = std::make_shared<testing::ExtensionMachine>();
};

TEST_F(ExtensionListTest, ScanKeepsNamedProfilesInOrderAndDropsTheRest) {
  chrome_tree();
  firefox_tree();
  const InvokeReply reply = call("get_browser_extensions");
  ASSERT_EQ(reply.status, ReplyStatus::kOk) << reply.body;
  const std::string& body = reply.body;
  EXPECT_EQ(count(body, R"("id":"chrome")"), 1u) << body;
  EXPECT_LT(body.find(R"("name":"Google Chrome")"), body.find(R"("name":"Mozilla Firefox")"));
  EXPECT_LT(body.find(R"("id":"Profile 3","name":"Personal")"), body.find(R"("id":"Default","name":"Work")"))
      << body;
  for (std::string_view dropped : {"System Profile", "Crashpad", ".hidden", "Profile 9", "Profile 8"}) {
    EXPECT_EQ(body.find("\"id\":\"" + std::string(dropped) + "\""), std::string::npos) << dropped;
  }
  EXPECT_NE(body.find(R"("id":"k3j5x0qa.default-release","name":"default release")"),
            std::string::npos);
  EXPECT_LT(body.find(R"("name":"alpha")"), body.find(R"("name":"Zed")"));
  EXPECT_NE(body.find(R"("icon":"ri:firefox-line")"), std::string::npos);
}

TEST_F(ExtensionListTest, AnswersFromTheCacheUntilCleared) {
  chrome_tree();
  const InvokeReply first = call("get_browser_extensions");
  ASSERT_EQ(first.status, ReplyStatus::kOk) << first.body;
  ASSERT_TRUE(std::filesystem::exists(snapshot()));
  chrome_extension("Default", "bbbb", "Newer");
  // Memory answers, and the snapshot is written again.
  std::filesystem::remove(snapshot());
  EXPECT_EQ(call("get_browser_extensions").body, first.body);
  EXPECT_TRUE(std::filesystem::exists(snapshot()));
  EXPECT_EQ(call("invalidate_extensions_cache").body, "null");
  EXPECT_FALSE(std::filesystem::exists(snapshot()));
  EXPECT_EQ(call("invalidate_extensions_cache").body, "null");
  const InvokeReply fresh = call("get_browser_extensions");
  EXPECT_NE(fresh.body.find(R"("name":"Newer")"), std::string::npos) << fresh.body;
}

TEST_F(ExtensionListTest, DiskEntryAnswersAfterMemoryIsGone) {
  chrome_tree();
  const InvokeReply first = call("get_browser_extensions");
  ASSERT_EQ(first.status, ReplyStatus::kOk);
  auto context = app_.state().get<context::AppContext>();
  auto manager = context->cache_manager();
  ASSERT_TRUE(manager);
  auto cache = runtime::block_on(runtime_, (*manager)->get_or_create_cache<BrowserExtensionsResponse>(
                                               core::caches::kBrowserExtensions.spec(context->cache_lifetimes())));
  ASSERT_TRUE(cache);
  (*cache)->clear_memory();
  chrome_extension("Default", "cccc", "Unseen");
  EXPECT_EQ(call("get_browser_extensions").body, first.body);
}

TEST_F(ExtensionListTest, AClearingDuringAListKeepsNoSnapshot) {
  chrome_tree();
  auto context = app_.state().get<context::AppContext>();
  auto manager = context->cache_manager();
  ASSERT_TRUE(manager);
  auto cache = runtime::block_on(runtime_, (*manager)->get_or_create_cache<BrowserExtensionsResponse>(
                                               core::caches::kBrowserExtensions.spec(context->cache_lifetimes())));
  ASSERT_TRUE(cache);
  std::shared_ptr<core::SnapshotCache<BrowserExtensionsResponse>> shared = *cache;
  // The clearing lands after the list has begun, before its scan.
  core::SnapshotCache<BrowserExtensionsResponse>* raw = shared.get();
  shared->set_before_lead_hook([raw]() -> asio::awaitable<void> {
    raw->clear_memory();
    co_return;
  });
  const InvokeReply listed = call("get_browser_extensions");
  ASSERT_EQ(listed.status, ReplyStatus::kOk) << listed.body;
  EXPECT_NE(listed.body.find("Ext of Default"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(snapshot()));
}

TEST_F(ExtensionListTest, PagesOverBrowsers) {
  chrome_tree();
  firefox_tree();
  const InvokeReply defaults = call("get_browser_extensions_paginated");
  ASSERT_EQ(defaults.status, ReplyStatus::kOk) << defaults.body;
  EXPECT_NE(defaults.body.find(R"("pagination":{"page":1,"pageSize":5,"totalEntries":2,"totalPages":1})"),
            std::string::npos)
      << defaults.body;
  const InvokeReply zero = call("get_browser_extensions_paginated", R"({"page":0,"pageSize":0})");
  EXPECT_NE(zero.body.find(R"("pagination":{"page":1,"pageSize":1,"totalEntries":2,"totalPages":2})"),
            std::string::npos)
      << zero.body;
  EXPECT_NE(zero.body.find("Google Chrome"), std::string::npos);
  EXPECT_EQ(zero.body.find("Mozilla Firefox"), std::string::npos);
  const InvokeReply second = call("get_browser_extensions_paginated", R"({"page":2,"pageSize":1})");
  EXPECT_NE(second.body.find("Mozilla Firefox"), std::string::npos) << second.body;
  const InvokeReply past_end = call("get_browser_extensions_paginated",
                               R"({"page":4294967295,"pageSize":4294967295})");
  EXPECT_NE(past_end.body.find(R"("entries":[])"), std::string::npos) << past_end.body;
  EXPECT_NE(past_end.body.find(R"("page":4294967295)"), std::string::npos) << past_end.body;
  EXPECT_NE(call("get_browser_extensions_paginated", R"({"page":null,"pageSize":null})")
                .body.find(R"("pageSize":5)"),
            std::string::npos);
  for (std::string_view bad : {R"({"pageSize":-1})", R"({"pageSize":1.5})", R"({"page":"2"})"}) {
    EXPECT_EQ(call("get_browser_extensions_paginated", bad).status, ReplyStatus::kRefused) << bad;
  }
}

TEST_F(ExtensionListTest, AMachineWithoutBrowsersListsNothing) {
  EXPECT_EQ(call("get_browser_extensions").body, R"({"browsers":[]})");
  EXPECT_TRUE(std::filesystem::exists(snapshot()));
  EXPECT_NE(call("get_browser_extensions_paginated").body.find(R"("totalPages":1)"), std::string::npos);
}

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
  std::shared_ptr<testing::ExtensionMachine> machine_ = std::make_shared<testing::ExtensionMachine>();
};

TEST_F(ExtensionListWithoutCacheTest, NoContextAndNoCacheManagerAnswerAlike) {
  const InvokeReply without_context = call("get_browser_extensions");
  EXPECT_EQ(without_context.status, ReplyStatus::kError);
  EXPECT_NE(without_context.body.find("Cache manager not initialized"), std::string::npos)
      << without_context.body;
  EXPECT_EQ(call("invalidate_extensions_cache").body, "null");
  app_.state().manage(std::make_shared<context::AppContext>("h", "u", "e", runtime_, base::system_clock()));
  const InvokeReply without_manager = call("get_browser_extensions");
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
