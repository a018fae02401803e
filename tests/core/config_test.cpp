#include "core/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "core/log/testing/capture_output.hpp"

namespace pelmor::core {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

EnvironmentLookup lookup_in(const Vars& vars) {
  return [&vars](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The variables as an administrator and the user set them: the addresses in the machine's own
// variables, everything else in the process environment.
BackendConfig load(const Vars& vars) {
  Vars process;
  Vars machine;
  for (const auto& [name, value] : vars) {
    const bool address =
        std::ranges::find(kMachineOnlyVariables, name) != std::end(kMachineOnlyVariables);
    (address ? machine : process)[name] = value;
  }
  return load_backend_config(lookup_in(process), lookup_in(machine));
}

TEST(BackendConfig, DefaultsWithoutAnyVariable) {
  const auto config = load({});
  EXPECT_EQ(config.log_level, log::Level::warn);
  EXPECT_EQ(config.file_log_level, log::Level::warn);
  EXPECT_TRUE(config.file_logging);
  EXPECT_EQ(config.log_file_max_bytes, 10485760u);
  EXPECT_EQ(config.log_file_max_files, 5u);
  EXPECT_FALSE(config.devtools_logging);
  EXPECT_FALSE(config.sentry_enabled);
  EXPECT_FALSE(config.sentry_dsn);
  EXPECT_FALSE(config.sentry_traces_sample_rate);
  EXPECT_TRUE(config.sentry_logs_enabled);
  EXPECT_EQ(config.api_host, kServiceOrigin);
  EXPECT_EQ(config.api_url, std::string(kServiceOrigin) + "/api/v1");
  EXPECT_EQ(config.emergency_policy_url, std::string(kUpdateOrigin) + "/windows/emergency.json");
  EXPECT_TRUE(config.api_host.starts_with("https://"));
  EXPECT_FALSE(config.api_host.ends_with("/"));
}

TEST(BackendConfig, ServiceOriginOverrides) {
  struct Case {
    std::string value;
    std::string api_host;  // empty: the compiled origin, with a WARN
  };
  const Case cases[] = {
      {"https://staging.pelmor.app", "https://staging.pelmor.app"},
      {"HTTPS://Staging.Pelmor.App/", "https://staging.pelmor.app"},
      {" https://api.example.com:8443 ", "https://api.example.com:8443"},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000"},
      {"http://127.8.9.10:1/", "http://127.8.9.10:1"},
      {"HTTP://LocalHost:7", "http://localhost:7"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"http://api.pelmor.app", ""},
      {"http://10.0.0.1:80", ""},
      {"http://0127.0.0.1:80", ""},
      {"https://user:pass@api.pelmor.app", ""},
      {"https://api.pelmor.app/v2", ""},
      {"https://api.pelmor.app//", ""},
      {"https://api.pelmor.app?x=1", ""},
      {"https://api.pelmor.app#top", ""},
      {"ftp://api.pelmor.app", ""},
      {"https://", ""},
      {"api.pelmor.app", ""},
      {"https://api.pelmor.app:99999", ""},
  };
  for (const auto& c : cases) {
    log::testing::CaptureOutput capture;
    const auto config = load({{"PELMOR_SERVICE_ORIGIN", c.value}});
    const std::string expected = c.api_host.empty() ? std::string(kServiceOrigin) : c.api_host;
    EXPECT_EQ(config.api_host, expected) << c.value;
    EXPECT_EQ(config.api_url, expected + "/api/v1") << c.value;
    const auto warnings = capture.find(log::Level::warn, "PELMOR_SERVICE_ORIGIN");
    EXPECT_EQ(warnings.size(), c.api_host.empty() ? 1u : 0u) << c.value;
    // The refused text is not repeated: it may hold credentials.
    for (const auto& warning : warnings) EXPECT_EQ(warning.line.find(c.value), std::string::npos);
  }
  EXPECT_EQ(load({{"PELMOR_SERVICE_ORIGIN", "  "}}).api_host, kServiceOrigin);
}

TEST(BackendConfig, FlagWords) {
  struct Case {
    std::string value;
    std::optional<bool> flag;
  };
  const Case cases[] = {{"1", true},
                        {"on", true},
                        {"YES", true},
                        {" True\t", true},
                        {"0", false},
                        {"Off", false},
                        {"no", false},
                        {"FALSE", false},
                        {"2", std::nullopt},
                        {"", std::nullopt},
                        {"maybe", std::nullopt},
                        {"\xff", std::nullopt},
                        {"\xe3\x80\x80yes\xc2\xa0", true}};
  for (const auto& c : cases) {
    const Vars vars{{"PELMOR_X", c.value}};
    EXPECT_EQ(read_env_flag(lookup_in(vars), "PELMOR_X"), c.flag) << c.value;
  }
  EXPECT_EQ(read_env_flag(lookup_in({}), "PELMOR_X"), std::nullopt);
}

TEST(BackendConfig, BooleanVariablesAndTheirDefaults) {
  EXPECT_FALSE(load({{"PELMOR_FILE_LOGGING", "off"}}).file_logging);
  EXPECT_TRUE(load({{"PELMOR_FILE_LOGGING", "2"}}).file_logging);
  EXPECT_TRUE(load({{"PELMOR_DEVTOOLS_LOGGING", "yes"}}).devtools_logging);
  EXPECT_FALSE(load({{"PELMOR_DEVTOOLS_LOGGING", "sure"}}).devtools_logging);
  EXPECT_FALSE(load({{"PELMOR_ENABLE_SENTRY_LOGS", "0"}}).sentry_logs_enabled);
  EXPECT_TRUE(load({{"PELMOR_ENABLE_SENTRY_LOGS", ""}}).sentry_logs_enabled);
}

TEST(BackendConfig, LogLevels) {
  struct Case {
    std::string value;
    std::optional<log::Level> level;
  };
  const Case cases[] = {
      {"", log::Level::error},      {"   ", log::Level::error},   {" Warning ", log::Level::warn},
      {"warn", log::Level::warn},   {"OFF", log::Level::off},     {"Info", log::Level::info},
      {"debug", log::Level::debug}, {"TRACE", log::Level::trace}, {"0", log::Level::off},
      {"3", log::Level::info},      {"+5", log::Level::trace},    {"6", std::nullopt},
      {"-1", std::nullopt},         {"+", std::nullopt},          {"-", std::nullopt},
      {"verbose", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_env_log_level(c.value), c.level) << "'" << c.value << "'";
    const auto config = load({{"PELMOR_LOG_LEVEL", c.value}, {"PELMOR_FILE_LOG_LEVEL", c.value}});
    EXPECT_EQ(config.log_level, c.level.value_or(log::Level::warn)) << c.value;
    EXPECT_EQ(config.file_log_level, c.level.value_or(log::Level::warn)) << c.value;
  }
}

TEST(BackendConfig, LogFileLimits) {
  struct Case {
    std::string value;
    std::uint64_t bytes;
    std::uint64_t files;
  };
  const Case cases[] = {
      {"0", 10485760, 5},
      {"-5", 10485760, 5},
      {"10MB", 10485760, 5},
      {"", 10485760, 5},
      {"1234567890123456789012345", 10485760, 5},
      {"+2048", 2048, 2048},
      {" 7 ", 7, 7},
      {"18446744073709551615", 18446744073709551615u, 18446744073709551615u},
      {"18446744073709551616", 10485760, 5},
      {"1_000", 10485760, 5},
  };
  for (const auto& c : cases) {
    const auto config =
        load({{"PELMOR_LOG_FILE_MAX_BYTES", c.value}, {"PELMOR_LOG_FILE_MAX_FILES", c.value}});
    EXPECT_EQ(config.log_file_max_bytes, c.bytes) << c.value;
    EXPECT_EQ(config.log_file_max_files, c.files) << c.value;
  }
}

TEST(BackendConfig, SentryNeedsItsSwitchAndADsn) {
  const std::string kDsn = "https://public@errors.example.com/42";
  {
    log::testing::CaptureOutput capture;
    const auto config = load({{"PELMOR_ENABLE_SENTRY", "YES"}});
    EXPECT_FALSE(config.sentry_enabled);
    EXPECT_EQ(capture.find(log::Level::warn, "no DSN provided").size(), 1u);
  }
  {
    log::testing::CaptureOutput capture;
    const auto config = load({{"PELMOR_ENABLE_SENTRY", "yes"}, {"PELMOR_SENTRY_DSN", "   "}});
    EXPECT_FALSE(config.sentry_enabled);
    EXPECT_FALSE(config.sentry_dsn);
    EXPECT_EQ(capture.count(log::Level::warn), 1u);
  }
  {
    log::testing::CaptureOutput capture;
    const auto dsn = " " + kDsn + " ";
    const auto config = load({{"PELMOR_ENABLE_SENTRY", "yes"}, {"PELMOR_SENTRY_DSN", dsn}});
    EXPECT_TRUE(config.sentry_enabled);
    EXPECT_EQ(config.sentry_dsn, dsn);  // kept as set
    EXPECT_EQ(capture.count(log::Level::warn), 0u);
  }
  {
    log::testing::CaptureOutput capture;
    const auto config = load({{"PELMOR_ENABLE_SENTRY", "maybe"}, {"PELMOR_SENTRY_DSN", kDsn}});
    EXPECT_FALSE(config.sentry_enabled);
    EXPECT_EQ(config.sentry_dsn, kDsn);
    EXPECT_EQ(capture.count(log::Level::warn), 0u);
  }
}

// Addresses from the environment must be https: anything else is refused with a warning and
// the compiled value stays.
TEST(BackendConfig, AddressOverridesMustBeHttps) {
  const std::string compiled = std::string(kUpdateOrigin) + "/windows/emergency.json";
  struct Case {
    std::string value;
    bool accepted;
  };
  const Case cases[] = {
      {"https://mirror.example.com/e.json", true},
      {"HTTPS://Mirror.example.com", true},
      {"http://mirror.example.com/e.json", false},
      {"file:///C:/e.json", false},
      {"https://", false},
      {"mirror.example.com", false},
      {"https://a b.example.com", false},
  };
  for (const auto& c : cases) {
    log::testing::CaptureOutput capture;
    const auto config = load({{"PELMOR_EMERGENCY_UPDATE_URL", "  " + c.value + "  "},
                              {"PELMOR_SENTRY_DSN", c.value},
                              {"PELMOR_ENABLE_SENTRY", "1"}});
    EXPECT_EQ(config.emergency_policy_url, c.accepted ? c.value : compiled) << c.value;
    EXPECT_EQ(config.sentry_enabled, c.accepted) << c.value;
    EXPECT_EQ(config.sentry_dsn.has_value(), c.accepted) << c.value;
    // One warning per refused address, plus the one about crash reporting without a DSN.
    EXPECT_EQ(capture.count(log::Level::warn), c.accepted ? 0u : 3u) << c.value;
  }
  EXPECT_EQ(load({{"PELMOR_EMERGENCY_UPDATE_URL", " \t "}}).emergency_policy_url, compiled);

  // The refused address is named in its warning without the credentials it may hold.
  log::testing::CaptureOutput capture;
  load({{"PELMOR_EMERGENCY_UPDATE_URL", "http://ops:hunter2@10.0.0.1/e.json?sig=abc"}});
  const auto refused = capture.find(log::Level::warn, "Ignoring PELMOR_EMERGENCY_UPDATE_URL");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].target, "pelmor::config");
  EXPECT_EQ(refused[0].field_text("value"), "http://[Filtered]@10.0.0.1/e.json?sig=[Filtered]");
}

// The policy address may be plain http to a loopback address (the tests' own servers), and it
// follows PELMOR_UPDATE_ORIGIN when it is not given itself.
TEST(BackendConfig, EmergencyPolicyOnLoopbackAndUpdateOrigin) {
  EXPECT_EQ(load({{"PELMOR_EMERGENCY_UPDATE_URL", "http://127.0.0.1:8080/e.json"}})
                .emergency_policy_url,
            "http://127.0.0.1:8080/e.json");
  EXPECT_EQ(load({{"PELMOR_EMERGENCY_UPDATE_URL", "http://10.0.0.1/e.json"}}).emergency_policy_url,
            std::string(kUpdateOrigin) + "/windows/emergency.json");
  EXPECT_EQ(load({{"PELMOR_UPDATE_ORIGIN", "http://127.0.0.1:9/"}}).emergency_policy_url,
            "http://127.0.0.1:9/windows/emergency.json");
  EXPECT_EQ(load({{"PELMOR_UPDATE_ORIGIN", "http://updates.example.com"}}).emergency_policy_url,
            std::string(kUpdateOrigin) + "/windows/emergency.json");
}

// The addresses come from the machine's own variables alone: a process value of the same name,
// as any process of the user can set one, is not taken, and is named once by the start-up's
// warning.
TEST(BackendConfig, AddressesAreTakenFromTheMachineOnly) {
  const std::string loopback = "http://127.0.0.1:4000";
  const std::string dsn = "https://key@errors.example.com/3";
  struct Case {
    std::string_view name;
    std::string value;
    // What the configuration holds for it: from the machine, and with nothing there.
    std::function<std::string(const BackendConfig&)> held;
    std::string from_machine;
    std::string compiled;
  };
  const auto dsn_of = [](const BackendConfig& config) { return config.sentry_dsn.value_or(""); };
  const Case cases[] = {
      {kServiceOriginVariable, loopback, [](const BackendConfig& c) { return c.api_host; },
       loopback, std::string(kServiceOrigin)},
      {kUpdateOriginVariable, loopback,
       [](const BackendConfig& c) { return c.emergency_policy_url; },
       loopback + "/windows/emergency.json",
       std::string(kUpdateOrigin) + "/windows/emergency.json"},
      {kEmergencyUpdateUrlVariable, loopback + "/e.json",
       [](const BackendConfig& c) { return c.emergency_policy_url; }, loopback + "/e.json",
       std::string(kUpdateOrigin) + "/windows/emergency.json"},
      {kSentryDsnVariable, dsn, dsn_of, dsn, std::string(kCompiledSentryDsn)},
  };
  for (const Case& c : cases) {
    const Vars given{{std::string(c.name), c.value}};
    const Vars none;
    EXPECT_EQ(c.held(load_backend_config(lookup_in(none), lookup_in(given))), c.from_machine)
        << c.name;
    EXPECT_EQ(c.held(load_backend_config(lookup_in(given), lookup_in(none))), c.compiled) << c.name;
    // Over the machine's own value, the user's is not taken either.
    const Vars user{{std::string(c.name), "https://user.example.com"}};
    EXPECT_EQ(c.held(load_backend_config(lookup_in(user), lookup_in(given))), c.from_machine)
        << c.name;
  }
}

TEST(BackendConfig, EachIgnoredUserAddressIsNamedOnceWithoutItsValue) {
  struct Case {
    std::optional<std::string> process;
    std::optional<std::string> machine;
    bool warns;
  };
  const Case cases[] = {
      {"https://user@user.example.com/1", std::nullopt, true},
      {"https://user@user.example.com/1", "https://key@machine.example.com/2", true},
      {"", std::nullopt, true},
      // What Windows gives every process from the machine's own variables is no user value.
      {"https://key@machine.example.com/2", "https://key@machine.example.com/2", false},
      {std::nullopt, "https://key@machine.example.com/2", false},
      {std::nullopt, std::nullopt, false},
  };
  for (const std::string_view name : kMachineOnlyVariables) {
    for (const Case& c : cases) {
      Vars process{{"PELMOR_LOG_LEVEL", "debug"}};
      Vars machine;
      if (c.process) process[std::string(name)] = *c.process;
      if (c.machine) machine[std::string(name)] = *c.machine;
      log::testing::CaptureOutput capture;
      warn_ignored_user_addresses(lookup_in(process), lookup_in(machine));
      const auto warnings = capture.find(log::Level::warn, std::string(name));
      ASSERT_EQ(warnings.size(), c.warns ? 1u : 0u) << name << " " << c.process.value_or("-");
      EXPECT_EQ(capture.events().size(), warnings.size()) << name;
      for (const auto& warning : warnings) {
        EXPECT_EQ(warning.target, "pelmor::config");
        EXPECT_EQ(warning.line.find("user.example.com"), std::string::npos) << warning.line;
      }
    }
  }
}

TEST(BackendConfig, TracesSampleRate) {
  struct Case {
    std::string value;
    std::optional<float> rate;
  };
  const Case cases[] = {
      {"0.5", 0.5f},         {" 1.5 ", 1.0f},       {"-2", 0.0f},        {"1e-1", 0.1f},
      {".25", 0.25f},        {"inf", 1.0f},         {"-Infinity", 0.0f}, {"NaN", std::nullopt},
      {"nan", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},  {"0x1", std::nullopt},
      {"1e", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load({{"PELMOR_SENTRY_TRACES_SAMPLE_RATE", c.value}}).sentry_traces_sample_rate,
              c.rate)
        << c.value;
  }
}

TEST(BackendConfig, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_white_space("\xc2\xa0 a b\xe2\x80\xa8\t"), "a b");
  EXPECT_EQ(trim_unicode_white_space("\xe2\x80\x8b"
                                     "a"),
            "\xe2\x80\x8b"
            "a");  // ZWSP is not
  EXPECT_EQ(trim_unicode_white_space(" \xff "), "\xff");
}

}  // namespace
}  // namespace pelmor::core
