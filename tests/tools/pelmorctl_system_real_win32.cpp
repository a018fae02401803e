// The processor, memory, OS and architecture commands of pelmorctl.exe on the real machine, under
// Wine: Wine's SMBIOS table has no processor or memory structures, so the socket falls back to
// "Unknown" and the memory total to the installed figure with no modules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

nlohmann::ordered_json invoke_json(const pelmor::testing::TempFolder& data, const std::string& command) {
  const ToolRun run = run_pelmorctl("--data-dir " + (data / "d").string() + " invoke " + command);
  EXPECT_EQ(run.exit_code, 0) << command << ": " << run.err;
  return nlohmann::ordered_json::parse(run.out, nullptr, false);
}

TEST(PelmorctlSystemReal, AnswersFromTheRealMachine) {
  pelmor::testing::TempFolder data;
  EXPECT_EQ(invoke_json(data, "get_system_architecture_information"),
            "64-bit operating system, AMD64");
  const auto name = invoke_json(data, "get_processor_information");
  ASSERT_TRUE(name.is_string());
  EXPECT_FALSE(name.get<std::string>().empty());

  const auto cpu = invoke_json(data, "get_detailed_processor_information");
  ASSERT_TRUE(cpu.is_object());
  EXPECT_EQ(cpu["name"], name);
  EXPECT_EQ(cpu["architecture"], "x64");
  EXPECT_GE(cpu["logical_processors"].get<unsigned>(), cpu["physical_cores"].get<unsigned>());
  EXPECT_GE(cpu["physical_cores"].get<unsigned>(), 1u);
  EXPECT_EQ(cpu["socket"], "Unknown");
  EXPECT_EQ(cpu["processor_id"].get<std::string>().size(), 56u);

  const auto memory = invoke_json(data, "get_detailed_memory_information");
  ASSERT_TRUE(memory.is_object());
  EXPECT_GT(memory["total_capacity_bytes"].get<std::uint64_t>(), 0u);
  EXPECT_TRUE(memory["modules"].empty());
  const auto text = invoke_json(data, "get_memory_information");
  ASSERT_TRUE(text.is_string());
  EXPECT_TRUE(text.get<std::string>().ends_with(" GB RAM")) << text;

  const auto os = invoke_json(data, "get_os_information");
  ASSERT_TRUE(os.is_object());
  EXPECT_NE(os["version"].get<std::string>().find(" (Build "), std::string::npos) << os;
  EXPECT_EQ(os["install_date"].get<std::string>().size(), 25u) << os;
}

}  // namespace
}  // namespace pelmor::commands
