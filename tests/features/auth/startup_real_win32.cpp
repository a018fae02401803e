// Start-up on the real machine (under Wine): a session stored with the real data protection is
// restored and validated through WinHTTP against the in-process double, with the timing settings
// read from the process environment.
#include <gtest/gtest.h>

#include <fstream>

#include "context/context.hpp"
#include "core/account/protected_store.hpp"
#include "core/account/session.hpp"
#include "core/runtime/task.hpp"
#include "core/storage/data_files.hpp"
#include "core/windows/real_machine.hpp"
#include "features/auth/auth.hpp"
#include "features/auth/service/auth_service.hpp"
#include "support/scoped_environment.hpp"
#include "support/scoped_machine_variable.hpp"
#include "support/temp_folder.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::auth {
namespace {

TEST(AuthStartupReal, RestoresADpapiSessionAndValidatesItThroughWinHttp) {
  auto machine = std::make_shared<windows::Machine>(windows::make_real_machine());
  auto double_service = service_double::ServiceDouble::start().value();
  auto user = json::from_text<account::User>(
                  R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                  R"("updated_at":"u","status":"active","permissions":["scan"]})")
                  .value();
  double_service->add_account({"ada@example.com", "pw", user, std::nullopt});
  const auto session = double_service->open_session("ada@example.com");

  // The service's address is the machine's own variable, as an administrator sets it.
  pelmor::testing::ScopedMachineVariable origin(*machine, "PELMOR_SERVICE_ORIGIN",
                                                double_service->origin());
  // A long validation interval: after start-up's validations the next one answers from memory.
  pelmor::testing::ScopedEnvironment interval("PELMOR_AUTH_SESSION_CACHE_SECS", " 5000 ");

  pelmor::testing::TempFolder data;
  std::ofstream(data.path() / std::string(core::kDataFolderMarkFile), std::ios::binary) << "";
  account::StoredAuthState stored;
  stored.is_authenticated = true;
  stored.user = user;
  stored.session_token = session.token;
  stored.refresh_token = session.refresh_token;
  stored.last_validated = 1;
  stored.expires_at = "2099-01-01T00:00:00Z";
  auto sealed = account::seal_record_text(machine->data_protection(),
                                          json::to_text(stored).value(), account::kAuthStateTexts);
  ASSERT_TRUE(sealed.has_value()) << sealed.error();
  const auto file = data.path() / std::string(account::kAuthSessionStorePath);
  std::filesystem::create_directories(file.parent_path());
  json::Value store = json::Value::object();
  store[std::string(account::kAuthStateKey)] = *sealed;
  std::ofstream(file, std::ios::binary) << store.dump();

  runtime::Runtime runtime;
  commands::AppHandle app;
  app.state().manage(machine);
  const auto failures = context::install_app_context(app, runtime, data.path());
  ASSERT_TRUE(failures.empty()) << failures.front();

  const auto started = runtime::block_on(runtime, initialize_auth_services(app, runtime));
  ASSERT_TRUE(started.has_value()) << started.error();
  auto published = runtime::block_on(runtime, app.state().get<account::AuthHandle>()->read());
  ASSERT_TRUE(published.has_value()) << published.error().display();
  auto service = std::dynamic_pointer_cast<AuthService>(*published);
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->timing().session_validation_interval_secs, 5000);
  EXPECT_EQ(runtime::block_on(runtime, service->get_session_token()), session.token);
  // Start-up asked twice (the check, then the forced validation); now the cache answers.
  EXPECT_TRUE(runtime::block_on(runtime, service->validate_session()).value());
  std::size_t asked = 0;
  for (const auto& request : double_service->requests()) {
    asked += request.target.starts_with("/api/v1/auth/session");
    EXPECT_EQ(request.headers.find("Authorization"), "Bearer " + session.token);
  }
  EXPECT_EQ(asked, 2u);
  runtime.shutdown();
}

}  // namespace
}  // namespace pelmor::auth
