// The account client through WinHTTP (under Wine) against the in-process double, with the
// identity of the real machine: the Wine prefix's MachineGuid is the device identifier.
#include <gtest/gtest.h>

#include "core/account/client.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/registry.hpp"
#include "tools/service_double/service_double.hpp"

namespace pelmor::account {
namespace {

TEST(AccountClientWinHttp, SignInAndSessionCarryTheMachinesIdentity) {
  windows::Machine machine = windows::make_real_machine();
  auto guid = windows::read_registry_value(machine.registry(), windows::RegistryRoot::local_machine,
                                           "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid");
  ASSERT_TRUE(guid.has_value()) << guid.error().display();
  const std::string machine_id = windows::registry_string(*guid).value();

  auto service = service_double::ServiceDouble::start().value();
  auto user = json::from_text<User>(
                  R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                  R"("updated_at":"u","status":"active"})")
                  .value();
  service->add_account({"ada@example.com", "pw", user, std::nullopt});
  auto events = std::make_shared<core::RecordingEventSink>();
  auto client = create_auth_client(
      {service->origin(), core::build_client_identity(machine, "0.2.4"), events});
  ASSERT_TRUE(client.has_value()) << client.error().display();

  auto login =
      post_json<LoginResponse>(*client, "/auth/login", LoginRequest{"ada@example.com", "pw"}, false);
  ASSERT_TRUE(login.has_value()) << login.error().display();
  auto session = get_authenticated<LoginResponse>(*client, "/auth/session", login->token, true);
  ASSERT_TRUE(session.has_value()) << session.error().display();
  EXPECT_EQ(session->user, user);

  const auto requests = service->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_NE(request.target.find("&device_id=" + machine_id + "&"), std::string::npos)
        << request.target;
    EXPECT_EQ(request.headers.find("User-Agent"), "pelmor/0.2.4 (windows)");
    EXPECT_EQ(request.headers.find("Accept"), "application/json");
    EXPECT_EQ(request.headers.find("Content-Type"), "application/json");
  }
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"email":"ada@example.com","password":"pw"})");
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].headers.find("Authorization"), "Bearer " + login->token);

  // A revoked session signs the front end out through WinHTTP as well.
  service->revoke(login->token);
  auto expired = get_authenticated<LoginResponse>(*client, "/auth/session", login->token, true);
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), AuthServiceError::session_expired());
  ASSERT_EQ(events->events().size(), 1u);
  EXPECT_EQ(events->events()[0].payload, "null");
}

}  // namespace
}  // namespace pelmor::account
