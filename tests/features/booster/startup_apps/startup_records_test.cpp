// The startup records' wire forms, their readers' refusals, the identity and display names.
#include <gtest/gtest.h>

#include "features/booster/startup_apps/types.hpp"

namespace pelmor::booster {
namespace {

// Rating, icon, manufacturer and install date are left unset on purpose: the written text then
// shows their defaults, a rating of 3 and three empty strings.
StartupApp sample_app() {
  StartupApp app;
  app.id.value = StartupEntryId::Registry{
      StartupScope::kUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool"};
  app.kind.value = StartupEntryKind::Registry{StartupScope::kUser, StartupRegistryLocation::kRun};
  app.name = "tool";
  app.version = "1.2";
  app.enabled = true;
  app.command = "C:\\Tools\\tool.exe";
  app.executable_path = "C:\\Tools\\tool.exe";
  app.registry_name = "Tool";
  app.registry_location = "user";
  return app;
}

// Comparing whole texts pins the names, the order and the presence of fields at once, so a
// renamed, moved or dropped field fails here.
TEST(StartupRecordsTest, AnEntryIsWrittenWithEveryFieldInOrder) {
  EXPECT_EQ(
      *json::to_text(sample_app()),
      R"({"id":{"Registry":{"scope":"User","path":"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run","value_name":"Tool"}},)"
      R"("kind":{"Registry":{"scope":"User","location":"Run"}},"name":"tool","version":"1.2","rating":3,)"
      R"("enabled":true,"icon":"","manufacturer":"","install_date":"","executable_path":"C:\\Tools\\tool.exe",)"
      R"("command":"C:\\Tools\\tool.exe","registry_name":"Tool","registry_location":"user"})");
  // The first number is the total and the second the enabled count. The summary's names are in
  // camel case, unlike the entry's, which use underscores.
  StartupAppsSummary summary{4, 3};
  EXPECT_EQ(*json::to_text(summary), R"({"totalApps":4,"enabledApps":3})");
}

// The outer `message` is an object even when the error has a single text, so a reader finds the
// text at message.message.
TEST(StartupRecordsTest, ErrorsNestTheirFieldsUnderMessage) {
  EXPECT_EQ(*json::to_text(StartupAppsError::cache("AppContext not available")),
            R"({"kind":"Cache","message":{"message":"AppContext not available"}})");
  EXPECT_EQ(
      *json::to_text(StartupAppsError::windows_api("SetFileAttributesW", "denied")),
      R"({"kind":"WindowsApi","message":{"context":"SetFileAttributesW","message":"denied"}})");
  // An unavailable feature keeps its code and required flags through the conversion, while its
  // display text is the bare message.
  const StartupAppsError refused = StartupAppsError::from_app_error(
      core::AppError::feature_unavailable("off", "feature_unavailable", {"booster_startup_apps"}));
  EXPECT_EQ(
      *json::to_text(refused),
      R"({"kind":"FeatureUnavailable","message":{"message":"off","code":"feature_unavailable","required_flags":["booster_startup_apps"]}})");
  EXPECT_EQ(refused.display(), "off");
  // An I/O error, in contrast, gains a prefix in its display text.
  EXPECT_EQ(StartupAppsError::from_app_error(core::AppError::io("disk")).display(),
            "IO error: disk");
  EXPECT_EQ(StartupAppsError::windows_api("ctx", "msg").display(), "Windows error in ctx: msg");
  EXPECT_EQ(StartupAppsError::registry("x").debug(), R"(Registry { message: "x" })");
}

TEST(StartupRecordsTest, ReadersRefuseWhatIsNotTheRecord) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty when accepted
  };
  // The variants are matched with regard to case, so `user` is refused where `User` is accepted. A
  // variant without data may also be written as an object holding null, as in {"Machine":null}.
  // Two variants in one object are refused.
  const Case cases[] = {
      {R"("Registry")", "struct variant"},
      {R"({"Registry":{"scope":"user","path":"p","value_name":"v"}})", "unknown variant `user`"},
      {R"({"Registry":{"scope":{"Machine":null},"path":"p","value_name":"v"}})", ""},
      {R"({"StartupFolder":{"scope":"User","location":"Disabled","file_name":"a.lnk"}})", ""},
      {R"({"StartupFolder":{"scope":"User","location":"Disabled","file_name":"a.lnk"},"Registry":{}})",
       "x"},
  };
  for (const Case& c : cases) {
    auto read = json::from_text<StartupEntryId>(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << (read ? "" : read.error().message);
    } else {
      ASSERT_FALSE(read) << c.text;
      // The text "x" marks a case that must be refused but whose message is not checked.
      if (c.error != "x") {
        EXPECT_NE(read.error().message.find(c.error), std::string::npos) << read.error().message;
      }
    }
  }
  // Starts from a complete record, so the one erased field is the only possible reason for the
  // refusal.
  json::Value app = *json::to_value(sample_app());
  app.erase("registry_location");
  auto missing = json::from_value<StartupApp>(app);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("missing field `registry_location`"), std::string::npos);
  app = *json::to_value(sample_app());
  // This is one more than 2147483647, the largest signed 32-bit value, so it does not fit. The -1
  // below is accepted, which shows that the reader checks the width of the number and not a range
  // of sensible ratings.
  app["rating"] = 2147483648LL;
  EXPECT_FALSE(json::from_value<StartupApp>(app));
  app["rating"] = -1;
  EXPECT_TRUE(json::from_value<StartupApp>(app));
  // The underscore spelling does not stand in for totalApps, so the record counts as incomplete.
  EXPECT_FALSE(json::from_text<StartupAppsSummary>(R"({"total_apps":1,"enabledApps":1})"));
}

