// The system-information commands of the processor, memory, OS and architecture probes, run
// through the built pelmorctl on the default image and on images that change one value.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

using Image = nlohmann::ordered_json;

// Each call starts the tool with a machine image and a data folder and compares the JSON it
// prints. Tests that need another machine load the default image, change one part and write the
// result to a temp folder, so whatever they leave alone keeps its default value. Answers can
// outlive a call in the data folder, so which folder a call gets matters as much as which image:
// one test reuses a folder on purpose, and the table of changed values takes a new one per row.
const std::string kPelmorctlSystemDefaultImage = pelmor::checkout::default_image_path();

// Reads the image from disk on every call, so one test's changes never reach another. If the file
// can't be opened, the parse throws and the calling test fails.
Image default_image() {
  std::ifstream in(kPelmorctlSystemDefaultImage, std::ios::binary);
  return Image::parse(in);
}

// The default image changed by `change`, written into `folder`.
std::string changed_image(const pelmor::testing::TempFolder& folder,
                          const std::function<void(Image&)>& change) {
  // The file name is fixed, so a second call with the same folder overwrites the first image.
  Image image = default_image();
  change(image);
  const std::string path = (folder / "machine.json").string();
  pelmor::testing::write_text(path, image.dump());
  return path;
}

// Every call is a process of its own, so whatever one call leaves for the next has to pass through
// `data`.
ToolRun invoke(const std::string& machine, const std::string& data, const std::string& command) {
  return run_pelmorctl("--machine " + machine + " --data-dir " + data + " invoke " + command);
}

struct ReplyCase {
  const char* command;
  const char* reply;
};

TEST(PelmorctlSystem, DefaultImageAnswers) {
  // The raw strings use the delimiter j because some replies contain a parenthesis followed by a
  // quote, as after "19045.3803", which would end a plain raw string. The trailing spaces in the
  // processor name are part of the expected answer.
  const ReplyCase cases[] = {
      {"get_processor_information", R"j("AMD Ryzen 7 5800X 8-Core Processor             ")j"},
      {"get_detailed_processor_information",
       R"j({"name":"AMD Ryzen 7 5800X 8-Core Processor             ","manufacturer":"AuthenticAMD",)j"
       R"j("physical_cores":8,"logical_processors":16,"current_clock_speed_mhz":3801,)j"
       R"j("max_clock_speed_mhz":3801,"architecture":"x64","l1_cache_size":512,"l2_cache_size":4096,)j"
       R"j("l3_cache_size":32768,"socket":"AM4",)j"
       R"j("processor_id":"AuthenticAMD-0x00a20f12-0x00100800-0x7ed8320b-0x178bfbff",)j"
       R"j("virtualization_enabled":true})j"},
      {"get_system_architecture_information", R"j("64-bit operating system, AMD64")j"},
      {"get_memory_information", R"j("32.0 GB DDR4 RAM")j"},
      {"get_os_information",
       R"j({"version":"Windows 10 Pro 22H2 (Build 19045.3803)","install_date":"20231027100000.000000+120"})j"},
  };
  // One data folder serves all five calls, since they ask different commands about the same image.
  pelmor::testing::TempFolder data;
  for (const ReplyCase& one : cases) {
    const ToolRun run = invoke(kPelmorctlSystemDefaultImage, (data / "d").string(), one.command);
    EXPECT_EQ(run.exit_code, 0) << one.command << ": " << run.err;
    // Removing carriage returns lets one expected text hold for both line-ending styles.
    EXPECT_EQ(without_carriage_returns(run.out), std::string(one.reply) + "\n") << one.command;
  }
}

TEST(PelmorctlSystem, DetailedMemoryListsTheOccupiedSlots) {
  pelmor::testing::TempFolder data;
  const ToolRun run = invoke(kPelmorctlSystemDefaultImage, (data / "d").string(),
                             "get_detailed_memory_information");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const nlohmann::ordered_json reply = nlohmann::ordered_json::parse(run.out);
  // The sum of the two modules: 2 × 17179869184 bytes, or 2 × 16 GiB.
  EXPECT_EQ(reply["total_capacity_bytes"], 34359738368ull);
  ASSERT_EQ(reply["modules"].size(), 2u);
  const auto& first = reply["modules"][0];
  std::vector<std::string> keys;
  // The keys are gathered in the order of the reply, which ordered_json keeps where plain json
  // would sort them. The comparison therefore fixes the order of the fields as well as their
  // names.
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "capacity_bytes", "speed_mts", "configured_speed_mts", "configured_voltage_mv",
                      "device_locator", "bank_label", "form_factor", "memory_type",
                      "smbios_memory_type", "manufacturer", "part_number", "serial_number",
                      "data_width", "total_width", "ecc_support", "has_on_die_ecc"}));
  EXPECT_EQ(first["manufacturer"], "G.Skill");
  EXPECT_EQ(first["part_number"], "F4-3600C16-16GTZNC");
  EXPECT_EQ(first["bank_label"], "P0 CHANNEL A");
  EXPECT_EQ(reply["modules"][1]["bank_label"], "P0 CHANNEL B");
  EXPECT_EQ(first["capacity_bytes"], 17179869184ull);
  EXPECT_EQ(first["configured_speed_mts"], 3600);
}

