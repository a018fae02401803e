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

TEST(Redaction, PathsGoThroughTheirText) {
  const std::filesystem::path path(u8"C:\\Users\\zoë\\Desktop\\file.txt");
  EXPECT_EQ(redact_path(path), R"(C:\Users\***\Desktop\file.txt)");
}

}  // namespace
}  // namespace pelmor::core
