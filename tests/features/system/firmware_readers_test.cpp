// The hostname, BIOS and board readers over seeded machines, and their commands through a command
// table.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/registry.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "core/windows/sim/standard_messages.hpp"
#include "features/system/bios/bios.hpp"
#include "features/system/hostname/hostname.hpp"
#include "features/system/inventory/system_commands.hpp"
#include "features/system/motherboard/motherboard.hpp"
#include "support/dispatch_call.hpp"
#include "support/managed_machine.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

namespace fs = std::filesystem;
using windows::RegistryRoot;

constexpr const char* kBios = "HARDWARE\\DESCRIPTION\\System\\BIOS";

struct Seeded {
  std::string name;
  windows::RegistryValue value;
};

void seed_values(windows::sim::SimMachine& sim, const std::vector<Seeded>& values) {
  for (const Seeded& one : values) {
    ASSERT_TRUE(windows::write_registry_value(sim.machine().registry(), RegistryRoot::local_machine,
                                              kBios, one.name, one.value));
  }
}

class FirmwareReaders : public ::testing::Test {
 protected:
  FirmwareReaders() : runtime_(options()) {}
  ~FirmwareReaders() override { runtime_.shutdown(); }

  static runtime::RuntimeOptions options() {
    runtime::RuntimeOptions options;
    options.worker_threads = 2;
    return options;
  }

  template <class T>
  T run(asio::awaitable<T> work) {
    return runtime::block_on(runtime_, std::move(work));
  }

  runtime::Runtime runtime_;
  windows::sim::SimMachine sim_;
};

TEST_F(FirmwareReaders, TheHostnameIsTheComputerName) {
  windows::sim::SimSystemInfo::State state;
  state.computer_name = "GAMING-PC";
  sim_.system_info().set(state);
  auto name = run(fetch_hostname_text(sim_.machine().system_info()));
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "GAMING-PC");
}

TEST_F(FirmwareReaders, AFailedComputerNameIsAnOperationError) {
  sim_.fail_next("system_info.computer_name", 5);
  log::testing::CaptureOutput capture;
  auto name = run(fetch_hostname_text(sim_.machine().system_info()));
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(),
            "Failed to fetch hostname: Windows API Error: " +
                windows::sim::sim_error(5).display());
  EXPECT_EQ(capture.find(log::Level::error, "Failed to retrieve hostname from Windows API").size(),
            1u);
}

// A system whose name query succeeds even with no buffer; everything else is the simulation's.
class ProbeSucceeds final : public windows::SystemInfo {
 public:
  explicit ProbeSucceeds(windows::SystemInfo& inner) : inner_(inner) {}
  windows::SystemInfoRecord system_info() override { return inner_.system_info(); }
  windows::SystemInfoRecord native_system_info() override { return inner_.native_system_info(); }
  base::Result<void, windows::WindowsError> logical_processor_information(
      std::uint32_t relation, std::span<std::uint8_t> buffer, std::uint32_t& length) override {
    return inner_.logical_processor_information(relation, buffer, length);
  }
  std::int32_t power_information(std::uint32_t level, std::span<std::uint8_t> buffer) override {
    return inner_.power_information(level, buffer);
  }
  bool processor_feature_present(std::uint32_t feature) override {
    return inner_.processor_feature_present(feature);
  }
  std::array<std::uint32_t, 4> cpuid(std::uint32_t leaf) override { return inner_.cpuid(leaf); }
  base::Result<std::uint64_t, windows::WindowsError> installed_memory_kb() override {
    return inner_.installed_memory_kb();
  }
  base::Result<void, windows::WindowsError> computer_name(std::span<char16_t>,
                                                          std::uint32_t& size) override {
    size = 0;
    return {};
  }
  std::optional<std::int32_t> utc_offset_minutes(std::int64_t unix_seconds) override {
    return inner_.utc_offset_minutes(unix_seconds);
  }

 private:
  windows::SystemInfo& inner_;
};

TEST_F(FirmwareReaders, ANameProbeThatSucceedsIsAnError) {
  ProbeSucceeds system_info(sim_.machine().system_info());
  auto name = run(fetch_hostname_text(system_info));
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(),
            "Failed to fetch hostname: Windows API Error: Unexpected GetComputerNameW probe success "
            "(0x8007006F)");
}