TEST(StartupRecordsTest, IdentityAndDisplayNames) {
  const auto registry = [](StartupScope scope, std::string path, std::string name) {
    return StartupEntryId{StartupEntryId::Registry{scope, std::move(path), std::move(name)}};
  };
  const auto folder = [](StartupFolderLocation location, std::string name) {
    return StartupEntryId{
        StartupEntryId::StartupFolder{StartupScope::kUser, location, std::move(name)}};
  };
  // The key leaves out the path, so an entry keeps its identity when it moves between Run and its
  // AutorunsDisabled key. The 32-bit view is set apart by a suffix, because the same name there is
  // a different entry.
  EXPECT_EQ(
      startup_entry_dedupe_key(registry(
          StartupScope::kMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool")),
      "registry:Machine:Tool");
  EXPECT_EQ(startup_entry_dedupe_key(registry(
                StartupScope::kMachine,
                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\AutorunsDisabled", "Tool")),
            "registry:Machine:Tool");
  EXPECT_EQ(startup_entry_dedupe_key(
                registry(StartupScope::kMachine,
                         "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", "Tool")),
            "registry:Machine:Tool:wow64");
  // For shortcuts it is the location that is left out: a disabled file has the same key as it
  // would have when enabled.
  EXPECT_EQ(startup_entry_dedupe_key(folder(StartupFolderLocation::kDisabled, "Tool.lnk")),
            "folder:User:Tool.lnk");
  // Only the last extension is removed, so My.App.lnk keeps its inner dot.
  EXPECT_EQ(startup_entry_display_name(folder(StartupFolderLocation::kEnabled, "My.App.lnk")),
            "My.App");
  // A leading dot does not start an extension. Cutting there would leave an empty name.
  EXPECT_EQ(startup_entry_display_name(folder(StartupFolderLocation::kEnabled, ".hidden")),
            ".hidden");
  EXPECT_EQ(folder(StartupFolderLocation::kEnabled, "a\"b.lnk").debug(),
            R"(StartupFolder { scope: User, location: Enabled, file_name: "a\"b.lnk" })");
}

}  // namespace
}  // namespace pelmor::booster
