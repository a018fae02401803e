// The locale commands and the restore through the program's command table, over a real data
// folder: the settings store file and the optimizer's cache file.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/install.hpp"
#include "commands/ipc_commands.hpp"
#include "context/context.hpp"
#include "core/i18n/current_locale.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "features/translations/translations.hpp"
#include "support/dispatch_call.hpp"
#include "support/store_folder.hpp"

namespace pelmor::translations {
namespace {

using commands::InvokeReply;
using commands::ReplyStatus;
using log::Level;
using log::testing::CaptureOutput;

// Runs the locale commands and the startup restore inside the test process and compares the three
// places where a locale shows: the settings file, the process-wide current locale, and the reply
// or log line. The fixture installs the app context over a temporary folder and then fills the
// command table from it; call() dispatches by name, while restore() calls the restore function
// directly. Seeding has to come before the first restore or command, because the store reads its
// file at its first use. The current locale outlives a test, so tests set it to an unrelated code
// first to prove a change, and the destructor puts "en" back.
constexpr std::string_view kSettings = "config/app/user_settings.dat";
constexpr std::string_view kOptimizerCache = "cache/optimizer/optimizations.cache.bin";

// The events' lines, for a failure message.
std::string lines_of(const std::vector<log::testing::CapturedEvent>& events) {
  // Joins the lines with a newline after each, so a wrong warning count prints the warnings
  // themselves and not just two numbers.
  std::string text;
  for (const auto& event : events) text += event.line + "\n";
  return text;
}

class TranslationsTest : public ::testing::Test {
 protected:
  // Both installers answer a list of failures, so an empty list means success. EXPECT is used
  // because googletest's ASSERT macros return from the function, which a constructor does not
  // allow. The context goes into app_ first, since install_program is then handed that same app_.
  TranslationsTest() {
    EXPECT_TRUE(context::install_app_context(app_, runtime_, folder_.data.path()).empty());
    EXPECT_TRUE(app::install_program(table_, app_).empty());
  }
  // The runtime is shut down here, while the table, the handle and the folder still exist; members
  // are destroyed only after this body. Resetting the locale keeps one test's choice from leaking
  // into the next test of the same process.
  ~TranslationsTest() override {
    runtime_.shutdown();
    i18n::set_current_locale("en");
  }

  InvokeReply call(std::string name, std::string_view arguments = "{}") {
    return pelmor::testing::call_command(table_, app_, std::move(name), arguments);
  }
  // The settings file before the store's first use, with another key that must stay.
  void seed(std::string_view locale_json) {
    // The argument is spliced in as raw JSON, so a string must bring its own quotes:
    // seed(R"("de")") writes {"monitoring": {"x": 1}, "locale": "de"}, and a bare 42 would write a
    // number.
    folder_.write(kSettings, R"({"monitoring": {"x": 1}, "locale": )" + std::string(locale_json) +
                                 "}");
  }
  json::Value settings() const { return folder_.stored(kSettings); }
  void restore() { restore_persisted_locale(app_); }

  // Order matters: members are built top down and destroyed bottom up, so the folder is there
  // before anything opens files in it and goes last, and table_ can take runtime_ while it is
  // being constructed.
  pelmor::testing::StoreFolder folder_;
  runtime::Runtime runtime_;
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
};

TEST_F(TranslationsTest, TheThreeCommandsMatchTheirCatalogueRows) {
  EXPECT_EQ(commands::check_registrations(table_).differences, std::vector<std::string>{});
  // The difference list speaks for the table as a whole; looking the three names up as well makes
  // a failure say which command is absent.
  for (const char* name : {"get_locale_cmd", "set_locale_cmd", "get_persisted_locale_cmd"}) {
    EXPECT_NE(table_.registered(name), nullptr) << name;
  }
}

TEST_F(TranslationsTest, AFreshFolderRestoresEnglishAndSavesNothing) {
  // Starting from "de" means the "en" expected below can only come from the restore, not from the
  // process default.
  i18n::set_current_locale("de");
  CaptureOutput capture;
  restore();
  EXPECT_EQ(i18n::current_locale(), "en");
  const auto restored = capture.find(Level::info, "Restored locale from settings store");
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0].target, "pelmor::core::i18n");
  EXPECT_EQ(restored[0].field_text("locale"), "en");
  EXPECT_EQ(call("get_persisted_locale_cmd").body, "null");
  EXPECT_EQ(call("get_locale_cmd").body, R"("en")");
  EXPECT_EQ(settings(), nullptr) << "nothing is written for a missing entry";
}

