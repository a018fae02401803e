// Program entry before the managed state: the gates, the bindings mode and the panic hook.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>

#include "app/entry.hpp"
#include "app/panic.hpp"
#include "app/program.hpp"
#include "app/startup.hpp"
#include "core/config.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/system/os_version.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::app {
namespace {

struct GateCase {
  std::string name;
  std::function<void(windows::sim::SimMachine&)> arrange;
  std::optional<std::string> message;  // the whole text; "prefix..." checks the start only
};

void set_build(windows::sim::SimMachine& sim, std::string value) {
  auto key = sim.machine().registry().create_key(windows::RegistryRoot::local_machine,
                                                 std::string(core::kCurrentVersionKey));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_value("CurrentBuildNumber", windows::RegSz{std::move(value)}));
}

TEST(StartGates, RefuseWithTheirTexts) {
  const std::string no_number =
      "pelmor could not determine your Windows version and must exit.\n\nWindows 10 or later is "
      "required.";
  const std::vector<GateCase> cases = {
      {"a supported build", [](auto& sim) { set_build(sim, "19045"); }, std::nullopt},
      {"the first supported build", [](auto& sim) { set_build(sim, "10240"); }, std::nullopt},
      {"one build too old", [](auto& sim) { set_build(sim, "10239"); },
       "pelmor requires Windows 10 or later and cannot start on this version of Windows.\n\n"
       "Detected Windows build: 10239.\nMinimum supported build: 10240."},
      {"no build number", [](auto&) {}, no_number},
      {"a build that is no number", [](auto& sim) { set_build(sim, "19045a"); }, no_number},
      {"an unreadable build",
       [](auto& sim) {
         set_build(sim, "19045");
         sim.fail_next("registry.get_value", 5);
       },
       "pelmor could not verify your Windows version and must exit.\n\nError: ..."},
      {"not elevated",
       [](auto& sim) {
         set_build(sim, "19045");
         sim.identity().set({.elevated = false});
       },
       "pelmor cannot start without administrator privileges.\n\nPlease right-click pelmor and "
       "select 'Run as administrator'."},
      {"elevation unknown",
       [](auto& sim) {
         set_build(sim, "19045");
         sim.fail_next("identity.is_elevated", 5);
       },
       "pelmor could not verify administrator privileges and must exit.\n\nError: ..."},
      {"no multithreaded apartment",
       [](auto& sim) {
         set_build(sim, "19045");
         sim.fail_next("com.increment_mta_usage", 0x8001010Eu);
       },
       "pelmor could not initialize the Windows runtime and must exit.\n\nError: ..."},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    windows::sim::SimMachine sim;
    c.arrange(sim);
    const auto refused = check_start_gates(sim.machine());
    ASSERT_EQ(refused.has_value(), c.message.has_value()) << refused.value_or("");
    if (!c.message) continue;
    if (c.message->ends_with("...")) {
      const std::string prefix = c.message->substr(0, c.message->size() - 3);
      EXPECT_TRUE(refused->starts_with(prefix)) << *refused;
      EXPECT_GT(refused->size(), prefix.size()) << "the error's text is missing";
    } else {
      EXPECT_EQ(*refused, *c.message);
    }
  }
}

// Runs `body` with the working directory at `folder`.
template <class F>
void in_folder(const std::filesystem::path& folder, F body) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  body();
  std::filesystem::current_path(before);
}

TEST(BindingsMode, ComesBeforeEveryGateWhereverTheArgumentIs) {
  pelmor::testing::TempFolder root;
  std::filesystem::create_directories(root / "src/lib");
  std::filesystem::create_directories(root / "app");
  windows::sim::SimMachine sim;  // no build number: every launch would be refused
  ProgramPlatform platform;
  platform.machine = &sim.machine();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"pelmor", "--verbose", "--generate-bindings"},
        std::vector<std::string>{"--generate-bindings"}}) {
    std::filesystem::remove(root / "src/lib/bindings.ts");
    ::testing::internal::CaptureStderr();
    int code = -1;
    in_folder(root / "app", [&] { code = run(args, platform); });
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(errors.find("pelmor startup error"), std::string::npos) << errors;
    const std::string text = pelmor::testing::read_text(root / "src/lib/bindings.ts");
    EXPECT_TRUE(text.starts_with("// @ts-nocheck\n")) << text.substr(0, 80);
    EXPECT_NE(text.find("export const commands = {"), std::string::npos);
    // Each command's text is its doc comment.
    EXPECT_NE(text.find("/**\n * Cleans all items in multiple `CleanupScanResult` instances.\n "
                        "*/\nasync cleanScanResults("),
              std::string::npos);
    EXPECT_TRUE(sim.single_instance().held().empty());
  }
}

