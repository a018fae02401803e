// The service records and their JSON forms, the display texts of the errors, and the rules that
// decide how an enumerated service is shown.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"
#include "features/booster/services/types.hpp"
#include "features/booster/services/utils.hpp"

namespace pelmor::booster {
namespace {

WindowsService bare_service() {
  return WindowsService{.name = "Updater",
                        .display_name = "Game Updater",
                        .description = "",
                        .status = ServiceStatus::kContinuePending,
                        .binary_path = "D:\\Games\\updater.exe",
                        .command_line_args = std::nullopt,
                        .startup_type = ServiceStartupType::kAutomaticDelayed,
                        .icon_data = std::nullopt,
                        .publisher = std::nullopt};
}

TEST(ServiceRecords, AServiceIsWrittenWithEveryMemberInOrderAndNullsForAbsentValues) {
  EXPECT_EQ(*json::to_text(bare_service()),
            R"({"name":"Updater","display_name":"Game Updater","description":"",)"
            R"("status":"Continue Pending","binary_path":"D:\\Games\\updater.exe",)"
            R"("command_line_args":null,"startup_type":"AutomaticDelayed","icon_data":null,)"
            R"("publisher":null})");
  WindowsService full = bare_service();
  full.status = ServiceStatus::kPausePending;
  full.command_line_args = "--silent";
  full.icon_data = "iVBO";
  full.publisher = "Vendor";
  auto read = json::from_text<WindowsService>(*json::to_text(full));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, full);
}

TEST(ServiceRecords, TheReaderTakesMissingOptionalsAndTheArrayForm) {
  auto read = json::from_text<WindowsService>(
      R"({"binary_path":"x","name":"a","display_name":"b","description":"","status":"Stopped",)"
      R"("startup_type":"Manual","extra":1})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->publisher, std::nullopt);
  EXPECT_EQ(read->icon_data, std::nullopt);
  auto array =
      json::from_text<WindowsService>(R"(["a","b","","Paused","x",null,"Disabled",null,"P"])");
  ASSERT_TRUE(array) << array.error().message;
  EXPECT_EQ(array->status, ServiceStatus::kPaused);
  EXPECT_EQ(array->publisher, "P");
  auto list = json::from_text<std::vector<WindowsService>>(
      R"([{"name":"a","display_name":"b","description":"","status":{"Running":null},)"
      R"("binary_path":"x","startup_type":"Automatic"}])");
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->at(0).status, ServiceStatus::kRunning);
}

TEST(ServiceRecords, TheReaderRefusesWhatIsNotAService) {
  const std::string rest =
      R"("name":"a","display_name":"b","description":"","startup_type":"Manual")";
  for (
      const std::string& text : std::vector<std::string>{
          "{" + rest + R"(,"status":"Stopped"})",  // no binary_path
          "{" + rest + R"(,"binary_path":"x","status":"ContinuePending"})",
          "{" + rest + R"(,"binary_path":"x","status":"stopped"})",
          "{" + rest + R"(,"binary_path":"x","status":"Stopped","name":"c"})",  // twice
          R"({"name":"a","display_name":"b","status":"Stopped","binary_path":"x","startup_type":"Manual"})",
          "{" + rest + R"(,"binary_path":"x","status":"Stopped","startup_type":"manual"})",
          R"(["a","b","","Paused","x",null,"Disabled",null])",
      }) {
    EXPECT_FALSE(json::from_text<WindowsService>(text)) << text;
  }
  EXPECT_FALSE(json::from_text<std::vector<WindowsService>>(
      "[{" + rest + R"(,"binary_path":"x","status":"Stopped"},{)" + rest +
      R"(,"status":"Stopped"}])"));
}

TEST(ServiceRecords, ErrorsHaveTheirDisplayTextAndJson) {
  struct Case {
    BoosterServiceError error;
    std::string display;
    std::string json;
  };
  const windows::WindowsError denied(0x80070005, "Access is denied.");
  const Case cases[] = {
      {BoosterServiceError::windows_api("EnumServicesStatusW", denied),
       "Windows API error during EnumServicesStatusW: Access is denied. (0x80070005)",
       R"({"kind":"WindowsApi","details":{"operation":"EnumServicesStatusW",)"
       R"j("message":"Access is denied. (0x80070005)","code":5}})j"},
      {BoosterServiceError::windows_api("OpenServiceW", windows::WindowsError(0x80004005, "")),
       "Windows API error during OpenServiceW: 0x80004005",
       R"({"kind":"WindowsApi","details":{"operation":"OpenServiceW","message":"0x80004005",)"
       R"("code":null}})"},
      {BoosterServiceError::windows_api("StartServiceW", windows::WindowsError(1058, "Off")),
       "Windows API error during StartServiceW: Off (0x00000422)",
       R"({"kind":"WindowsApi","details":{"operation":"StartServiceW",)"
       R"j("message":"Off (0x00000422)","code":1058}})j"},
      {BoosterServiceError::windows_api("X", windows::WindowsError()),
       "Windows API error during X: 0x00000000",
       R"({"kind":"WindowsApi","details":{"operation":"X","message":"0x00000000","code":null}})"},
      {BoosterServiceError::timeout("Spooler", "stop", 15000),
       "Timed out waiting for service 'Spooler' to stop",
       R"({"kind":"Timeout","details":{"service_name":"Spooler","action":"stop",)"
       R"("duration_ms":15000}})"},
      {BoosterServiceError::icon_extraction("C:\\a.exe", "gone"),
       "Icon extraction failed for 'C:\\a.exe': gone",
       R"({"kind":"IconExtraction","details":{"path":"C:\\a.exe","message":"gone"}})"},
      {BoosterServiceError::cache("Failed to get Windows services: x"),
       "Failed to get Windows services: x",
       R"({"kind":"Cache","details":"Failed to get Windows services: x"})"},
      {BoosterServiceError::internal("Windows service enumeration task failed: y"),
       "Windows service enumeration task failed: y",
       R"({"kind":"Internal","details":"Windows service enumeration task failed: y"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(*json::to_text(c.error), c.json);
    EXPECT_EQ(c.error.to_json_value(), json::Value::parse(c.json));
    auto back = json::from_text<BoosterServiceError>(c.json);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.error);
  }
  EXPECT_EQ(BoosterServiceError::windows_api("EnumServicesStatusW", denied).debug(),
            R"(WindowsApi { operation: "EnumServicesStatusW", message: "Access is denied. )"
            R"j((0x80070005)", code: Some(5) })j");
}

