#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "commands/ipc_commands.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/shell/shell_commands.hpp"
#include "support/dispatch_call.hpp"

namespace pelmor::commands {
namespace {

class PickFilesCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(shell::install_shell(table_, app_), std::vector<std::string>{});
    app_.state().manage(std::shared_ptr<windows::Machine>(sim_, &sim_->machine()));
  }

  // The reply of one call, which arrives from the command's task.
  InvokeReply call(std::string_view args) {
    return pelmor::testing::call_command(table_, app_, "pick_files", args);
  }

  std::shared_ptr<windows::sim::SimMachine> sim_ = std::make_shared<windows::sim::SimMachine>();
  runtime::Runtime runtime_;
  CommandTable table_{runtime_};
  AppHandle app_;
};

TEST_F(PickFilesCommandTest, MatchesItsCatalogueRow) {
  const RegistrationReport report = check_registrations(table_);
  EXPECT_EQ(report.differences, std::vector<std::string>{});
  EXPECT_NE(table_.registered("pick_files"), nullptr);
}

TEST_F(PickFilesCommandTest, RepliesWithThePathsOrNull) {
  sim_->file_dialog().script(std::vector<std::string>{"C:\\Users\\Player\\a b.txt"});
  sim_->file_dialog().script(std::nullopt);
  sim_->file_dialog().script(std::vector<std::string>{"D:\\One", "D:\\Two"});

  InvokeReply one = call("{}");
  EXPECT_EQ(one.status, ReplyStatus::kOk);
  EXPECT_EQ(one.body, R"(["C:\\Users\\Player\\a b.txt"])");
  InvokeReply cancelled = call(R"({"multiple": null, "directory": false})");
  EXPECT_EQ(cancelled.status, ReplyStatus::kOk);
  EXPECT_EQ(cancelled.body, "null");
  InvokeReply folders = call(R"({"multiple": true, "directory": true})");
  EXPECT_EQ(folders.status, ReplyStatus::kOk);
  EXPECT_EQ(folders.body, R"(["D:\\One","D:\\Two"])");
  EXPECT_EQ(sim_->file_dialog().requests(),
            (std::vector<windows::FilePickRequest>{{false, false}, {false, false}, {true, true}}));
}

TEST_F(PickFilesCommandTest, AFailedDialogIsABareAppError) {
  InvokeReply failed = call("{}");
  EXPECT_EQ(failed.status, ReplyStatus::kError);
  EXPECT_EQ(failed.body,
            R"x({"type":"Operation","message":{"message":"Failed to open file picker: The )x"
            R"x(simulated file dialog has no scripted answer (0x80004005)"}})x");
}

TEST_F(PickFilesCommandTest, ArgumentsThatAreNotBooleansShowNoDialog) {
  sim_->file_dialog().script(std::vector<std::string>{"C:\\x"});
  InvokeReply refused = call(R"({"directory": "true"})");
  EXPECT_EQ(refused.status, ReplyStatus::kRefused);
  EXPECT_TRUE(sim_->file_dialog().requests().empty());
  EXPECT_EQ(sim_->file_dialog().scripted_left(), 1u);
}

}  // namespace
}  // namespace pelmor::commands
