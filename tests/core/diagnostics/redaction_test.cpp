#include "core/diagnostics/redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pelmor::core {
namespace {

TEST(Redaction, TableOfPaths) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {R"(C:\Users\player\AppData\Local\Temp\x.tmp)", R"(C:\Users\***\AppData\Local\Temp\x.tmp)"},
      {"d:/users/Player/Desktop", "d:/users/***/Desktop"},
      {R"(C:/USERS\ada/x)", R"(C:/USERS\***/x)"},
      // A path that ends right after the account name still names the user.
      {R"(C:\Users\player)", R"(C:\Users\***)"},
      {R"(C:\Users\player\)", R"(C:\Users\***\)"},
      {R"(C:\Program Files\App)", R"(C:\Program Files\App)"},
      {R"(C:\Users\\x)", R"(C:\Users\\x)"},
      {R"(\\server\share\Users\player\x)", R"(\\server\share\Users\player\x)"},
      {R"(C:Users\player\x)", R"(C:Users\player\x)"},
      {R"(deleting C:\Users\a\x and D:\Users\b\y)",
       R"(deleting C:\Users\***\x and D:\Users\***\y)"},
      {R"(XC:\Users\a\x)", R"(XC:\Users\***\x)"},
      {R"(C:\Users\José Ñ\x)", R"(C:\Users\***\x)"},
      {R"(C:\Userss\a\x)", R"(C:\Userss\a\x)"},
      {"", ""},
      {"no paths here", "no paths here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_user_paths(c.text), c.redacted) << c.text;
}

TEST(Redaction, TableOfSecrets) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  const Case cases[] = {
      {"Authorization: Bearer eyJhbGciOi.J9-x_y~z+/=", "Authorization: Bearer [Filtered]"},
      {"bearer\tabc def", "bearer\t[Filtered] def"},
      {"unbearer abc", "unbearer abc"},
      {"Bearer ", "Bearer "},
      {R"({"password":"p\"w","email":"e"})", R"({"password":"[Filtered]","email":"e"})"},
      {R"({"code" : "123456"})", R"({"code" : "[Filtered]"})"},
      {R"({"mfa_temporary_token":"t","temporary_token":"u","session_token":"v"})",
       R"({"mfa_temporary_token":"[Filtered]","temporary_token":"[Filtered]",)"
       R"("session_token":"[Filtered]"})"},
      {R"("body":"{\"refresh_token\":\"r\",\"x\":1}")",
       R"("body":"{\"refresh_token\":\"[Filtered]\",\"x\":1}")"},
      {R"({"api_key":"phc_abc","distinct_id":"user:1"})",
       R"({"api_key":"[Filtered]","distinct_id":"user:1"})"},
      {R"({"token":null,"state":5})", R"({"token":null,"state":5})"},
      {R"({"tokens":"kept","Password":"kept"})", R"({"tokens":"kept","Password":"kept"})"},
      {"/cb?state=abc&code=xyz#frag", "/cb?state=[Filtered]&code=[Filtered]#frag"},
      {"/list?include_read=true&token=t 1", "/list?include_read=true&token=[Filtered] 1"},
      {"status code=404", "status code=404"},
      {"", ""},
      {"nothing to hide", "nothing to hide"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.text), c.redacted) << c.text;
}

TEST(Redaction, TableOfUrls) {
  struct Case {
    std::string url;
    std::string redacted;
  };
  const Case cases[] = {
      {"https://updates.example.com/windows/emergency.json",
       "https://updates.example.com/windows/emergency.json"},
      {"https://updates.example.com", "https://updates.example.com"},
      {"http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/api/v1"},
      {"https://ops:hunter2@updates.example.com/e.json",
       "https://[Filtered]@updates.example.com/e.json"},
      {"https://a@b@updates.example.com", "https://[Filtered]@updates.example.com"},
      {"https://cdn.example.com/e.json?sig=abc%2F&se=2027&key=k1",
       "https://cdn.example.com/e.json?sig=[Filtered]&se=[Filtered]&key=[Filtered]"},
      {"https://cdn.example.com/e.json?s3cr3t", "https://cdn.example.com/e.json?[Filtered]"},
      {"https://cdn.example.com/e.json?a=&&b", "https://cdn.example.com/e.json?a=&&[Filtered]"},
      {"https://cdn.example.com/e.json?", "https://cdn.example.com/e.json?"},
      {"https://cdn.example.com/e.json#t0k", "https://cdn.example.com/e.json#[Filtered]"},
      {"https://u:p@cdn.example.com?token=t#f",
       "https://[Filtered]@cdn.example.com?token=[Filtered]#[Filtered]"},
      {"not a url?token=t", "not a url?token=[Filtered]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(log::redact_url(c.url), c.redacted) << c.url;
}

TEST(Redaction, PathsGoThroughTheirText) {
  const std::filesystem::path path(u8"C:\\Users\\zoë\\Desktop\\file.txt");
  EXPECT_EQ(redact_path(path), R"(C:\Users\***\Desktop\file.txt)");
}

}  // namespace
}  // namespace pelmor::core
