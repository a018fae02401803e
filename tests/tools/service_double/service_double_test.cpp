// The service double in-process: its control routes and the scenario file it reads.
#include "tools/service_double/service_double.hpp"

#include <gtest/gtest.h>

#include "core/http/http_client.hpp"
#include "core/json/json.hpp"

namespace pelmor::service_double {
namespace {

constexpr std::string_view kScenario = R"({"accounts":[
  {"email":"ada@example.com","password":"pw","mfa_code":"123456",
   "user":{"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",
           "updated_at":"u","status":"active"}}]})";

http::HttpResponse send(ServiceDouble& service, http::Method method, std::string path,
                        std::string body = {}) {
  static auto client = http::make_http_client().value();
  http::HttpRequest request;
  request.method = method;
  request.url = service.origin() + path;
  request.body = std::move(body);
  auto response = client->send(request);
  EXPECT_TRUE(response.has_value()) << (response ? "" : response.error().message);
  return response ? *response : http::HttpResponse{};
}

TEST(ServiceDoubleScenario, ReadsAccountsAndRefusesBadOnes) {
  auto scenario = parse_scenario(kScenario);
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  ASSERT_EQ(scenario->accounts.size(), 1u);
  EXPECT_EQ(scenario->accounts[0].mfa_code, "123456");
  EXPECT_EQ(scenario->accounts[0].user.username, "ada");
  EXPECT_FALSE(parse_scenario(R"({"accounts":[{"email":"a","password":"b"}]})"));
  EXPECT_FALSE(parse_scenario(R"({"accounts":[{"email":"a","password":"b","user":{"id":"u"}}]})"));
  EXPECT_FALSE(parse_scenario("[]"));
}

TEST(ServiceDoubleScenario, SeedsTheFlagsKeyAndAnswers) {
  auto scenario = parse_scenario(R"({"flags_project_key":"phc_k",
    "flags_answers":{"user:u1":{"flags":{"cleaner":{"key":"cleaner","enabled":true}}}}})");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  EXPECT_TRUE(scenario->accounts.empty());
  auto service = ServiceDouble::start(std::move(*scenario)).value();
  auto answered = send(*service, http::Method::kPost, "/flags/?v=2",
                       R"({"api_key":"phc_k","distinct_id":"user:u1"})");
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(json::parse_value(answered.body).value(),
            json::parse_value(R"({"flags":{"cleaner":{"key":"cleaner","enabled":true}}})").value());
  // Another id has no flags; another key is refused.
  EXPECT_EQ(json::parse_value(send(*service, http::Method::kPost, "/flags/?v=2",
                                   R"({"api_key":"phc_k","distinct_id":"user:u2"})")
                                  .body)
                .value()["flags"],
            json::Value::object());
  EXPECT_EQ(send(*service, http::Method::kPost, "/flags/?v=2",
                 R"({"api_key":"phc_other","distinct_id":"user:u1"})")
                .status,
            401);

  struct Refused {
    std::string_view text;
    std::string_view reason;
  };
  for (const Refused& refused : {
           Refused{R"({"flags_project_key":7})", "`flags_project_key`"},
           Refused{R"({"flags_answers":[]})", "`flags_answers`"},
           Refused{R"({"flags_answers":"user:u1"})", "`flags_answers`"},
       }) {
    auto parsed = parse_scenario(refused.text);
    ASSERT_FALSE(parsed.has_value()) << refused.text;
    EXPECT_NE(parsed.error().find(refused.reason), std::string::npos) << parsed.error();
  }
}

TEST(ServiceDoubleScenario, WithoutAFlagsKeyEveryFlagsRequestIsRefused) {
  auto service = ServiceDouble::start(parse_scenario(kScenario).value()).value();
  EXPECT_EQ(send(*service, http::Method::kPost, "/flags/?v=2",
                 R"({"api_key":"","distinct_id":"user:u1"})")
                .status,
            401);
}

