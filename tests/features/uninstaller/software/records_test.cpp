// The records' JSON forms: the installed application, the target and the uninstaller's error.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/json/value.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/error.hpp"

namespace pelmor::uninstaller {
namespace {

// Compares the records' JSON with exact expected text and then reads that text back, so a change
// to a key's name, its place or its nesting shows up here. The sample sets only four fields, which
// lets the expected text show what the untouched ones are written as. The error tests do the same
// for both ways an error is built: from plain text, and from an error of the core layer.
InstalledSoftware records_sample() {
  InstalledSoftware record;
  record.id = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quill";
  record.name = "Quill";
  // This is 2^64 - 1, the largest value of an unsigned 64-bit integer. A form that passed through
  // a double would round it to 18446744073709551616 and fail the text comparison.
  record.size = 18446744073709551615ull;
  record.uninstall_string = "C:\\Quill\\u.exe";
  return record;
}

TEST(SoftwareRecords, WritesEveryKeyInOrderWithANullIcon) {
  EXPECT_EQ(*json::to_text(records_sample()),
            R"({"id":"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quill",)"
            R"("name":"Quill","publisher":"","version":"","install_date":"",)"
            R"("size":18446744073709551615,"location":"","uninstall_string":"C:\\Quill\\u.exe",)"
            R"("icon_path":"","icon_data":null,"is_protected":false,"is_valid":false,)"
            R"("system_component":false})");
}

TEST(SoftwareRecords, ReadsBackAndRefusesMissingKeys) {
  InstalledSoftware record = records_sample();
  // The sample leaves the icon empty, so it is set here to take the string form through the round
  // trip as well as the null one.
  record.icon_data = "iVBORw0KGgo=";
  auto back = json::from_text<InstalledSoftware>(*json::to_text(record));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);

  json::Value value = *json::to_value(records_sample());
  // An absent icon_data reads as no icon, just as null does. That read succeeds, so the later
  // refusal can only be due to is_valid, which is erased from the same value.
  value.erase("icon_data");
  auto without_icon = json::from_value<InstalledSoftware>(value);
  ASSERT_TRUE(without_icon.has_value());
  EXPECT_EQ(without_icon->icon_data, std::nullopt);
  value.erase("is_valid");
  EXPECT_FALSE(json::from_value<InstalledSoftware>(value).has_value());

  EXPECT_EQ(*json::to_text(SoftwareTarget{"HKCU\\x", "Quill"}),
            R"({"id":"HKCU\\x","name":"Quill"})");
}

TEST(UninstallerErrorForm, OperationCarriesItsTextOneLevelDown) {
  EXPECT_EQ(*json::to_text(
                UninstallerError::operation("Cannot clear a different uninstall workflow")),
            R"({"type":"operation","message":{"message":"Cannot clear a different uninstall )"
            R"(workflow"}})");
  EXPECT_EQ(UninstallerError::operation("plain").display(), "plain");
}

TEST(UninstallerErrorForm, SharedErrorsKeepTheirKind) {
  // An unavailable feature keeps its own type, and its code and flags sit beside the text.
  UninstallerError refused = UninstallerError::from_app_error(core::AppError::feature_unavailable(
      "This feature is not enabled in this beta release yet.", "feature_unavailable",
      {"uninstaller", "uninstaller_uwp_apps"}));
  EXPECT_EQ(*json::to_text(refused),
            R"({"type":"featureUnavailable","message":{"message":"This feature is not enabled )"
            R"(in this beta release yet.","code":"feature_unavailable","required_flags":)"
            R"(["uninstaller","uninstaller_uwp_apps"]}})");
  UninstallerError io = UninstallerError::from_app_error(core::AppError::io("disk full"));
  // An I/O error is wrapped whole under "app", so "disk full" lies three "message" keys deep. The
  // "IO error: " prefix belongs to display() alone and is not in the JSON.
  EXPECT_EQ(*json::to_text(io), R"({"type":"app","message":{"type":"Io","message":{"message":"disk full"}}})");
  EXPECT_EQ(io.display(), "IO error: disk full");
  auto back = json::from_text<UninstallerError>(*json::to_text(io));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, io);
}

}  // namespace
}  // namespace pelmor::uninstaller
