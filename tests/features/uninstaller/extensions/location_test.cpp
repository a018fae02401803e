// Resolving a front end's browser and profile ids into the folders a change works in, and the
// backup name of a rewritten preferences file.
#include <gtest/gtest.h>

#include <chrono>

#include "core/base/civil_date.hpp"
#include "extension_machine.hpp"
#include "features/uninstaller/extensions/discovery.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

using testing::at;
using testing::ExtensionMachine;
using testing::kLocal;
using testing::kRoaming;

// Folders are planted on a simulated machine, and an id pair then either resolves to a record of
// paths or fails with an exact text. This helper pulls that text out, insisting on the uninstaller
// domain and an operation error on the way. The location tests share no state, since each builds
// its own machine. The backup tests check the name against a given local time first, then against
// one worked out from a clock and the machine's zone.
std::string failure_text(const base::Result<ExtensionLocation, core::DomainError>& result) {
  EXPECT_FALSE(result);
  // Reading error() on a success would be invalid, so the helper leaves here. The expectation
  // above has already marked the test as failed.
  if (result) return "";
  EXPECT_EQ(result.error().domain(), core::Domain::kUninstaller);
  // get_if gives null when the error holds another alternative, so a wrong kind of error is
  // reported as a failed expectation instead of throwing.
  const auto* operation = std::get_if<core::AppError::Operation>(&result.error().error().value());
  EXPECT_NE(operation, nullptr);
  return operation ? operation->message : "";
}

TEST(ExtensionLocation, KnownBrowsersGiveTheirFamily) {
  ExtensionMachine m;
  const std::string chrome = at(kLocal, "Google\\Chrome\\User Data\\Default");
  const std::string firefox = at(kRoaming, "Mozilla\\Firefox\\Profiles\\a1.default-release");
  m.folder(chrome);  // no extensions folder: it still resolves
  m.folder(firefox);
  auto chromium = resolve_extension_location(m.machine(), "chrome", "Default");
  ASSERT_OK(chromium);
  // Compared as a whole record, so one wrong field fails it. The folder name is "Extensions" for
  // the Chromium family and "extensions" for the Firefox one below.
  EXPECT_EQ(*chromium, (ExtensionLocation{.profile_path = chrome,
                                          .extensions_path = at(chrome, "Extensions"),
                                          .browser_name = "Google Chrome",
                                          .is_firefox_based = false}));
  auto mozilla = resolve_extension_location(m.machine(), "firefox", "a1.default-release");
  ASSERT_OK(mozilla);
  EXPECT_TRUE(mozilla->is_firefox_based);
  EXPECT_EQ(mozilla->extensions_path, at(firefox, "extensions"));
  EXPECT_EQ(mozilla->browser_name, "Mozilla Firefox");
}

// Neither id is a fixed one. Both are the lower-case form of the planted folder's name, while the
// display name keeps the folder's own spelling, as "Vivaldi" shows.
TEST(ExtensionLocation, OtherIdsAreLookedForAmongDetectedBrowsers) {
  ExtensionMachine m;
  m.folder(at(kLocal, "Vivaldi\\User Data\\Default\\Extensions"));
  m.folder(at(kRoaming, "Waterfox\\Profiles\\w.default\\extensions"));
  auto vivaldi = resolve_extension_location(m.machine(), "vivaldi", "Default");
  ASSERT_OK(vivaldi);
  EXPECT_EQ(vivaldi->browser_name, "Vivaldi");
  EXPECT_FALSE(vivaldi->is_firefox_based);
  EXPECT_EQ(vivaldi->extensions_path, at(kLocal, "Vivaldi\\User Data\\Default\\Extensions"));
  auto waterfox = resolve_extension_location(m.machine(), "waterfox", "w.default");
  ASSERT_OK(waterfox);
  EXPECT_TRUE(waterfox->is_firefox_based);
  EXPECT_EQ(waterfox->extensions_path, at(kRoaming, "Waterfox\\Profiles\\w.default\\extensions"));
}