// What the readers make of every kind of entry, through the restore and the three commands.
TEST_F(TranslationsTest, EveryKindOfStoredEntry) {
  struct Case {
    std::string_view stored;  // JSON of the entry
    std::string_view in_force;
    bool kept;                // whether the entry stays in the file
    std::string_view warning;
  };
  // Three groups. A supported code is kept; a string that is not exactly a supported code is
  // cleared, as matching ignores neither case nor region ("DE" and "de-DE" fall to "en" though
  // "de" is supported); a value that is not a string is cleared as undecodable. An explicit null
  // belongs to the last group and is not treated like a missing entry, which gives no warning.
  const Case cases[] = {
      {R"("de")", "de", true, ""},
      {R"("zh-CN")", "zh-CN", true, ""},
      {R"("DE")", "en", false, "Unsupported locale found in settings store; clearing persisted value"},
      {R"("pt")", "en", false, "Unsupported locale found in settings store; clearing persisted value"},
      {R"("de-DE")", "en", false, "Unsupported locale found in settings store; clearing persisted value"},
      {R"("")", "en", false, "Unsupported locale found in settings store; clearing persisted value"},
      {"42", "en", false, "Failed to decode locale value; clearing corrupted data"},
      {"true", "en", false, "Failed to decode locale value; clearing corrupted data"},
      {"null", "en", false, "Failed to decode locale value; clearing corrupted data"},
      {R"({"code": "de"})", "en", false, "Failed to decode locale value; clearing corrupted data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored));
    // Each row gets its own folder, runtime, table and handle, so a store already opened for one
    // row cannot answer for the next. The file is written after the installs but before the
    // restore, the first reader.
    pelmor::testing::StoreFolder folder;
    runtime::Runtime runtime;
    commands::CommandTable table(runtime);
    commands::AppHandle app;
    ASSERT_TRUE(context::install_app_context(app, runtime, folder.data.path()).empty());
    ASSERT_TRUE(app::install_program(table, app).empty());
    folder.write(kSettings, R"({"monitoring": {"x": 1}, "locale": )" + std::string(c.stored) + "}");
    CaptureOutput capture;
    restore_persisted_locale(app);
    EXPECT_EQ(i18n::current_locale(), c.in_force);
    const auto warnings = capture.events(Level::warn);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u) << lines_of(warnings);
      EXPECT_EQ(warnings[0].message, c.warning);
      // A leading quote marks the string rows, whose warning carries the rejected text; the others
      // name just the key. The substr drops both quotes: "pt" is four characters with them, so
      // substr(1, 2) leaves pt.
      if (c.stored.starts_with('"')) {
        EXPECT_EQ(warnings[0].field_text("locale"), std::string(c.stored.substr(1, c.stored.size() - 2)));
      } else {
        EXPECT_EQ(warnings[0].field_text("key"), "locale");
      }
    }
    // The unrelated "monitoring" key must survive in all rows; the locale is added back only where
    // the entry is kept, so clearing must remove one key and not the file.
    json::Value expected = {{"monitoring", {{"x", 1}}}};
    if (c.kept) expected["locale"] = std::string(c.in_force);
    EXPECT_EQ(folder.stored(kSettings), expected);
    const std::string answer = c.kept ? "\"" + std::string(c.in_force) + "\"" : "null";
    EXPECT_EQ(pelmor::testing::call_command(table, app, "get_persisted_locale_cmd", "{}").body,
              answer);
    // Changed behind the store's back. The command must go back to the saved choice, or to "en"
    // where the entry was cleared, and not report "ja".
    i18n::set_current_locale("ja");
    EXPECT_EQ(pelmor::testing::call_command(table, app, "get_locale_cmd", "{}").body,
              "\"" + std::string(c.in_force) + "\"");
    EXPECT_EQ(i18n::current_locale(), c.in_force) << "get_locale_cmd puts the saved choice in force";
    // No fixture destructor covers these locals, so the round stops its runtime itself before they
    // go out of scope.
    runtime.shutdown();
  }
}

