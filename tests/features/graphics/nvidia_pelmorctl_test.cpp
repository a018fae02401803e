// The NVIDIA readings through the built pelmorctl on the default machine image.
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::commands {
namespace {

const std::string kDefaultImage = pelmor::checkout::default_image_path();

TEST(NvidiaPelmorctl, TheDefaultImageAnswersFreshReadingsFromItsGpu) {
  // A folder of its own keeps the run apart from data of other runs; it has to exist until the
  // tool has ended.
  testing::TempFolder data;
  const ToolRun run = run_pelmorctl("--data-dir " + data.path().string() + " --machine " +
                                    kDefaultImage + " invoke get_graphics_nvidia_metrics " +
                                    quoted_argument("{}"));
  // Checked before parsing, so a failed run shows its output and not a JSON error.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const json::Value reply = json::Value::parse(run.out);
  EXPECT_EQ(reply["status"], "fresh") << run.out;
  const json::Value& data_value = reply["data"];
  // The same mask as a full simulated sample: eight readings, without the hotspot's bit 0x10.
  EXPECT_EQ(data_value["available_metrics"], 0x1EF) << run.out;
  EXPECT_GT(data_value["gpu_clock_speed_mhz"].get<double>(), 0.0) << run.out;
}

}  // namespace
}  // namespace pelmor::commands