TEST(ServiceRecords, SystemPathsAreTold) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"C:\\WINDOWS\\System32\\spoolsv.exe", true},
      {"D:\\Windows\\System32\\spoolsv.exe", false},
      {"c:\\windows\\system32", true},
      {"c:\\windows\\system3", false},
      {"C:\\Windows\\SysWOW64\\x.exe", true},
      {"C:\\Program Files\\Vendor\\svchost.exe", true},
      {"C:\\Program Files\\Vendor\\svchost.exe.bak", false},
      {"E:\\WINDOWS\\Servicing\\TrustedInstaller.exe", true},
      {"system32\\spoolsv.exe", true},
      {"SysWOW64\\a.exe", true},
      {"system32", false},
      {"C:\\Program Files (x86)\\Launcher\\updater.exe", false},
      {"C:\\W\u0130NDOWS\\System32\\x.exe", true},  // the dotted capital I lowers to i
      {"C:\\Wİndows\\Vendor\\x.exe", false},
      // Upper-cased as Windows compares file names, the long s is an S and the dotless i an I.
      {"C:\\Windows\\Sy\u017Ftem32\\x.exe", true},
      {"C:\\W\u0131ndows\\SysWOW64\\x.exe", true},
      {"C:\\Program Files\\Vendor\\\u017Fvchost.exe", true},
      {"C:\\Windows\\Sy\u017Ftem33\\x.exe", false},
  };
  for (auto [path, system] : cases) EXPECT_EQ(is_system_service_path(path), system) << path;
}

TEST(ServiceRecords, StartTypeCodesGiveTheStartupType) {
  using enum ServiceStartupType;
  const std::tuple<std::uint32_t, bool, ServiceStartupType> cases[] = {
      {2, false, kAutomatic}, {2, true, kAutomaticDelayed}, {3, true, kManual},
      {4, false, kDisabled},  {1, false, kManual},          {0, true, kManual},
      {9, false, kManual},
  };
  for (auto [code, delayed, type] : cases) {
    EXPECT_EQ(startup_type_from_code(code, delayed), type) << code << delayed;
  }
  EXPECT_EQ(startup_type_label(kAutomaticDelayed), "Automatic (Delayed Start)");
  EXPECT_EQ(startup_type_label(kDisabled), "Disabled");
}

TEST(ServiceRecords, ThePublisherIsTheCompanyNameOfAnExistingFile) {
  windows::sim::SimMachine sim;
  windows::sim::SimFileInfo file;
  file.version_info = windows::sim::SimVersionInfo{
      std::pair<std::uint16_t, std::uint16_t>{0x0409, 0x04B0}, {{"CompanyName", "Vendor Inc."}}};
  ASSERT_TRUE(sim.files().put("C:\\Program Files\\Vendor\\agent.exe", file));
  file.version_info->strings["CompanyName"] = "";
  ASSERT_TRUE(sim.files().put("C:\\Program Files\\Vendor\\empty.exe", file));
  file.version_info->translation.reset();
  ASSERT_TRUE(sim.files().put("C:\\Program Files\\Vendor\\untranslated.exe", file));
  ASSERT_TRUE(sim.files().put("C:\\Program Files\\Vendor\\plain.exe", {}));
  windows::Machine& machine = sim.machine();
  EXPECT_EQ(read_service_publisher(machine, "\\??\\C:\\Program Files\\Vendor\\agent.exe"),
            "Vendor Inc.");
  EXPECT_EQ(read_service_publisher(machine, "\"C:\\Program Files\\Vendor\\agent.exe\""),
            "Vendor Inc.");
  for (std::string_view path :
       {"C:\\Program Files\\Vendor\\empty.exe", "C:\\Program Files\\Vendor\\untranslated.exe",
        "C:\\Program Files\\Vendor\\plain.exe", "C:\\Program Files\\Vendor",
        "C:\\Program Files\\Vendor\\gone.exe"}) {
    EXPECT_EQ(read_service_publisher(machine, path), std::nullopt) << path;
  }
  sim.fail_next("file_versions.read", 5);
  auto failed = read_company_name(machine, "C:\\Program Files\\Vendor\\agent.exe");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Failed to read version info from C:\\Program Files\\Vendor\\agent.exe");
}

}  // namespace
}  // namespace pelmor::booster