TEST_F(TranslationsTest, SetLocaleSavesAppliesAndDropsTheOptimizerList) {
  // The extra "other" key shows that a locale change takes the "optimizations" entry out and
  // leaves the rest of the cache file.
  folder_.write(kOptimizerCache, R"({"optimizations": {"expires_at": 99999999999, "value": []},
                                     "other": 1})");
  seed(R"("de")");
  EXPECT_EQ(call("set_locale_cmd", R"({"locale": "fr"})").body, "null");
  EXPECT_EQ(settings(), (json::Value{{"monitoring", {{"x", 1}}}, {"locale", "fr"}}));
  EXPECT_EQ(i18n::current_locale(), "fr");
  EXPECT_EQ(i18n::selected_locale(), "fr");
  EXPECT_EQ(folder_.stored(kOptimizerCache), (json::Value{{"other", 1}}));
  EXPECT_EQ(call("get_locale_cmd").body, R"("fr")");
  EXPECT_EQ(call("get_persisted_locale_cmd").body, R"("fr")");
  // An unsupported code saves and applies "en".
  for (const char* code : {"xx", "FR", "fr-CA", ""}) {
    // Set again in each round, so that the "en" below is a change made by the command and not a
    // leftover of the round before.
    i18n::set_current_locale("ja");
    EXPECT_EQ(call("set_locale_cmd", std::string(R"({"locale": ")") + code + R"("})").body, "null");
    EXPECT_EQ(settings()["locale"], "en") << code;
    EXPECT_EQ(i18n::current_locale(), "en") << code;
  }
  EXPECT_EQ(call("set_locale_cmd", R"({"locale": "pt-BR"})").body, "null");
  EXPECT_EQ(settings()["locale"], "pt-BR");
}

TEST_F(TranslationsTest, ALocaleThatDoesNotDecodeChangesNothing) {
  folder_.write(kOptimizerCache, R"({"optimizations": {"expires_at": 99999999999, "value": []}})");
  seed(R"("de")");
  // Puts "de" in force, so the checks in the loop compare against a value that a silent fall back
  // to "en" would break.
  restore();
  struct Case {
    std::string_view arguments;
    std::string_view refusal;
  };
  // A missing key or a value that is not a string is refused. An unsupported string is not: "xx"
  // answers null and saves "en". The last two texts end at the colon because the decoder's own
  // words after it are not fixed here.
  const Case cases[] = {
      {"{}", R"("command set_locale_cmd missing required key locale")"},
      {R"({"locale": 5})", "invalid args `locale` for command `set_locale_cmd`: "},
      {R"({"locale": null})", "invalid args `locale` for command `set_locale_cmd`: "},
  };
  for (const Case& c : cases) {
    const InvokeReply reply = call("set_locale_cmd", c.arguments);
    EXPECT_EQ(reply.status, ReplyStatus::kRefused) << c.arguments;
    EXPECT_NE(reply.body.find(c.refusal), std::string::npos) << reply.body;
    EXPECT_EQ(i18n::current_locale(), "de");
    EXPECT_EQ(settings()["locale"], "de");
    EXPECT_TRUE(folder_.stored(kOptimizerCache).contains("optimizations"));
  }
}