TEST(ExtensionLocation, FailuresCarryTheDiscoveryTexts) {
  ExtensionMachine m;
  m.folder(at(kLocal, "Vivaldi\\User Data\\Default\\Extensions"));
  const std::string root = at(kLocal, "Google\\Chrome\\User Data");
  m.folder(root);
  // Ids are compared with their case: "Chrome" is not the known "chrome", so it is looked for
  // among the detected browsers and fails with their text.
  EXPECT_EQ(failure_text(resolve_extension_location(m.machine(), "Chrome", "Default")),
            "Detected browser 'Chrome' not found");
  EXPECT_EQ(failure_text(resolve_extension_location(m.machine(), "chrome", "")),
            "profile_id cannot be empty");
  EXPECT_EQ(failure_text(resolve_extension_location(m.machine(), "chrome", "a/b")),
            "profile_id must be a single path segment");
  // Three dots contain no separator, yet they are refused like "a/b". The check holds for a
  // detected browser as well as for a known one.
  EXPECT_EQ(failure_text(resolve_extension_location(m.machine(), "vivaldi", "...")),
            "profile_id must be a single path segment");
  // The user data folder exists but has no "Default" below it, so the id passes the segment check
  // and the failure names the joined path.
  EXPECT_EQ(failure_text(resolve_extension_location(m.machine(), "chrome", "Default")),
            "Profile directory 'Default' not found at " + at(root, "Default"));
  // Setting nullopt removes the variable. This comes last because the cases above rely on the
  // local folder being found.
  ASSERT_TRUE(m.env().set("LOCALAPPDATA", std::nullopt));
  EXPECT_EQ(failure_text(resolve_extension_location(m.machine(), "edge", "Default")),
            "Could not determine profiles path for Microsoft Edge");
}

TEST(PreferencesBackup, IsNamedByTheLocalSecond) {
  // One-digit values show the zero padding: month 3, day 2 and 9:05:07 become 20260302-090507.
  const LocalTime morning{.year = 2026, .month = 3, .day = 2, .hour = 9, .minute = 5, .second = 7};
  EXPECT_EQ(preferences_backup_path("C:\\P\\Default\\Preferences", morning),
            "C:\\P\\Default\\Preferences.backup-20260302-090507");
  EXPECT_EQ(preferences_backup_path("C:\\P\\Default\\Secure Preferences", morning),
            "C:\\P\\Default\\Secure Preferences.backup-20260302-090507");
  // The stamp takes the place of the extension, so ".json" is gone from the backup's name.
  EXPECT_EQ(preferences_backup_path("C:\\P\\prefs.json", morning),
            "C:\\P\\prefs.backup-20260302-090507");
  // A leading dot starts no extension, so the whole name is kept in front of the stamp.
  EXPECT_EQ(preferences_backup_path("C:\\P\\.hidden", morning),
            "C:\\P\\.hidden.backup-20260302-090507");
}

TEST(PreferencesBackup, UsesTheMachinesTimeZone) {
  ExtensionMachine m;
  // The state is copied, changed and set back, so the rest of the simulated system information
  // stays as it was.
  windows::sim::SimSystemInfo::State state = m.sim.system_info().state();
  windows::sim::TimeZoneSeed zone;
  // Windows defines the bias in minutes as UTC minus local time, so a zone east of Greenwich has a
  // negative one.
  zone.bias = -60;  // UTC+1, no daylight saving
  state.time_zone = zone;
  m.sim.system_info().set(state);
  // 2026-03-02 08:05:07 UTC is 09:05:07 local.
  const std::int64_t seconds = base::days_from_civil(2026, 3, 2) * 86400 + 8 * 3600 + 5 * 60 + 7;
  const base::ManualClock clock{base::WallTime(std::chrono::seconds(seconds)), base::MonoTime()};
  // 08:05:07 UTC less a bias of -60 minutes is 09:05:07, which gives the same stamp as the fixed
  // time in the test above.
  EXPECT_EQ(preferences_backup_path(m.machine(), clock, "C:\\P\\Preferences"),
            "C:\\P\\Preferences.backup-20260302-090507");
  // Before the epoch the day still starts at midnight.
  const LocalTime early = local_time(m.machine(), base::WallTime(std::chrono::seconds(-3600 * 2)));
  // Two hours before the epoch is 22:00 UTC on 31 December 1969, and the zone moves it to 23:00.
  // Division that rounds toward zero would give 1 January 1970 with an hour of -1.
  EXPECT_EQ(early.year, 1969);
  EXPECT_EQ(early.day, 31u);
  EXPECT_EQ(early.hour, 23u);
}

}  // namespace
}  // namespace pelmor::uninstaller::extensions