TEST_F(FirmwareReaders, TheBiosTextPutsVersionVendorAndDateInTheirPlaces) {
  struct Case {
    const char* name;
    std::vector<Seeded> values;
    const char* text;
    std::vector<const char*> warnings;
  };
  const std::vector<Case> cases = {
      {"all three",
       {{"BIOSVersion", windows::RegSz{"V"}},
        {"BIOSVendor", windows::RegSz{"W"}},
        {"BIOSReleaseDate", windows::RegSz{"D"}}},
       "V by W (D)",
       {}},
      {"no key at all",
       {},
       "Unknown by Unknown (Unknown)",
       {"Failed to read BIOS version from registry", "Failed to read BIOS vendor from registry",
        "Failed to read BIOS release date from registry"}},
      {"a missing vendor, silently",
       {{"BIOSVersion", windows::RegSz{"V"}}, {"BIOSReleaseDate", windows::RegSz{"D"}}},
       "V by Unknown (D)",
       {}},
      {"an empty vendor stays empty",
       {{"BIOSVersion", windows::RegSz{"V"}},
        {"BIOSVendor", windows::RegSz{""}},
        {"BIOSReleaseDate", windows::RegSz{"D"}}},
       "V by  (D)",
       {}},
      {"a version that is not a string",
       {{"BIOSVersion", windows::RegDword{7}},
        {"BIOSVendor", windows::RegSz{"W"}},
        {"BIOSReleaseDate", windows::RegSz{"D"}}},
       "Unknown by W (D)",
       {"Failed to read BIOS version from registry"}},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    windows::sim::SimMachine sim;
    seed_values(sim, one.values);
    log::testing::CaptureOutput capture;
    auto text = run(fetch_bios_info_text(sim.machine()));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value, one.text);
    EXPECT_TRUE(text->keep);
    const auto warnings = capture.events(log::Level::warn);
    ASSERT_EQ(warnings.size(), one.warnings.size());
    for (const char* warning : one.warnings) {
      const auto found = capture.find(log::Level::warn, warning);
      ASSERT_EQ(found.size(), 1u) << warning;
      EXPECT_TRUE(found[0].field_text("error").has_value());
    }
  }
}

TEST_F(FirmwareReaders, ABiosReadThatThrowsLeavesItsPlaceEmptyAndIsNotKept) {
  const BiosValueRead read = [](std::string_view name) -> std::string {
    if (name == "BIOSVersion") throw std::runtime_error("lost");
    return name == "BIOSVendor" ? "W" : "D";
  };
  auto text = run(read_bios_summary(read));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, " by W (D)");
  EXPECT_FALSE(text->keep);
  EXPECT_TRUE(text->failure.starts_with("Failed to read BIOS information: ")) << text->failure;
  EXPECT_NE(text->failure.find("lost"), std::string::npos) << text->failure;
}

TEST_F(FirmwareReaders, TheBoardTextNeedsBothParts) {
  struct Case {
    const char* name;
    std::vector<Seeded> values;
    const char* text;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"both", {{"BaseBoardManufacturer", windows::RegSz{"M"}}, {"BaseBoardProduct", windows::RegSz{"P"}}},
       "M P", nullptr},
      {"no product", {{"BaseBoardManufacturer", windows::RegSz{"M"}}}, "Unknown", nullptr},
      {"a manufacturer named Unknown",
       {{"BaseBoardManufacturer", windows::RegSz{"Unknown"}}, {"BaseBoardProduct", windows::RegSz{"P"}}},
       "Unknown", nullptr},
      {"the word in lower case is a name",
       {{"BaseBoardManufacturer", windows::RegSz{"unknown"}}, {"BaseBoardProduct", windows::RegSz{"P"}}},
       "unknown P", nullptr},
      {"a trailing blank is kept",
       {{"BaseBoardManufacturer", windows::RegSz{"M "}}, {"BaseBoardProduct", windows::RegSz{"P"}}},
       "M  P", nullptr},
      {"an empty product",
       {{"BaseBoardManufacturer", windows::RegSz{"M"}}, {"BaseBoardProduct", windows::RegSz{""}}},
       "M ", nullptr},
      {"a product that is not a string",
       {{"BaseBoardManufacturer", windows::RegSz{"M"}}, {"BaseBoardProduct", windows::RegDword{1}}},
       "Unknown", "Failed to read motherboard product from registry"},
      {"no key at all", {}, "Unknown", "Failed to read motherboard manufacturer from registry"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    windows::sim::SimMachine sim;
    seed_values(sim, one.values);
    log::testing::CaptureOutput capture;
    auto text = run(fetch_motherboard_info_text(sim.machine()));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->value, one.text);
    EXPECT_TRUE(text->keep);
    if (one.warning == nullptr) {
      EXPECT_EQ(capture.count(log::Level::warn), 0u);
    } else {
      EXPECT_EQ(capture.find(log::Level::warn, one.warning).size(), 1u);
    }
  }
}

