// pelmorctl.exe on the real machine (under Wine): the Arabic and the Chinese service texts come
// back byte for byte through the console and the history database.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

struct EasternRealCase {
  std::string_view locale;
  std::string_view text;
};

class LocalesEasternReal : public ::testing::TestWithParam<EasternRealCase> {
 protected:
  ToolRun run(std::string_view command, std::string_view arguments) {
    ToolRun done = run_pelmorctl("--data-dir " + data_.path().string() +
                                 " --feature-flags booster,booster_services invoke " +
                                 std::string(command) + " " + quoted_argument(arguments));
    done.out = without_carriage_returns(done.out);
    if (done.out.ends_with('\n')) done.out.pop_back();
    return done;
  }

  pelmor::testing::TempFolder data_;
};

TEST_P(LocalesEasternReal, TheServiceTextComesBackWhole) {
  const EasternRealCase& c = GetParam();
  EXPECT_EQ(run("set_locale_cmd", R"({"locale":")" + std::string(c.locale) + R"("})").out, "null");
  // A stop of a service that does not exist fails, and is recorded in the chosen locale.
  const ToolRun stopped = run("stop_windows_service", R"({"serviceName":"PelmorNoSuchService"})");
  EXPECT_EQ(stopped.exit_code, 3) << stopped.out << stopped.err;
  const ToolRun fetched = run("fetch_booster_history", R"({"page":null,"pageSize":null})");
  ASSERT_EQ(fetched.exit_code, 0) << fetched.err;
  const json::Value page = json::Value::parse(fetched.out);
  ASSERT_EQ(page["entries"].size(), 1u) << fetched.out;
  EXPECT_EQ(page["entries"][0]["description"], c.text);
  EXPECT_EQ(page["entries"][0]["status"], "failed");
}

INSTANTIATE_TEST_SUITE_P(
    Eastern, LocalesEasternReal,
    ::testing::Values(
        EasternRealCase{"ar", "تمت محاولة تنفيذ الإجراء 'stop' على الخدمة 'PelmorNoSuchService'"},
        EasternRealCase{"zh-CN", "已尝试stop服务“PelmorNoSuchService”"}),
    [](const auto& info) { return info.param.locale == "ar" ? "ar" : "zh_CN"; });

}  // namespace
}  // namespace pelmor::commands