TEST(BindingsMode, AFailedExportSaysWhyAndExits1) {
  pelmor::testing::TempFolder root;  // no ../src/lib
  std::filesystem::create_directories(root / "app");
  ::testing::internal::CaptureStderr();
  int code = -1;
  in_folder(root / "app", [&] { code = run_bindings_mode(); });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("Failed to export TypeScript bindings: cannot open "
                        "../src/lib/bindings.ts for writing\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("PANIC"), std::string::npos) << errors;
  EXPECT_FALSE(std::filesystem::exists(root / "src"));
}

// The three address lines in their order, from the configuration as the environment made it;
// credentials and query values of an address set from outside do not reach the log.
TEST(ServiceAddresses, AreLoggedInOrderWithoutTheirSecrets) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{},
       {"Using BASE URL: https://api.pelmor.app", "Using API URL: https://api.pelmor.app/api/v1",
        "Emergency update policy: https://updates.pelmor.app/windows/emergency.json"}},
      {{{"PELMOR_SERVICE_ORIGIN", "http://127.0.0.1:4000"},
        {"PELMOR_EMERGENCY_UPDATE_URL",
         " https://ops:hunter2@cdn.example.com/e.json?sig=c2lnbmVk&token=t0k "}},
       {"Using BASE URL: http://127.0.0.1:4000", "Using API URL: http://127.0.0.1:4000/api/v1",
        "Emergency update policy: "
        "https://[Filtered]@cdn.example.com/e.json?sig=[Filtered]&token=[Filtered]"}},
  };
  for (const Case& c : cases) {
    // The addresses as the machine's own variables give them.
    const core::BackendConfig config = core::load_backend_config(
        core::no_machine_variable, [&c](std::string_view name) -> std::optional<std::string> {
          const auto found = c.environment.find(std::string(name));
          if (found == c.environment.end()) return std::nullopt;
          return found->second;
        });
    log::testing::CaptureOutput capture;
    log_service_addresses(config);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), c.lines.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].level, log::Level::info);
      EXPECT_EQ(events[i].target, "pelmor");
      EXPECT_EQ(events[i].message, c.lines[i]);
      EXPECT_TRUE(events[i].fields.empty());
      EXPECT_EQ(events[i].line.find("hunter2"), std::string::npos) << events[i].line;
      EXPECT_EQ(events[i].line.find("c2lnbmVk"), std::string::npos) << events[i].line;
    }
  }
}

TEST(PanicHook, LogsTheLocationAndThePayload) {
  log::testing::CaptureOutput capture;
  ::testing::internal::CaptureStderr();
  log_panic("src/x.cpp:10:5", "boom");
  log_panic("src/y.cpp:1:1", "");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors,
            "PANIC at src/x.cpp:10:5: boom\nPANIC at src/y.cpp:1:1: Unknown panic payload\n");
  const auto events = capture.find(log::Level::error, "PANIC OCCURRED - Application crashed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "panic");
  EXPECT_EQ(events[0].field_text("location"), "src/x.cpp:10:5");
  EXPECT_EQ(events[0].field_text("message"), "boom");
  EXPECT_EQ(events[1].field_text("message"), "Unknown panic payload");
}

TEST(PanicHookDeathTest, AFatalErrorEndsTheProcessAfterItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(panic("state is broken"), "PANIC at .*entry_test\\.cpp:.*: state is broken");
}

TEST(PanicHookDeathTest, AnUncaughtErrorOnAnyThreadGoesThroughTheHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_panic_hook();
        std::thread([] { throw std::runtime_error("worker failed"); }).join();
      },
      "PANIC at .*: worker failed");
  EXPECT_DEATH(
      {
        install_panic_hook();
        std::thread([] { throw 42; }).join();
      },
      "PANIC at .*: Unknown panic payload");
}

}  // namespace
}  // namespace pelmor::app
