// A reader's fallback text in the bundle: "No network adapters found" after a failed interface
// table read stands for no reading, so the bundle answers it stale, with the last good text when
// there is one, and its saved copy keeps that text.
// MinGW's g++ sees the coroutine frames' own allocation and deletion as a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "commands/command_table.hpp"
#include "context/context.hpp"
#include "core/base/clock.hpp"
#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/system/inventory/bundle.hpp"
#include "features/system/inventory/system_commands.hpp"
#include "support/checkout_paths.hpp"
#include "support/dispatch_call.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::system {
namespace {

using core::MetricStatus;
using namespace std::chrono_literals;

constexpr std::string_view kGoodNetworkText = "Intel(R) Ethernet Controller I225-V (Ethernet)";
constexpr std::string_view kTableReadFailure =
    "System error: Operation failed: Failed to get physical adapters: Windows API error: "
    "GetIfTable2 failed with error code: 87";

class BundleFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
    ASSERT_TRUE(sim) << sim.error();
    sim_ = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
    ASSERT_TRUE(app_.state().manage<windows::Machine>(
        std::shared_ptr<windows::Machine>(sim_, &sim_->machine())));
    ASSERT_TRUE(context::install_app_context(app_, runtime_, data_.path(), &clock_).empty());
    ASSERT_TRUE(install_system_information(table_, app_).empty());
  }
  ~BundleFallbackTest() override { runtime_.shutdown(); }

  SystemInformationBundle bundle() {
    const commands::InvokeReply reply =
        pelmor::testing::call_command(table_, app_, "get_system_information_bundle", "{}");
    EXPECT_EQ(reply.status, commands::ReplyStatus::kOk) << reply.body;
    auto value = json::from_text<SystemInformationBundle>(reply.body);
    EXPECT_TRUE(value) << reply.body;
    return value ? *value : SystemInformationBundle{};
  }
  // The network record of the saved bundle.
  json::Value saved_network() const {
    const auto text =
        pelmor::testing::read_text(data_ / "state/system/system_information_bundle.json");
    return (*json::parse_value(text))["value"]["network"];
  }
  void fail_table_reads() {
    sim_->add_fault({"network_interfaces.if_table", "", 87, std::nullopt});
  }

  pelmor::testing::TempFolder data_;
  base::ManualClock clock_{base::WallTime(std::chrono::seconds(1704067200)),
                           base::MonoTime(std::chrono::hours(24))};
  runtime::Runtime runtime_{runtime::RuntimeOptions{}};
  commands::CommandTable table_{runtime_};
  commands::AppHandle app_;
  std::shared_ptr<windows::sim::SimMachine> sim_;
};

TEST_F(BundleFallbackTest, AFallbackAfterAGoodReadingIsStaleWithThatReadingAndItStaysSaved) {
  const SystemInformationBundle first = bundle();
  ASSERT_EQ(first.network.status, MetricStatus::kFresh);
  ASSERT_EQ(first.network.data, kGoodNetworkText);

  // The network entry lives 30 minutes; after that the read fails.
  fail_table_reads();
  clock_.advance(31min);
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    const SystemInformationBundle later = bundle();
    EXPECT_EQ(later.network.status, MetricStatus::kStale);
    EXPECT_EQ(later.network.data, kGoodNetworkText);
    EXPECT_EQ(later.network.error, kTableReadFailure);
    EXPECT_EQ(later.network.collected_at_ms,
              first.network.collected_at_ms + std::chrono::milliseconds(31min).count());
    EXPECT_EQ(saved_network()["data"], json::Value(std::string(kGoodNetworkText)));
    EXPECT_EQ(saved_network()["status"], json::Value("stale"));
    // The other records are read again or served as usual.
    EXPECT_EQ(later.hostname.status, MetricStatus::kFresh);
  }

  // Once the table reads again, the reading is fresh: the fallback was never kept.
  sim_->clear_faults();
  const SystemInformationBundle recovered = bundle();
  EXPECT_EQ(recovered.network.status, MetricStatus::kFresh);
  EXPECT_EQ(recovered.network.data, kGoodNetworkText);
  EXPECT_EQ(recovered.network.error, std::nullopt);
}

TEST_F(BundleFallbackTest, AFallbackWithNothingEarlierIsStaleWithItsOwnTextAndIsNotKept) {
  fail_table_reads();
  const SystemInformationBundle first = bundle();
  EXPECT_EQ(first.network.status, MetricStatus::kStale);
  EXPECT_EQ(first.network.data, "No network adapters found");
  EXPECT_EQ(first.network.error, kTableReadFailure);

  sim_->clear_faults();
  const SystemInformationBundle second = bundle();
  EXPECT_EQ(second.network.status, MetricStatus::kFresh);
  EXPECT_EQ(second.network.data, kGoodNetworkText);
  EXPECT_EQ(saved_network()["data"], json::Value(std::string(kGoodNetworkText)));
}

}  // namespace
}  // namespace pelmor::system
