// DXGI on the real machine (under Wine, in a throwaway prefix). Without a display Wine's DXGI has
// no factory, so the enumeration fails as a whole, the summary is an "Unknown" that is not kept
// and tearing is not supported; with a display (Xvfb) every listed adapter is a named hardware
// adapter with its LUID, and the summary names them. Checked by these rules, not by the exact
// adapter Wine reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/display/adapters.hpp"
#include "core/windows/display/graphics_enumeration.hpp"
#include "core/windows/real_machine.hpp"
#include "features/graphics/core.hpp"
#include "features/graphics/inventory.hpp"

namespace pelmor::graphics {
namespace {

TEST(DxgiOnTheRealMachine, EnumerationSummaryAndTearingAgree) {
  windows::Machine machine = windows::make_real_machine();
  runtime::Runtime rt;
  const EnumerationJoin enumerate = [&machine] {
    return windows::display::join_graphics_enumeration(machine.displays(),
                                                       machine.graphics_adapters());
  };
  const GraphicsEnumeration adapters = runtime::block_on(rt, enumerate());
  const bool tearing = windows::display::query_tearing_support(machine.graphics_adapters());
  auto summary = runtime::block_on(rt, fetch_graphics_summary(enumerate));
  ASSERT_TRUE(summary);

  auto factory = machine.graphics_adapters().create_factory();
  // The run under an X server of its own must find DXGI and a hardware adapter.
  const bool with_display = std::getenv("PELMOR_GRAPHICS_DISPLAY") != nullptr;
  if (with_display) {
    ASSERT_TRUE(factory) << factory.error().display();
    ASSERT_TRUE(adapters) << adapters.error().display();
    EXPECT_FALSE(adapters->empty());
  }
  if (!factory) {
    // No display: the factory's own error is the enumeration's.
    ASSERT_FALSE(adapters);
    EXPECT_EQ(adapters.error().code(), factory.error().code());
    EXPECT_NE(adapters.error().code(), 0u);
    EXPECT_FALSE(tearing);
    EXPECT_EQ(summary->value, "Unknown");
    EXPECT_FALSE(summary->keep);
    std::printf("DXGI without a factory: %s\n", adapters.error().display().c_str());
    return;
  }
  ASSERT_TRUE(adapters) << adapters.error().display();
  for (const GraphicsAdapterRecord& adapter : *adapters) {
    std::printf("DXGI adapter: %s by %s, LUID %llu, %llu bytes, %zu displays\n",
                adapter.name.c_str(), adapter.manufacturer.c_str(),
                static_cast<unsigned long long>(adapter.adapter_luid),
                static_cast<unsigned long long>(adapter.dedicated_video_memory_bytes),
                adapter.displays.size());
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_NE(adapter.name, "Microsoft Basic Render Driver");
    EXPECT_FALSE(adapter.manufacturer.empty());
    EXPECT_NE(adapter.adapter_luid, 0u);
  }
  if (adapters->empty()) {
    EXPECT_EQ(summary->value, "Unknown");
    EXPECT_TRUE(summary->keep);
  } else {
    EXPECT_EQ(summary->value, summarize_adapter_names(*adapters).value());
  }
  const auto allowed = (*factory)->present_allow_tearing();
  EXPECT_EQ(tearing, allowed && *allowed && **allowed != 0);
  std::printf("DXGI tearing: %s\n", tearing ? "allowed" : "not allowed");
}

TEST(DxgiOnTheRealMachine, TheInventoryBuildsARecordPerAdapter) {
  windows::Machine machine = windows::make_real_machine();
  runtime::Runtime rt;
  GpuInventorySources sources;
  sources.enumerate = [&machine] {
    return windows::display::join_graphics_enumeration(machine.displays(),
                                                       machine.graphics_adapters());
  };
  sources.query_tearing = [&machine] {
    return windows::display::query_tearing_support(machine.graphics_adapters());
  };
  const GraphicsEnumeration adapters = runtime::block_on(rt, sources.enumerate());
  auto records = runtime::block_on(rt, enrich_nvidia_gpu_information(sources));
  auto detailed = runtime::block_on(rt, fetch_detailed_gpu_information(sources));
  if (!adapters) {
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error(), adapters.error());
    ASSERT_FALSE(detailed);
    EXPECT_EQ(detailed.error(), core::AppError::operation("Failed to fetch detailed GPU info: " +
                                                          adapters.error().display()));
    return;
  }
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), adapters->size());
  const bool tearing = windows::display::query_tearing_support(machine.graphics_adapters());
  for (std::size_t i = 0; i < records->size(); ++i) {
    EXPECT_EQ(records->at(i).name, adapters->at(i).name);
    EXPECT_TRUE(records->at(i).directx_version);
    EXPECT_EQ(records->at(i).tearing_supported, tearing);
  }
  ASSERT_TRUE(detailed);
  if (!records->empty()) {
    EXPECT_EQ(detailed->name, records->front().name);
  }
}

}  // namespace
}  // namespace pelmor::graphics
