// pelmorctl.exe on the real machine (under Wine: one disk with C: and Z:): every storage and
// network command answers, and a second process answers the same from the cache files.
#include <gtest/gtest.h>

#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using commands::invoke_in;
using commands::ToolRun;

TEST(StorageNetworkPelmorctlReal, EveryCommandAnswersAndIsCached) {
  pelmor::testing::TempFolder folder;
  const auto data = folder.path() / "data";
  for (const char* command :
       {"get_storage_information", "get_network_information", "get_network_adapter_info",
        "get_active_network_adapter_info", "get_detailed_storage_information"}) {
    const ToolRun first = invoke_in(data, command, "{}");
    ASSERT_EQ(first.exit_code, 0) << command << ": " << first.out << first.err;
    const ToolRun second = invoke_in(data, command, "{}");
    ASSERT_EQ(second.exit_code, 0) << command << ": " << second.out << second.err;
    EXPECT_EQ(second.out, first.out) << command;
  }
  const ToolRun details = invoke_in(data, "get_detailed_storage_information", "{}");
  EXPECT_TRUE(details.out.starts_with(R"({"drives":[{"model":)")) << details.out;
  EXPECT_NE(details.out.find(R"("device_path":"\\\\.\\PhysicalDrive0")"), std::string::npos)
      << details.out;
}

}  // namespace
}  // namespace pelmor::system
