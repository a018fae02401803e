// The graphics readers install_graphics manages, over the default image as the program sees it,
// and the image section of the simulated DXGI.
#include "features/graphics/install.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/graphics_sources.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::graphics {
namespace {

// The readers are fetched once and used before the machine exists, after it is managed and after a
// fault is added. They give a different answer each time, so they look the machine up on every
// call and don't bind to it at install time.
TEST(GraphicsInstall, ManagesReadersOverTheMachine) {
  runtime::Runtime rt;
  commands::CommandTable table(rt);
  commands::AppHandle app;
  EXPECT_TRUE(install_graphics(table, app).empty());
  auto sources = app.state().get<core::GraphicsSources>();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(sources->summary && sources->detailed && sources->inventory);

  // Before the machine is managed the enumeration fails: an Unknown that is not kept.
  auto early = runtime::block_on(rt, sources->summary());
  ASSERT_OK(early);
  EXPECT_EQ(early->value, "Unknown");
  EXPECT_FALSE(early->keep);
  auto no_machine = runtime::block_on(rt, sources->detailed());
  ASSERT_FALSE(no_machine);
  EXPECT_EQ(no_machine.error(), core::AppError::operation("Failed to fetch detailed GPU info: "
                                                          "Machine not available (0x80004005)"));

  auto sim = windows::sim::SimMachine::from_image_file(pelmor::checkout::default_image_path());
  ASSERT_TRUE(sim) << sim.error();
  // The simulation moves into its shared owner first, and only then is the address of its machine
  // taken.
  auto owner = std::make_shared<windows::sim::SimMachine>(std::move(*sim));
  // The aliasing constructor makes a pointer to the inner machine that shares ownership of the
  // whole simulation, so the simulation lives as long as the app holds the machine. The test keeps
  // owner to add a fault later.
  ASSERT_TRUE(app.state().manage<windows::Machine>(
      std::shared_ptr<windows::Machine>(owner, &owner->machine())));

  auto summary = runtime::block_on(rt, sources->summary());
  ASSERT_OK(summary);
  EXPECT_EQ(summary->value, "NVIDIA GeForce RTX 3070");
  EXPECT_TRUE(summary->keep);

  auto detailed = runtime::block_on(rt, sources->detailed());
  ASSERT_OK(detailed);
  EXPECT_EQ(detailed->name, "NVIDIA GeForce RTX 3070");
  EXPECT_EQ(detailed->manufacturer, "NVIDIA");
  EXPECT_EQ(detailed->memory_size_bytes, 8589934592u);  // no NVIDIA details in this build
  EXPECT_EQ(detailed->tearing_supported, true);
  EXPECT_EQ(detailed->displays.size(), 2u);

  auto inventory = runtime::block_on(rt, sources->inventory());
  ASSERT_OK(inventory);
  ASSERT_EQ(inventory->size(), 1u);
  // Compares every field, so the inventory's entry and the detailed reader must build the same
  // record from one adapter.
  EXPECT_EQ(inventory->front(), *detailed);

  // The machine's DXGI refuses a factory: the tearing flag is false, the enumeration an error.
  owner->add_fault({"graphics_adapters.create_factory", "", windows::kDxgiErrorUnsupported, 1});
  auto failed = runtime::block_on(rt, sources->summary());
  ASSERT_OK(failed);
  EXPECT_FALSE(failed->keep);
}

TEST(GraphicsAdaptersImage, RoundTripsAndRefusesBadMembers) {
  // The second adapter leaves out most members, which shows that they are optional. The version
  // text is packed as 16 bits per part: 31, 0, 24033 and 1003 give the number checked below.
  auto sim = windows::sim::SimMachine::from_image(R"({"graphics_adapters": {
      "adapters": [{"description": "AMD Radeon RX 6600", "vendor_id": 4098, "adapter_luid": 9,
                    "user_mode_driver_version": "31.0.24033.1003"},
                   {"description": "No driver", "flags": 2}],
      "factory5": false, "allow_tearing": false}})");
  ASSERT_TRUE(sim) << sim.error();
  const windows::sim::SimGraphicsState state = sim->graphics_adapters().state();
  ASSERT_EQ(state.adapters.size(), 2u);
  EXPECT_EQ(state.adapters[0].user_mode_driver_version,
            (31ULL << 48) | (24033ULL << 16) | 1003);
  EXPECT_FALSE(state.adapters[1].user_mode_driver_version);
  EXPECT_FALSE(state.factory5);
  // Dumping and loading again must restore an equal state, including the second adapter's version,
  // which has to stay absent and not come back as 0.
  auto again = windows::sim::SimMachine::from_image(sim->dump_image());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->graphics_adapters().state(), state);

  // In order: a version with three parts, a part above the 16-bit limit of 65535, an unknown
  // adapter member, a number given as text, an object where a list belongs, and an unknown member
  // of the section. Each must refuse the whole image, so a misspelt name can't pass as a default.
  for (const char* bad :
       {R"({"graphics_adapters": {"adapters": [{"user_mode_driver_version": "1.2.3"}]}})",
        R"({"graphics_adapters": {"adapters": [{"user_mode_driver_version": "1.2.3.70000"}]}})",
        R"({"graphics_adapters": {"adapters": [{"vendor": 1}]}})",
        R"({"graphics_adapters": {"adapters": [{"flags": "2"}]}})",
        R"({"graphics_adapters": {"adapters": {}}})",
        R"({"graphics_adapters": {"tearing": true}})"}) {
    EXPECT_FALSE(windows::sim::SimMachine::from_image(bad)) << bad;
  }
}

}  // namespace
}  // namespace pelmor::graphics
