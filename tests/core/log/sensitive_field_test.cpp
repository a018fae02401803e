/*
 * Checks which field names count as secret and where the filtering takes effect. The name test is
 * probed with two lists, one that must match and one that must not; a console output and a direct
 * call of the formatter then show that the first hides such values by default and the second does
 * not.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/console_output.hpp"
#include "core/log/log.hpp"
#include "core/log/text_format.hpp"

namespace pelmor::log {
namespace {

TEST(SensitiveField, NamesOfSecretsAndArguments) {
  // Case and separators make no difference: "apiKey", "api-key" and "API_KEY" all match.
  for (const auto* name :
       {"password",    "newPassword", "PASSWD",      "access_token",  "refreshToken",
        "token",       "apiKey",      "api-key",     "API_KEY",       "client_secret",
        "session",     "session_id",  "sentry_dsn",  "dsn",           "args",
        "command_args", "arguments",  "Authorization", "cookie",      "credentials",
        "private_key", "license_key", "signingKey",  "access-key"}) {
    EXPECT_TRUE(is_sensitive_field(name)) << name;
  }
  // A plain key is a store or registry key: the line must say which one.
  for (const auto* name : {"key", "Key", "store_key", "sub_key", "key_path", "original_key",
                           "path", "user", "bytes", "registry_key_count", "keyboard", "target",
                           "status", "error", "elapsed_ms", "url", "count"}) {
    EXPECT_FALSE(is_sensitive_field(name)) << name;
  }
}

TEST(SensitiveField, ConsoleFiltersByDefaultAndTheTextFormOnlyWhenAsked) {
  std::vector<std::string> lines;
  {
    // The writer callback appends to `lines` by reference, so `lines` is declared outside the
    // block and outlives the output.
    const auto console = attach(
        make_console_output(ConsoleOptions{
            .colour = false, .writer = [&](std::string_view line) { lines.emplace_back(line); }}),
        Level::info);
    PELMOR_LOG_INFO("pelmor::test", "Refreshed", field("access_token", "abc"), field("n", 2));
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("access_token=[Filtered] n=2"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("abc"), std::string::npos);

  // Default TextOptions leave the value readable, so code that calls format_event directly has to
  // ask for filtering.
  const Field fields[] = {{"token", Value("abc")}};
  Event event;
  event.target = "t";
  event.fields = fields;
  EXPECT_NE(format_event(event, TextOptions{}).find("token=abc"), std::string::npos);
}

}  // namespace
}  // namespace pelmor::log