TEST(ServiceDoubleControl, RequestsScriptsAndClockUnderTheControlPath) {
  auto service = ServiceDouble::start(parse_scenario(kScenario).value()).value();
  EXPECT_EQ(send(*service, http::Method::kGet, "/health").status, 200);

  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/script",
                 R"({"method":"GET","path":"/health","status":503,"body":"down","bare":true})")
                .status,
            200);
  auto scripted = send(*service, http::Method::kGet, "/health");
  EXPECT_EQ(scripted.status, 503);
  EXPECT_EQ(scripted.body, "down");
  EXPECT_EQ(send(*service, http::Method::kGet, "/health").status, 200);

  auto requests = send(*service, http::Method::kGet, "/__double/requests");
  auto list = json::parse_value(requests.body).value();
  ASSERT_EQ(list.size(), 3u);  // the control requests are not recorded
  EXPECT_EQ(list[0]["method"], "GET");
  EXPECT_EQ(list[0]["target"], "/health");

  const std::int64_t start = service->now();
  auto clock = send(*service, http::Method::kPost, "/__double/clock", R"({"advance_secs":60})");
  EXPECT_EQ(clock.status, 200);
  EXPECT_EQ(service->now(), start + 60);
  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/clock", R"({"advance_secs":"x"})").status,
            400);
  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/script", R"({"status":500})").status,
            400);
}

TEST(ServiceDoubleControl, AccountsAddedOverHttpCanSignIn) {
  auto service = ServiceDouble::start().value();
  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/accounts",
                 R"({"email":"b@example.com","password":"pw","user":{"id":"u2","username":"b",)"
                 R"("email":"b@example.com","created_at":"c","updated_at":"u","status":"active"}})")
                .status,
            200);
  auto login = send(*service, http::Method::kPost, "/api/v1/auth/login",
                    R"({"email":"b@example.com","password":"pw"})");
  ASSERT_EQ(login.status, 200);
  auto body = json::parse_value(login.body).value();
  EXPECT_EQ(body["data"]["user"]["id"], "u2");
  EXPECT_EQ(body["data"]["session_type"], "desktop");
  EXPECT_TRUE(body["data"]["token"].is_string());

  const std::string token = body["data"]["token"].get<std::string>();
  service->revoke(token);
  EXPECT_FALSE(service->session_for(token).has_value());
}

}  // namespace
}  // namespace pelmor::service_double

namespace pelmor::service_double {
namespace {

TEST(ServiceDoubleUpdates, ServesThePolicyAsGivenAndFilesFramedAsAsked) {
  auto service = ServiceDouble::start().value();
  EXPECT_EQ(send(*service, http::Method::kGet, "/windows/emergency.json").status, 404);
  // Kept as text, so a repeated key reaches the client as it was written.
  service->set_emergency_policy(R"({"forceInstall":true,"forceInstall":false})");
  auto policy = send(*service, http::Method::kGet, "/windows/emergency.json");
  EXPECT_EQ(policy.status, 200);
  EXPECT_EQ(policy.body, R"({"forceInstall":true,"forceInstall":false})");
  service->set_update_description(R"({"version":"1.0.0"})");
  EXPECT_EQ(send(*service, http::Method::kGet, "/windows/latest/exe.json").body,
            R"({"version":"1.0.0"})");

  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/files",
                 R"({"path":"/packages/p.exe","body":"MZ0123456789","framing":"chunked",)"
                 R"("chunk_size":4})")
                .status,
            200);
  auto package = send(*service, http::Method::kGet, "/packages/p.exe");
  EXPECT_EQ(package.body, "MZ0123456789");
  EXPECT_EQ(package.headers.find("Content-Length"), std::nullopt);
  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/files",
                 R"({"path":"/packages/gone.exe","status":404,"body":"no"})")
                .status,
            200);
  EXPECT_EQ(send(*service, http::Method::kGet, "/packages/gone.exe").status, 404);
  EXPECT_EQ(send(*service, http::Method::kPost, "/__double/files",
                 R"({"path":"/p","framing":"sideways"})")
                .status,
            400);
}

}  // namespace
}  // namespace pelmor::service_double
