// The hostname, BIOS, board and AtlasOS commands as pelmorctl runs them on the default image, whose
// computer name, BIOS and board come from its system information and its registry.
#include <gtest/gtest.h>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using commands::run_pelmorctl;
using commands::ToolRun;

const std::string kFirmwarePelmorctlDefaultImage = pelmor::checkout::default_image_path();

TEST(FirmwarePelmorctl, TheDefaultImageAnswersItsNameBiosBoardAndNoAtlas) {
  pelmor::testing::TempFolder folder;
  const std::pair<std::string, std::string> expected[] = {
      {"get_hostname", R"("GAMING-PC")"},
      {"get_bios_information", R"j("F37f by American Megatrends International, LLC. (08/10/2023)")j"},
      {"get_motherboard_information", R"("Gigabyte Technology Co., Ltd. X570 AORUS ELITE")"},
      // No playbook was applied to it.
      {"is_atlas_os_installed", "false"},
  };
  for (const auto& [command, text] : expected) {
    ToolRun run = run_pelmorctl("--data-dir " + (folder.path() / "data").string() + " --machine " +
                                kFirmwarePelmorctlDefaultImage + " invoke " + command + " {}");
    ASSERT_EQ(run.exit_code, 0) << command << ": " << run.err;
    if (run.out.ends_with('\n')) run.out.pop_back();
    EXPECT_EQ(run.out, text) << command;
  }
}

}  // namespace
}  // namespace pelmor::system
