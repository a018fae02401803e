// The service double's program as a person runs it: it prints its origin first, answers the
// account routes from its scenario, and ends when its standard input closes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/http/http_client.hpp"
#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::service_double {
namespace {

TEST(ServiceDoubleProgram, PrintsItsOriginServesAndStopsWithItsInput) {
  testing::TempFolder folder;
  const auto scenario = folder.path() / "scenario.json";
  std::ofstream(scenario) << R"({"accounts":[{"email":"ada@example.com","password":"pw",)"
                             R"("user":{"id":"u1","username":"ada","email":"ada@example.com",)"
                             R"("created_at":"c","updated_at":"u","status":"active"}}]})";
  // Made before the fork: the child only calls what is safe after it.
  const std::string program = pelmor::checkout::built_program("pelmor_service_double");
  const std::string path = scenario.string();
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    close(input[1]);
    close(output[0]);
    execl(program.c_str(), program.c_str(), "--scenario", path.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  FILE* out = fdopen(output[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
  std::string origin(line);
  while (!origin.empty() && (origin.back() == '\n' || origin.back() == '\r')) origin.pop_back();
  EXPECT_TRUE(origin.starts_with("http://127.0.0.1:")) << origin;

  auto client = http::make_http_client().value();
  http::HttpRequest login;
  login.method = http::Method::kPost;
  login.url = origin + "/api/v1/auth/login";
  login.body = R"({"email":"ada@example.com","password":"pw"})";
  auto answered = client->send(login);
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  EXPECT_EQ(answered->status, 200);
  EXPECT_EQ(json::parse_value(answered->body).value()["data"]["user"]["id"], "u1");
  http::HttpRequest wrong = login;
  wrong.body = R"({"email":"ada@example.com","password":"nope"})";
  EXPECT_EQ(client->send(wrong).value().status, 401);

  close(input[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::fclose(out);
}

}  // namespace
}  // namespace pelmor::service_double
