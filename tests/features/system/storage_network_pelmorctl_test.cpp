// The storage and network commands as pelmorctl runs them: one process per call, so a second
// call finds the first one's answer in the cache files of the data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using commands::run_pelmorctl;
using commands::ToolRun;

const std::string kStorageNetworkPelmorctlDefaultImage = pelmor::checkout::default_image_path();

ToolRun invoke(const std::filesystem::path& data, const std::string& image,
               const std::string& command) {
  ToolRun run = run_pelmorctl("--data-dir " + data.string() + " --machine " + image + " invoke " +
                              command + " {}");
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

TEST(StorageNetworkPelmorctl, LaterProcessesAnswerFromTheCacheFiles) {
  pelmor::testing::TempFolder folder;
  const auto data = folder.path() / "data";
  // A machine without disks or interfaces, for the later calls.
  const std::string empty = (folder.path() / "empty.json").string();
  std::ofstream(empty) << "{}";
  const std::pair<std::string, std::string> expected[] = {
      {"get_storage_information", R"("2.73 TB")"},
      {"get_network_information", R"j("Intel(R) Ethernet Controller I225-V (Ethernet)")j"},
      {"get_network_adapter_info", R"j("Ethernet (Ethernet, Operational)")j"},
      {"get_active_network_adapter_info", R"j("Intel(R) Ethernet Controller I225-V (Ethernet)")j"},
  };
  for (const auto& [command, text] : expected) {
    const ToolRun first = invoke(data, kStorageNetworkPelmorctlDefaultImage, command);
    ASSERT_EQ(first.exit_code, 0) << command << ": " << first.err;
    EXPECT_EQ(first.out, text) << command;
    const ToolRun second = invoke(data, empty, command);
    ASSERT_EQ(second.exit_code, 0) << command << ": " << second.err;
    EXPECT_EQ(second.out, text) << command;
  }
  const ToolRun details =
      invoke(data, kStorageNetworkPelmorctlDefaultImage, "get_detailed_storage_information");
  ASSERT_EQ(details.exit_code, 0) << details.err;
  EXPECT_EQ(invoke(data, empty, "get_detailed_storage_information").out, details.out);
  EXPECT_NE(details.out.find(R"("model":"ST2000DM008-2FR102","drive_type":"HDD")"),
            std::string::npos)
      << details.out;
}

}  // namespace
}  // namespace pelmor::system