TEST_F(FirmwareReaders, ABoardJobThatThrowsIsUnknownAndNotKept) {
  const MotherboardSummaryRead summary = []() -> std::string { throw std::runtime_error("lost"); };
  log::testing::CaptureOutput capture;
  auto text = run(read_motherboard_text(summary));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->value, "Unknown");
  EXPECT_FALSE(text->keep);
  EXPECT_TRUE(text->failure.starts_with("Failed to retrieve motherboard information: "))
      << text->failure;
  EXPECT_EQ(capture.find(log::Level::info, "Failed to retrieve motherboard information").size(), 1u);
}

class FirmwareCommands : public FirmwareReaders {
 protected:
  FirmwareCommands() {
    context_ = context::create_app_context("https://example.invalid", "https://example.invalid/api",
                                           "https://example.invalid/p.json", runtime_);
    app_.state().manage(context_);
    pelmor::testing::manage_machine(app_, sim_.machine());
    EXPECT_TRUE(install_system_information(table_, app_).empty());
  }

  void set_up_data_folder() {
    context::AppEnvironment environment;
    environment.resolve_data_folder = [this] {
      return base::Result<fs::path, std::string>(data_ / "pelmor");
    };
    environment.package_version = "0.1.0";
    ASSERT_TRUE(context::initialize_app_directories(*context_, environment));
  }

  commands::InvokeReply call(const std::string& command) {
    return pelmor::testing::call_command(table_, app_, command, "{}");
  }

  pelmor::testing::TempFolder data_;
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::shared_ptr<context::AppContext> context_;
};

TEST_F(FirmwareCommands, BeforeSetupTheCacheIsMissing) {
  for (const char* command : {"get_hostname", "get_bios_information", "get_motherboard_information"}) {
    const commands::InvokeReply reply = call(command);
    EXPECT_EQ(reply.status, commands::ReplyStatus::kError) << command;
    EXPECT_EQ(reply.body,
              R"j({"domain":"System","error":{"type":"Unexpected","message":{"message":"Cache manager not initialized"}}})j")
        << command;
  }
}

TEST_F(FirmwareCommands, TheTextsAreKeptInTheirEntries) {
  set_up_data_folder();
  windows::sim::SimSystemInfo::State state;
  state.computer_name = "DESK\"1";
  sim_.system_info().set(state);
  seed_values(sim_, {{"BIOSVersion", windows::RegSz{"F1"}},
              {"BIOSVendor", windows::RegSz{"AMI"}},
              {"BIOSReleaseDate", windows::RegSz{"01/02/2020"}},
              {"BaseBoardManufacturer", windows::RegSz{"ACME"}},
              {"BaseBoardProduct", windows::RegSz{"B1"}}});
  EXPECT_EQ(call("get_hostname").body, R"("DESK\"1")");
  EXPECT_EQ(call("get_bios_information").body, R"j("F1 by AMI (01/02/2020)")j");
  EXPECT_EQ(call("get_motherboard_information").body, R"("ACME B1")");
  // The machine changes; the entries answer until they are gone.
  state.computer_name = "OTHER";
  sim_.system_info().set(state);
  seed_values(sim_, {{"BIOSVersion", windows::RegSz{"F2"}}, {"BaseBoardProduct", windows::RegSz{"B2"}}});
  EXPECT_EQ(call("get_hostname").body, R"("DESK\"1")");
  EXPECT_EQ(call("get_bios_information").body, R"j("F1 by AMI (01/02/2020)")j");
  EXPECT_EQ(call("get_motherboard_information").body, R"("ACME B1")");
  for (const char* file : {"system_hostname_cache.bin", "system_bios_cache.bin",
                           "system_motherboard_cache.bin"}) {
    EXPECT_TRUE(fs::exists(data_ / "pelmor/cache/system" / file)) << file;
  }
}

TEST_F(FirmwareCommands, AFailedHostnameIsNotKept) {
  set_up_data_folder();
  windows::sim::SimSystemInfo::State state;
  state.computer_name = "LATER";
  sim_.system_info().set(state);
  // Through the cache and once more directly.
  sim_.add_fault({"system_info.computer_name", "", 5, 2});
  const commands::InvokeReply failed = call("get_hostname");
  EXPECT_EQ(failed.status, commands::ReplyStatus::kError);
  EXPECT_NE(failed.body.find("Failed to fetch hostname: Windows API Error: "), std::string::npos)
      << failed.body;
  EXPECT_EQ(call("get_hostname").body, R"("LATER")");
}

}  // namespace
}  // namespace pelmor::system
