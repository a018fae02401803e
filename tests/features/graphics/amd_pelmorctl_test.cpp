// The AMD readings as pelmorctl answers them: the default image has no AMD driver; an image with
// an AMD adapter reads it.
#include <gtest/gtest.h>

#include <fstream>

#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::graphics {
namespace {

using commands::run_pelmorctl;
using commands::ToolRun;

// Cuts the one field that changes from run to run, together with the comma after it, so that
// replies can be compared as whole strings: {"collectedAtMs":17,"status":"fresh"} becomes
// {"status":"fresh"}. Without the field, or with no comma behind it, the text is left as it is
// apart from the final newline.
std::string reply_without_time(std::string out) {
  if (out.ends_with('\n')) out.pop_back();
  const std::size_t at = out.find("\"collectedAtMs\":");
  const std::size_t end = out.find(',', at);
  if (at != std::string::npos && end != std::string::npos) out.erase(at, end - at + 1);
  return out;
}

ToolRun amd_metrics(const std::filesystem::path& data, const std::string& image) {
  ToolRun run = run_pelmorctl("--data-dir " + data.string() + " --machine " + image +
                              " invoke get_graphics_amd_metrics {}");
  run.out = reply_without_time(run.out);
  return run;
}

TEST(AmdPelmorctl, TheDefaultImageHasNoAmdDriver) {
  pelmor::testing::TempFolder folder;
  const ToolRun run = amd_metrics(folder.path() / "data", pelmor::checkout::default_image_path());
  // A missing driver is an answer and not a failure of the tool: the exit code stays 0 and the
  // reason travels in the status and error fields of the reply.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            R"j({"status":"unavailable","data":null,"error":"AMD metrics unavailable: Failed to )j"
            R"j(initialize ADLX: amdadlx64.dll could not be loaded from System32: The specified )j"
            R"j(module could not be found. (error 126)"})j");
}

TEST(AmdPelmorctl, AnImageWithAnAmdAdapterReadsIt) {
  pelmor::testing::TempFolder folder;
  const std::string image = (folder.path() / "amd.json").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before pelmorctl opens it. The integrated adapter comes first on purpose: the expected
  // readings are those of the discrete one behind it.
  std::ofstream(image) << R"({"adlx": {"gpus": [
    {"name": "AMD Radeon 780M", "unique_id": 3, "type": 1, "total_vram_mb": 2048,
     "readings": {"usage": 5, "temperature": 45, "hotspot_temperature": 50, "fan_speed": 0,
                  "power": 12, "total_board_power": 15, "clock_speed": 800, "vram": 256}},
    {"name": "AMD Radeon RX 7800 XT", "unique_id": 256, "type": 2, "total_vram_mb": 16384,
     "unsupported": ["total_board_power", "hotspot_temperature"],
     "readings": {"usage": 37.5, "temperature": 58, "fan_speed": 1320, "power": 190.5,
                  "clock_speed": 2430, "vram": 4096}}]}})";
  const ToolRun run = amd_metrics(folder.path() / "data", image);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The mask 489 is 505 less 16, the bit of the unsupported hotspot temperature. Unsupported board
  // power costs no bit, because GPU power sets the same one and also supplies the 190.5 W. Memory
  // usage is 4096 of 16384 MB, so 25 percent.
  EXPECT_EQ(run.out,
            R"({"status":"fresh","data":{"gpu_usage_percent":37.5,"gpu_encode_usage_percent":null,)"
            R"("gpu_decode_usage_percent":null,"gpu_temperature_celsius":58.0,)"
            R"("gpu_hotspot_temperature_celsius":null,"gpu_fan_speed_rpm":1320.0,)"
            R"("gpu_memory_usage_percent":25.0,"gpu_power_usage_watts":190.5,)"
            R"("gpu_clock_speed_mhz":2430.0,"available_metrics":489},"error":null})");
}

}  // namespace
}  // namespace pelmor::graphics
