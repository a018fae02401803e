// One pelmorctl session per locale of another script (Arabic, Japanese, Thai, simplified
// Chinese): the locale is chosen, a service is stopped and the Steam startup entry enabled, and
// the booster history holds both texts in that locale, worded where the entry was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kEasternDefaultImage = pelmor::checkout::default_image_path();
constexpr std::string_view kEasternFlags = "booster,booster_services,booster_startup_apps";

struct EasternCase {
  std::string_view locale;
  std::string_view service_text;  // the stop of GpuDisplayContainer
  std::string_view startup_text;  // the Steam entry ("steam") enabled
};

const EasternCase kEasternCases[] = {
    {"ar", "تمت محاولة تنفيذ الإجراء 'stop' على الخدمة 'GpuDisplayContainer'",
     "تم تمكين تطبيق بدء التشغيل: steam"},
    {"ja", "サービス 'GpuDisplayContainer' に対してアクション 'stop' を実行しようとしました",
     "スタートアップ アプリを有効にしました: steam"},
    {"th", "พยายามดำเนินการ 'stop' กับบริการ 'GpuDisplayContainer'", "เปิดใช้งานแอปเริ่มต้นระบบแล้ว: steam"},
    {"zh-CN", "已尝试stop服务“GpuDisplayContainer”", "已启用启动项：steam"},
};

class LocalesEasternTest : public ::testing::TestWithParam<EasternCase> {
 protected:
  std::string options() const {
    return "--data-dir " + data_.path().string() + " --machine " + kEasternDefaultImage +
           " --feature-flags " + std::string(kEasternFlags);
  }
  // The id of the Steam entry, as the listing gives it.
  std::string steam_id() {
    ToolRun listed = run_pelmorctl(options() + " invoke get_startup_apps {}");
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    const json::Value list = json::Value::parse(without_carriage_returns(listed.out));
    for (const json::Value& app : list["apps"]) {
      if (app["registry_name"] == "Steam") return app["id"].dump();
    }
    ADD_FAILURE() << "no Steam entry: " << listed.out;
    return "null";
  }
  // Runs the calls in one session and gives each reply line.
  std::vector<std::string> session(const std::vector<std::string>& calls) {
    const std::filesystem::path input = data_.path() / "session-input.txt";
    {
      std::ofstream out(input, std::ios::binary | std::ios::trunc);
      for (const std::string& call : calls) out << call << '\n';
    }
    const ToolRun done = run_pelmorctl(options() + " session < " + input.string());
    EXPECT_EQ(done.exit_code, 0) << done.err;
    std::vector<std::string> lines;
    std::istringstream replies(without_carriage_returns(done.out));
    for (std::string line; std::getline(replies, line);) lines.push_back(line);
    return lines;
  }

  pelmor::testing::TempFolder data_;
};

TEST_P(LocalesEasternTest, ASessionWordsTheHistoryInTheChosenLocale) {
  const EasternCase& c = GetParam();
  const std::string id = steam_id();
  const std::vector<std::string> replies = session({
      R"({"command":"set_locale_cmd","arguments":{"locale":")" + std::string(c.locale) + R"("}})",
      R"({"command":"get_locale_cmd","arguments":{}})",
      R"({"command":"stop_windows_service","arguments":{"serviceName":"GpuDisplayContainer"}})",
      R"({"command":"toggle_startup_app","arguments":{"entryId":)" + id + R"(,"enable":true}})",
      R"({"command":"fetch_booster_history","arguments":{"page":null,"pageSize":null}})",
  });
  ASSERT_EQ(replies.size(), 5u);
  for (const std::string& reply : replies) {
    EXPECT_EQ(json::Value::parse(reply)["status"], "ok") << reply;
  }
  EXPECT_EQ(json::Value::parse(replies[1])["reply"], c.locale);
  std::vector<std::string> texts;
  const json::Value history = json::Value::parse(replies[4]);
  for (const json::Value& entry : history["reply"]["entries"]) {
    EXPECT_EQ(entry["status"], "success") << entry.dump();
    texts.push_back(entry["description"].get<std::string>());
  }
  std::sort(texts.begin(), texts.end());
  std::vector<std::string> expected = {std::string(c.service_text), std::string(c.startup_text)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(texts, expected);
  // The choice was saved, so a later run starts in the same locale.
  const ToolRun later = run_pelmorctl(options() + " invoke get_persisted_locale_cmd {}");
  EXPECT_EQ(without_carriage_returns(later.out), "\"" + std::string(c.locale) + "\"\n");
}

INSTANTIATE_TEST_SUITE_P(Eastern, LocalesEasternTest, ::testing::ValuesIn(kEasternCases),
                         [](const auto& info) {
                           std::string name(info.param.locale);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace pelmor::commands
