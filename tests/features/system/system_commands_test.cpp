// The system-information command family through a command table: no cache manager yet, a second
// call answered from memory, and a machine change unseen until the entry is gone.
#include "features/system/inventory/system_commands.hpp"

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "system_app_test.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

namespace fs = std::filesystem;

using SystemCommands = testing::SystemAppTest;

TEST_F(SystemCommands, BeforeSetupEveryMemberSaysTheCacheIsMissing) {
  for (const char* command :
       {"get_processor_information", "get_detailed_processor_information",
        "get_system_architecture_information", "get_memory_information",
        "get_detailed_memory_information", "get_os_information"}) {
    const commands::InvokeReply reply = call(command);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << command;
    EXPECT_EQ(reply.body,
              R"j({"domain":"System","error":{"type":"Unexpected","message":{"message":"Cache manager not initialized"}}})j")
        << command;
  }
}

TEST_F(SystemCommands, ASecondCallIsAnsweredFromMemory) {
  set_up_data_folder();
  windows::sim::SimSystemInfo::State state;
  state.installed_memory_kb = 8388608;
  sim_.system_info().set(state);
  commands::InvokeReply first = call("get_memory_information");
  EXPECT_EQ(first.status, commands::ReplyStatus::kOk);
  EXPECT_EQ(first.body, R"("8.0 GB RAM")");
  state.installed_memory_kb = 16777216;
  sim_.system_info().set(state);
  EXPECT_EQ(call("get_memory_information").body, R"("8.0 GB RAM")");
  // The detailed record is an entry of its own.
  EXPECT_EQ(call("get_detailed_memory_information").body,
            R"({"total_capacity_bytes":17179869184,"modules":[]})");
  EXPECT_TRUE(fs::exists(data_ / "pelmor/cache/system/system_memory_cache.bin"));
}

TEST_F(SystemCommands, AFailedReadIsNotKept) {
  set_up_data_folder();
  windows::sim::SimSystemInfo::State state;
  state.installed_memory_kb.reset();
  sim_.system_info().set(state);
  const commands::InvokeReply failed = call("get_memory_information");
  EXPECT_EQ(failed.status, commands::ReplyStatus::kError);
  EXPECT_NE(failed.body.find("Failed to fetch memory info: Windows API Error: "), std::string::npos)
      << failed.body;
  state.installed_memory_kb = 4194304;
  sim_.system_info().set(state);
  EXPECT_EQ(call("get_memory_information").body, R"("4.0 GB RAM")");
}

}  // namespace
}  // namespace pelmor::system
