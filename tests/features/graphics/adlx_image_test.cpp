// The simulated ADLX in a machine image: what a dump writes reads back the same, and what the
// section cannot hold is refused.
#include <gtest/gtest.h>

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {
namespace {

// Values are checked after the first read and the whole seed after the second. The direct checks
// are needed because a member ignored by the reader would be equally absent from both seeds.
TEST(AdlxImage, ADumpReadsBackTheSame) {
  // The second GPU is an empty object, so its members are all optional. The section does not say
  // `installed`; having content is enough to count as installed.
  const char* image = R"({"adlx": {"gpus": [
      {"name": "AMD Radeon RX 7800 XT", "unique_id": 256, "device_id": "747E",
       "pnp_string": "PCI\\VEN_1002&DEV_747E", "type": 2, "external": true,
       "total_vram_mb": 16384, "vram_range": [0, 16384], "unsupported": ["fan_speed", "vram"],
       "readings": {"usage": 37.5, "temperature": 58, "clock_speed": 2430}},
      {}],
    "initialize_result": 8, "sampling_interval_range": [20, 500, 10],
    "history_size_range": [1, 50, 1], "first_sample_after_ms": 250}})";
  auto machine = SimMachine::from_image(image);
  ASSERT_TRUE(machine) << machine.error();
  const SimAdlxSeed seed = machine->adlx().seed();
  EXPECT_TRUE(seed.installed);
  ASSERT_EQ(seed.gpus.size(), 2u);
  // The two names under `unsupported` clear entries 3 and 7, and a metric that is not named there
  // stays supported.
  EXPECT_FALSE(seed.gpus[0].supported[3]);
  EXPECT_FALSE(seed.gpus[0].supported[7]);
  EXPECT_TRUE(seed.gpus[0].supported[0]);
  EXPECT_EQ(seed.gpus[0].clock_speed_mhz, 2430);
  EXPECT_FALSE(seed.gpus[1].name);
  auto again = SimMachine::from_image(machine->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->adlx().seed(), seed);
}

// An absent section, an empty one and an explicit false all mean no library, and the dump writes
// no section for them.
TEST(AdlxImage, SectionsOfNoLibrary) {
  for (const char* image : {"{}", R"({"adlx": {}})", R"({"adlx": {"installed": false}})"}) {
    auto machine = SimMachine::from_image(image);
    ASSERT_TRUE(machine) << machine.error();
    EXPECT_FALSE(machine->adlx().seed().installed) << image;
    EXPECT_EQ(machine->dump_image().find("adlx"), std::string::npos) << image;
  }
  // An empty GPU list is different from an empty section: the library is there but finds no GPU.
  auto empty = SimMachine::from_image(R"({"adlx": {"gpus": []}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->adlx().seed().installed);
}

// Unknown names are errors, so a misspelt member or metric in an image cannot be passed over
// silently.
TEST(AdlxImage, Refusals) {
  // The third case gives two of the three numbers a range needs, and the last a text where a
  // reading must be a number.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"adlx": {"gpus": [{"unsupported": ["speed"]}]}})", "unknown metric `speed`"},
      {R"({"adlx": {"gpus": [{"colour": 1}]}})", "unknown member `colour`"},
      {R"({"adlx": {"sampling_interval_range": [1, 2]}})", "must hold 3 numbers"},
      {R"({"adlx": {"gpus": [{"readings": {"usage": "high"}}]}})", "has the wrong type"},
  };
  for (const auto& [image, text] : cases) {
    auto machine = SimMachine::from_image(image);
    ASSERT_FALSE(machine) << image;
    // The expected text is searched for within the error, which may say more around it.
    EXPECT_NE(machine.error().find(text), std::string::npos) << machine.error();
  }
}

}  // namespace
}  // namespace pelmor::windows::sim