TEST(PelmorctlSystem, ASecondCallIsAnsweredFromTheCache) {
  pelmor::testing::TempFolder folder;
  // Without the firmware tables the answer comes from the installed figure, which knows no memory
  // type: 16777216 KB / 1024 / 1024 gives "16.0 GB RAM", with no "DDR4".
  const std::string smaller = changed_image(folder, [](Image& image) {
    image.erase("firmware_tables");
    image["system_info"]["installed_memory_kb"] = 16777216;
  });
  const std::string data = (folder / "d").string();
  ToolRun run = invoke(kPelmorctlSystemDefaultImage, data, "get_memory_information");
  EXPECT_EQ(without_carriage_returns(run.out), "\"32.0 GB DDR4 RAM\"\n") << run.err;
  // Another image but the same data folder, and still the first answer: the value came from the
  // folder and not from the machine.
  run = invoke(smaller, data, "get_memory_information");
  EXPECT_EQ(without_carriage_returns(run.out), "\"32.0 GB DDR4 RAM\"\n") << run.err;
  // The control for the step before: with an empty folder the smaller image does give its own
  // answer, so the repeated 32.0 GB can't come from the change having no effect.
  run = invoke(smaller, (folder / "fresh").string(), "get_memory_information");
  EXPECT_EQ(without_carriage_returns(run.out), "\"16.0 GB RAM\"\n") << run.err;
}

// `change` edits the loaded image before it is written. A null `reply` skips the output check and
// leaves only the exit code.
struct FailureCase {
  const char* name;
  std::function<void(Image&)> change;
  const char* command;
  int exit_code;
  const char* reply;
};

// Has to match the image's spelling of the key exactly. Indexing a JSON object with an unknown key
// adds it, and erasing one does nothing, so a misspelt key would leave the real value in place
// without an error.
const char* const kCpuKey = "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char* const kVersionKey = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// The rows separate two outcomes. A value of the wrong type, or no source left at all, ends in
// exit code 3 with the chain of causes in the message. A missing processor name, a missing
// CurrentVersion key or an unknown architecture gives a fallback text and exit code 0.
TEST(PelmorctlSystem, ChangedValuesGiveFallbacksAndErrorChains) {
  const FailureCase cases[] = {
      {"processor name stored as a number",
       [](Image& image) {
         // A braced list of pairs that each start with a string becomes a JSON object, so this
         // replaces the whole value, its type included.
         image["registry"][kCpuKey]["ProcessorNameString"] = {{"type", "REG_DWORD"}, {"data", 1}};
       },
       "get_processor_information", 3,
       R"j({"domain":"System","error":{"type":"Operation","message":{"message":"Failed to fetch CPU info: System Info Error: Failed to read 'ProcessorNameString': Registry value 'ProcessorNameString' is not a string value (0x80004005)"}}})j"},
      {"no processor key", [](Image& image) { image["registry"].erase(kCpuKey); },
       "get_detailed_processor_information", 3,
       R"j({"domain":"System","error":{"type":"Operation","message":{"message":"Failed to fetch detailed CPU info: System Info Error: Failed to access processor registry"}}})j"},
      {"missing name", [](Image& image) { image["registry"][kCpuKey].erase("ProcessorNameString"); },
       "get_processor_information", 0, R"j("Unknown Processor")j"},
      {"no memory structures and no installed figure",
       [](Image& image) {
         // Both sources have to go: with only the tables erased, the command would still answer
         // from the installed figure.
         image.erase("firmware_tables");
         image["system_info"]["installed_memory_kb"] = nullptr;
       },
       "get_memory_information", 3,
       R"j({"domain":"System","error":{"type":"Operation","message":{"message":"Failed to fetch memory info: Windows API Error: Element not found. (0x80070490)"}}})j"},
      {"install date stored as text",
       [](Image& image) {
         image["registry"][kVersionKey]["InstallDate"] = {{"type", "REG_SZ"}, {"data", "2023"}};
       },
       "get_os_information", 3,
       R"j({"domain":"System","error":{"type":"Operation","message":{"message":"Failed to fetch OS info: Windows API Error: Failed to read registry value InstallDate: Registry value 'InstallDate' is not a DWORD (0x80004005)"}}})j"},
      {"no CurrentVersion key", [](Image& image) { image["registry"].erase(kVersionKey); },
       "get_os_information", 0,
       R"j({"version":"Unknown Windows Version (Build Unknown)","install_date":"Unknown"})j"},
      {"an unknown architecture",
       [](Image& image) { image["system_info"]["architecture"] = 0xFFFF; },
       "get_system_architecture_information", 0, R"j("Unknown architecture")j"},
  };
  for (const FailureCase& one : cases) {
    // A new folder per row holds both image and data. get_processor_information runs in two rows
    // with different images, and an answer kept from the one must not reach the other.
    pelmor::testing::TempFolder folder;
    const std::string machine = changed_image(folder, one.change);
    const ToolRun run = invoke(machine, (folder / "d").string(), one.command);
    EXPECT_EQ(run.exit_code, one.exit_code) << one.name << ": " << run.err;
    if (one.reply != nullptr) {
      EXPECT_EQ(without_carriage_returns(run.out), std::string(one.reply) + "\n") << one.name;
    }
  }
}

}  // namespace
}  // namespace pelmor::commands
