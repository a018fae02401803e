// The account commands on the real machine (under Wine): a password sign-in stored with the real
// data protection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/account/protected_store.hpp"
#include "core/events.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/data_files.hpp"
#include "core/storage/kv_store.hpp"
#include "core/windows/real_machine.hpp"
#include "features/auth/auth.hpp"
#include "support/dispatch_call.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_machine_variable.hpp"
#include "support/temp_folder.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::auth {
namespace {

using ::testing::HasSubstr;

class AccountReal : public ::testing::Test {
 protected:
  void SetUp() override {
    double_ = service_double::ServiceDouble::start().value();
    user_ = json::from_text<account::User>(
                R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                R"("updated_at":"u","status":"active"})")
                .value();
    double_->add_account({"ada@example.com", "pw", user_, std::nullopt});
    // The service's address is the machine's own variable, as an administrator sets it.
    origin_.emplace(*machine_, "PELMOR_SERVICE_ORIGIN", double_->origin());
    std::ofstream(data_.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
    app_.state().manage(machine_);
    app_.state().manage<core::EventSink>(events_);
    const auto failures = context::install_app_context(app_, runtime_, data_.path());
    ASSERT_TRUE(failures.empty()) << failures.front();
    ASSERT_TRUE(install_auth(table_, app_).empty());
    auto started = runtime::block_on(runtime_, initialize_auth_services(app_, runtime_));
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  void TearDown() override { runtime_.shutdown(); }

  commands::InvokeReply call(std::string command, std::string_view arguments) {
    return pelmor::testing::call_command(table_, app_, std::move(command), arguments);
  }

  std::shared_ptr<windows::Machine> machine_ =
      std::make_shared<windows::Machine>(windows::make_real_machine());
  std::unique_ptr<service_double::ServiceDouble> double_;
  account::User user_;
  std::optional<pelmor::testing::ScopedMachineVariable> origin_;
  pelmor::testing::TempFolder data_;
  runtime::Runtime runtime_;
  commands::AppHandle app_;
  commands::CommandTable table_{runtime_};
  std::shared_ptr<core::RecordingEventSink> events_ = std::make_shared<core::RecordingEventSink>();
};

TEST_F(AccountReal, APasswordSignInIsStoredSealedForTheUser) {
  auto reply = call("login", R"({"email":"ada@example.com","password":"pw"})");
  ASSERT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
  const std::string token = json::parse_value(reply.body).value()["login"]["token"].get<std::string>();
  const auto file = data_.path() / std::string(account::kAuthSessionStorePath);
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("ciphertext"));
  EXPECT_EQ(text.str().find(token), std::string::npos);
  core::KvStoreOptions options;
  options.data_folder = data_.path();
  core::KvStoreFiles files(options);
  auto store = files.open(std::string(account::kAuthSessionStorePath)).value();
  auto read = account::decode_protected_auth_state(store, machine_->data_protection());
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->was_plain);
  EXPECT_EQ(read->record.session_token, token);
}

}  // namespace
}  // namespace pelmor::auth
