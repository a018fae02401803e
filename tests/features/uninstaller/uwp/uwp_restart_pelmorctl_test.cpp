// The store-app caches across real restarts: two runs of the built pelmorctl with the same
// --data-dir, the second over a machine whose apps and logo changed, answer alike from the cache
// files; a run over a new data folder sees the change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/base64.hpp"
#include "core/json/parse.hpp"
#include "core/json/value.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands::uwp_restart {
namespace {

// Checks that a cached app list and icon outlive the process that stored them. The fixture writes
// a changed copy of the default machine image, and its helper feeds a session of two commands to
// the tool and hands back both replies in order. The test calls that helper three times: the
// default image over the shared data folder, the changed image over the same folder, then the
// changed image over a fresh one. The order matters, since the first run fills the cache that the
// second reads.
constexpr std::string_view kRestartUser = "S-1-5-21-3623811015-3361044348-30300820-1001";
constexpr std::string_view kRestartTrail = "Fabrikam.TrailRunner_2.0.4.0_x64__q3n8v5d2e1f0a";
constexpr std::string_view kRestartPaint = "Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c";
constexpr std::string_view kRestartPaintLogo =
    "C:\\Program Files\\WindowsApps\\Contoso.PixelPaint_3.2.1.0_x64__r7xk2mf0a1b2c\\Assets\\"
    "StoreLogo.scale-200.png";

std::string restart_png(std::string_view tag) {
  return base::base64_encode("\x89PNG\r\n\x1a\n" + std::string(tag));
}

// The default machine without Trail Runner and with Pixel Paint's logo repainted.
std::string changed_image() {
  std::ifstream in(pelmor::checkout::default_image_path(), std::ios::binary);
  auto image = json::parse_value(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_TRUE(image);
  // The expectation above does not stop the function, so an image that failed to parse ends here
  // with empty text instead of being dereferenced.
  if (!image) return {};
  json::Value& logo = (*image)["files"][std::string(kRestartPaintLogo)];
  EXPECT_TRUE(logo.contains("content_base64"));
  logo["content_base64"] = base::base64_encode("\x89PNG\r\n\x1a\nrepainted");
  // The 8 bytes of the PNG signature and the 9 of "repainted" make 17; the size has to follow when
  // the tag changes.
  logo["size"] = 17;
  json::Value& packages = (*image)["store_packages"]["users"][std::string(kRestartUser)];
  const auto before = packages.size();
  for (auto it = packages.begin(); it != packages.end(); ++it) {
    if ((*it)["full_name"] == kRestartTrail) {
      packages.erase(it);
      // Erasing invalidates the iterator, so the loop must end here.
      break;
    }
  }
  // Fails when the package was not in the user's list, which would leave both machines with the
  // same apps.
  EXPECT_EQ(packages.size() + 1, before);
  return image->dump();
}

class UwpRestartPelmorctlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    changed_ = images_.path() / "changed.json";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // run opens it.
    std::ofstream(changed_, std::ios::binary) << changed_image();
  }
  // One run: the list, then Pixel Paint's icon; their replies.
  std::vector<json::Value> list_and_icon(const std::filesystem::path& data,
                                         const std::string& image) {
    const std::filesystem::path input = images_.path() / "session.jsonl";
    {
      // The inner block closes the stream before the tool reads the file; each run overwrites the
      // session of the one before.
      std::ofstream out(input, std::ios::binary);
      out << R"({"command":"get_uwp_apps","arguments":{}})" << '\n'
          << R"({"command":"get_uwp_app_icon","arguments":{"fullName":")" << kRestartPaint
          << R"("}})" << '\n';
    }
    ToolRun run = run_pelmorctl("--data-dir " + data.string() + " --machine " + image +
                                " session < " + input.string());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    std::vector<json::Value> replies;
    std::istringstream out(without_carriage_returns(run.out));
    for (std::string line; std::getline(out, line);) {
      auto reply = json::parse_value(line);
      EXPECT_TRUE(reply) << line;
      if (!reply) continue;
      EXPECT_EQ((*reply)["status"], "ok") << line;
      replies.push_back((*reply)["reply"]);
    }
    EXPECT_EQ(replies.size(), 2u) << run.out << run.err;
    // Callers index both replies, so a run that gave fewer is padded once the failure is recorded.
    replies.resize(2);
    return replies;
  }
  static std::vector<std::string> full_names(const json::Value& list) {
    std::vector<std::string> names;
    for (const json::Value& app : list) names.push_back(app["full_name"].get<std::string>());
    return names;
  }

  pelmor::testing::TempFolder data_;
  pelmor::testing::TempFolder images_;
  std::filesystem::path changed_;
};

TEST_F(UwpRestartPelmorctlTest, ASecondRunOverTheSameDataFolderAnswersFromTheCacheFiles) {
  const std::vector<json::Value> first =
      list_and_icon(data_.path(), checkout::default_image_path());
  ASSERT_EQ(first[0].size(), 6u);
  EXPECT_EQ(first[1], restart_png("pixel-paint-store-logo-200"));

  const std::vector<json::Value> second = list_and_icon(data_.path(), changed_.string());
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);

  // The changed machine itself, with nothing cached: Trail Runner gone, the new logo.
  pelmor::testing::TempFolder fresh;
  // Without this run, the equal answers above could also mean that the changed image made no
  // difference.
  const std::vector<json::Value> changed = list_and_icon(fresh.path(), changed_.string());
  std::vector<std::string> expected = full_names(first[0]);
  // The remaining five names keep their order, so the comparison below checks sequence as well as
  // content.
  std::erase(expected, std::string(kRestartTrail));
  EXPECT_EQ(full_names(changed[0]), expected);
  EXPECT_EQ(changed[1], restart_png("repainted"));
}

}  // namespace
}  // namespace pelmor::commands::uwp_restart