TEST_F(TranslationsTest, AFailedSaveIsLoggedTheLocaleAppliedAndTheStoredOneComesBack) {
  seed(R"("de")");
  restore();
  // Blocked after the restore has opened the store, so the open has succeeded and the save is what
  // fails.
  folder_.block_saves(kSettings);
  folder_.write(kOptimizerCache, R"({"optimizations": {"expires_at": 99999999999, "value": []}})");
  CaptureOutput capture;  // the data files' own warnings aside, the command's
  EXPECT_EQ(call("set_locale_cmd", R"({"locale": "ja"})").body, "null");
  // Searching by the target's prefix picks out the command's own warning.
  const auto warnings = capture.find(Level::warn, "pelmor::core::i18n:");
  ASSERT_EQ(warnings.size(), 1u) << lines_of(warnings);
  EXPECT_EQ(warnings[0].message, "Failed to persist locale to settings store");
  EXPECT_EQ(warnings[0].field_text("locale"), "ja");
  EXPECT_TRUE(warnings[0].field_text("error")->starts_with(
      "Application error: Operation failed: Failed to persist store value for key 'locale': "))
      << *warnings[0].field_text("error");
  EXPECT_EQ(i18n::current_locale(), "ja");
  // The cached list goes although the save failed, because the locale in force did change.
  EXPECT_FALSE(folder_.stored(kOptimizerCache).contains("optimizations"));
  // The store took the unsaved value back: the next read puts the stored choice in force again.
  EXPECT_EQ(call("get_locale_cmd").body, R"("de")");
  EXPECT_EQ(i18n::current_locale(), "de");
  folder_.unblock_saves(kSettings);
  EXPECT_EQ(settings()["locale"], "de");
}

TEST_F(TranslationsTest, AStoreThatOpensOnlyLaterIsReadThen) {
  seed(R"("de")");
  folder_.block_saves(kSettings);  // a folder where the file should be: the open fails
  // Neither the stored "de" nor the default, so the "en" after the failed restore shows that the
  // restore sets it itself.
  i18n::set_current_locale("fr");
  CaptureOutput capture;
  restore();
  const auto failed = capture.find(Level::warn, "Failed to restore locale from settings store");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].field_text("error")->starts_with(
      "Application error: Operation failed: Failed to access settings store: "));
  EXPECT_EQ(i18n::current_locale(), "en");

  // While it cannot be opened: null and the code in force, one warning each.
  capture.clear();
  // Unlike the restore, the two reading commands leave the code in force alone when the store
  // cannot be opened, so "sv" must survive both calls.
  i18n::set_current_locale("sv");
  EXPECT_EQ(call("get_persisted_locale_cmd").body, "null");
  EXPECT_EQ(call("get_locale_cmd").body, R"("sv")");
  const auto warnings = capture.find(Level::warn, "pelmor::core::i18n:");
  ASSERT_EQ(warnings.size(), 2u) << lines_of(warnings);
  EXPECT_EQ(warnings[0].message, "Failed to read persisted locale from settings store");
  EXPECT_EQ(warnings[1].message, "Failed to read locale from settings store");
  EXPECT_EQ(i18n::current_locale(), "sv");

  // The failed open is not remembered: the same app reads the file as soon as it can be opened.
  // "en" is set first to tell the two commands apart, as one just reports "de" and the other also
  // applies it.
  folder_.unblock_saves(kSettings);
  i18n::set_current_locale("en");
  EXPECT_EQ(call("get_persisted_locale_cmd").body, R"("de")");
  EXPECT_EQ(i18n::current_locale(), "en") << "the persisted read changes nothing";
  EXPECT_EQ(call("get_locale_cmd").body, R"("de")");
  EXPECT_EQ(i18n::current_locale(), "de");
}

// Nothing is seeded and the store never opens, so this covers a save without any store, where the
// test above covers a save that fails on an open one.
TEST_F(TranslationsTest, SetLocaleWithoutAStoreStillApplies) {
  folder_.block_saves(kSettings);
  CaptureOutput capture;
  EXPECT_EQ(call("set_locale_cmd", R"({"locale": "th"})").body, "null");
  EXPECT_EQ(capture.find(Level::warn, "Failed to persist locale to settings store").size(), 1u);
  EXPECT_EQ(i18n::current_locale(), "th");
}

}  // namespace
}  // namespace pelmor::translations
