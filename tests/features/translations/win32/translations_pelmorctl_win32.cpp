// pelmorctl.exe on the real machine (under Wine): a chosen locale holds across runs, and a
// Japanese history text comes back byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

std::string answer(const std::filesystem::path& data, std::string_view command,
                   std::string_view arguments = "{}") {
  const ToolRun run = run_pelmorctl("--data-dir " + data.string() +
                                    " --feature-flags booster,booster_services invoke " +
                                    std::string(command) + " " + quoted_argument(arguments));
  EXPECT_EQ(run.exit_code, 0) << command << ": " << run.out << run.err;
  std::string out = without_carriage_returns(run.out);
  if (out.ends_with('\n')) out.pop_back();
  return out;
}

TEST(TranslationsPelmorctlReal, ALocaleHoldsAcrossRunsAndAJapaneseTextComesBackWhole) {
  const pelmor::testing::TempFolder data;
  EXPECT_EQ(answer(data.path(), "get_locale_cmd"), R"("en")");
  EXPECT_EQ(answer(data.path(), "set_locale_cmd", R"({"locale":"ja"})"), "null");
  EXPECT_EQ(answer(data.path(), "get_locale_cmd"), R"("ja")");
  EXPECT_EQ(answer(data.path(), "get_persisted_locale_cmd"), R"("ja")");
  // A start of a service that does not exist fails, and is recorded with the same words.
  const ToolRun started = run_pelmorctl(
      "--data-dir " + data.path().string() +
      " --feature-flags booster,booster_services invoke start_windows_service " +
      quoted_argument(R"({"serviceName":"PelmorNoSuchService"})"));
  EXPECT_EQ(started.exit_code, 3) << started.out << started.err;
  const json::Value page = json::Value::parse(
      answer(data.path(), "fetch_booster_history", R"({"page":null,"pageSize":null})"));
  EXPECT_EQ(page["entries"][0]["description"],
            "サービス 'PelmorNoSuchService' に対してアクション 'start' を実行しようとしました");
  EXPECT_EQ(page["entries"][0]["status"], "failed");
}

}  // namespace
}  // namespace pelmor::commands
