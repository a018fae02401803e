// The bundle as pelmorctl answers it on the default image: one compact object of fifteen records
// in field order, each with its four members, and its durable snapshot written pretty.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/json.hpp"
#include "core/storage/durable_snapshot.hpp"
#include "features/system/inventory/bundle.hpp"
#include "support/checkout_paths.hpp"
#include "support/pelmorctl_run.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using commands::run_pelmorctl;
using commands::ToolRun;
using core::MetricStatus;

const std::string kDefaultImage = pelmor::checkout::default_image_path();

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ToolRun bundle_in(const std::filesystem::path& data) {
  ToolRun run = run_pelmorctl("--data-dir " + data.string() + " --machine " + kDefaultImage +
                              " invoke get_system_information_bundle {}");
  if (run.out.ends_with('\n')) run.out.pop_back();
  return run;
}

// The graphics records are errors until the graphics feature fills its readers, and fresh after.
template <class T>
void expect_fresh_or_failed(const core::MetricSnapshot<T>& record, const char* name) {
  if (record.status == MetricStatus::kFresh) {
    EXPECT_TRUE(record.data.has_value()) << name;
    EXPECT_FALSE(record.error.has_value()) << name;
  } else {
    EXPECT_EQ(record.status, MetricStatus::kError) << name;
    EXPECT_FALSE(record.data.has_value()) << name;
    EXPECT_TRUE(record.error.has_value() && record.error->starts_with("System error: ")) << name;
  }
}

TEST(BundlePelmorctl, TheDefaultImageAnswersFifteenRecordsAndKeepsThemPretty) {
  pelmor::testing::TempFolder folder;
  const auto data = folder.path() / "data";
  const ToolRun run = bundle_in(data);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto bundle = json::from_text<SystemInformationBundle>(run.out);
  ASSERT_TRUE(bundle) << run.out;
  // Written back the same: compact, the fifteen keys in field order, every record with its four
  // members in order.
  EXPECT_EQ(*json::to_text(*bundle), run.out);
  EXPECT_TRUE(run.out.starts_with(R"({"hostname":{"status":"fresh","collectedAtMs":)")) << run.out;

  EXPECT_EQ(bundle->hostname.data, "GAMING-PC");
  EXPECT_EQ(bundle->bios.data, "F37f by American Megatrends International, LLC. (08/10/2023)");
  EXPECT_EQ(bundle->motherboard.data, "Gigabyte Technology Co., Ltd. X570 AORUS ELITE");
  for (const MetricStatus status :
       {bundle->hostname.status, bundle->os_info.status, bundle->system_architecture.status,
        bundle->bios.status, bundle->motherboard.status, bundle->processor.status,
        bundle->cpu_details.status, bundle->memory.status, bundle->memory_details.status,
        bundle->network.status, bundle->storage.status, bundle->storage_details.status}) {
    EXPECT_EQ(status, MetricStatus::kFresh);
  }
  expect_fresh_or_failed(bundle->graphics, "graphics");
  expect_fresh_or_failed(bundle->gpu_details, "gpuDetails");
  expect_fresh_or_failed(bundle->gpu_details_all, "gpuDetailsAll");

  const auto file = data / "state/system/system_information_bundle.json";
  const std::string text = read_text(file);
  auto envelope = json::from_text<core::DurableSnapshotEnvelope<SystemInformationBundle>>(text);
  ASSERT_TRUE(envelope) << text;
  EXPECT_EQ(envelope->schema_version, 1u);
  EXPECT_EQ(*json::to_text(envelope->value), run.out);
  EXPECT_EQ(*json::to_indented_text(*envelope), text);
  EXPECT_TRUE(
      text.starts_with("{\n  \"value\": {\n    \"hostname\": {\n      \"status\": \"fresh\","))
      << text;

  // A snapshot of another schema version is ignored and written again with version 1.
  std::string other = text;
  other.replace(other.find("\"schemaVersion\": 1"), 18, "\"schemaVersion\": 7");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
  ASSERT_EQ(bundle_in(data).exit_code, 0);
  auto again =
      json::from_text<core::DurableSnapshotEnvelope<SystemInformationBundle>>(read_text(file));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->schema_version, 1u);
}

}  // namespace
}  // namespace pelmor::system
