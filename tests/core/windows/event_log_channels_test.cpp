// The event-log channels and the power capabilities: the shared suite on both machines, and the
// simulated ones with their image members.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/windows/event_log_channels.hpp"
#include "core/windows/power_schemes.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows {
namespace testing {
namespace {

// Follows a channel through open, a read or change of its enabled value, and save, with
// event_channel_enabled and set_event_channel_enabled wrapping those steps. An absent channel is a
// successful answer throughout: open holds a null pointer, the reader holds nullopt and the setter
// holds false. The shared cases accept a machine whose channel calls are not implemented. The
// simulated cases build a machine from a JSON image, call it through machine(), and then look past
// that interface at the stored channels and the list of saves; fail_next makes a named call fail
// with a chosen code.
constexpr std::uint32_t kChannelsCallNotImplemented = 120;

}  // namespace

TEST_P(MachineTest, EventLogChannelsAreListedAndAMissingOneIsAbsent) {
  EventLogChannels& channels = machine().event_log_channels();
  // Opened before the list is judged, because both outcomes use the result: the skipping branch
  // checks its error code, the normal one expects a null channel.
  auto missing = channels.open("Pelmor-Test-No-Such-Publisher/Diagnostic");
  auto listed = channels.list();
  // Only these two errors lead to a skip. Any other failure of list goes on to the assertion below
  // and fails the test.
  if (!listed && (listed.error().win32_code() == kChannelsCallNotImplemented ||
                  listed.error().code() == kEFail)) {
    // Wine's event log is a stub: whatever it answers, a failure is never a success.
    if (!missing) {
      EXPECT_NE(missing.error().code(), 0u);
    }
    GTEST_SKIP() << "the channel configuration is not implemented here: "
                 << listed.error().display();
  }
  ASSERT_TRUE(listed) << listed.error().display();
  for (const std::string& path : *listed) EXPECT_FALSE(path.empty());
  // Success with a null pointer means there is no such channel, which keeps absence apart from an
  // error such as refused access. The reader and the setter below have to carry the same
  // distinction on.
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_EQ(*missing, nullptr);
  auto state = event_channel_enabled(channels, "Pelmor-Test-No-Such-Publisher/Diagnostic");
  ASSERT_TRUE(state) << state.error().display();
  EXPECT_EQ(*state, std::nullopt);
  auto set = set_event_channel_enabled(channels, "Pelmor-Test-No-Such-Publisher/Diagnostic", true);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_FALSE(*set);
  // front() on an empty vector is undefined, and a machine without channels is acceptable, so the
  // test ends here.
  if (listed->empty()) return;
  // A listed channel opens, and its enabled property is a boolean.
  auto config = channels.open(listed->front());
  ASSERT_TRUE(config) << config.error().display();
  ASSERT_NE(*config, nullptr) << listed->front();
  auto enabled = (*config)->enabled();
  ASSERT_TRUE(enabled) << enabled.error().display();
  // The value comes back with its type tag, so the tag has to be checked before the value can be
  // read as a boolean.
  EXPECT_EQ(enabled->type, kEvtVarTypeBoolean);
}

TEST_P(MachineTest, PowerCapabilitiesSayWhetherTheMachineHasModernStandby) {
  auto modern = machine().power_schemes().modern_standby();
  // Every machine answers one way or the other; Wine's answer is its own.
  ASSERT_TRUE(modern) << modern.error().display();
}

}  // namespace testing

namespace sim {
namespace {

using ::testing::ElementsAre;

// Each channel serves one purpose: A is ordinary, B carries a value type that the boolean reader
// refuses, and C accepts a save without changing. The modern_standby value differs from the
// default of false, so it has to show up in a dump.
constexpr std::string_view kChannelsImage = R"({
  "power_schemes": {"modern_standby": true},
  "event_log_channels": {
    "A/Diagnostic": {"enabled": true},
    "B/Operational": {"enabled": false, "value_type": 8},
    "C/Analytic": {"enabled": true, "ignores_writes": true}
  }
})";

TEST(SimEventLogChannels, ImageRoundTripsWithItsOptionalMembers) {
  auto sim = SimMachine::from_image(kChannelsImage);
  ASSERT_TRUE(sim) << sim.error();
  EXPECT_EQ(sim->machine().power_schemes().modern_standby(), true);
  EXPECT_THAT(*sim->machine().event_log_channels().list(),
              ElementsAre("A/Diagnostic", "B/Operational", "C/Analytic"));
  const std::string dump = sim->dump_image();
  EXPECT_NE(dump.find(R"("B/Operational": {)"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("value_type": 8)"), std::string::npos) << dump;
  EXPECT_NE(dump.find(R"("modern_standby": true)"), std::string::npos) << dump;
  auto again = SimMachine::from_image(dump);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump_image(), dump);
  // Equal dumps alone would not reveal a member that the dump leaves out, as it would be missing
  // from both texts. Comparing the loaded channels with the first machine's does.
  EXPECT_EQ(again->event_log_channels().channels(), sim->event_log_channels().channels());
  // A machine whose image says nothing is a desktop, and dumps nothing of it.
  SimMachine bare;
  EXPECT_EQ(bare.machine().power_schemes().modern_standby(), false);
  // A default value is left out of the dump, so an image that never mentioned the member does not
  // gain it.
  EXPECT_EQ(bare.dump_image().find("modern_standby"), std::string::npos);
}

TEST(SimEventLogChannels, BadSectionsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"event_log_channels": []})", "\"event_log_channels\": must be an object"},
      {R"({"event_log_channels": {"A/B": {}}})", "member `enabled` is required"},
      {R"({"event_log_channels": {"A/B": {"enabled": 1}}})", "`enabled` has the wrong type"},
      {R"({"event_log_channels": {"A/B": {"enabled": true, "kind": 1}}})",
       "unknown member `kind`"},
      {R"({"power_schemes": {"modern_standby": "yes"}})", "`modern_standby` must be a boolean"},
  };
  for (const auto& [image, error] : cases) {
    auto sim = SimMachine::from_image(image);
    ASSERT_FALSE(sim) << image;
    // Looks for the expected text anywhere in the message, so the loader may put the place of the
    // error around it.
    EXPECT_NE(sim.error().find(error), std::string::npos) << sim.error();
  }
}

TEST(SimEventLogChannels, ASetTakesEffectOnlyWhenSaved) {
  auto sim = SimMachine::from_image(kChannelsImage);
  ASSERT_TRUE(sim);
  EventLogChannels& channels = sim->machine().event_log_channels();
  auto config = channels.open("a/diagnostic");  // names compare without case
  ASSERT_TRUE(config);
  ASSERT_NE(*config, nullptr);
  ASSERT_TRUE((*config)->set_enabled(false));
  // set_enabled changes only the opened configuration. The machine still holds true here and turns
  // to false after save.
  EXPECT_EQ(sim->event_log_channels().channel("A/Diagnostic")->enabled, true);
  ASSERT_TRUE((*config)->save());
  EXPECT_EQ(sim->event_log_channels().channel("A/Diagnostic")->enabled, false);
  // The record keeps the name as it was passed to open, in lower case, not the spelling of the
  // image.
  EXPECT_THAT(sim->event_log_channels().saves(), ElementsAre("a/diagnostic"));
  // One that ignores writes saves and stays as it was.
  ASSERT_EQ(set_event_channel_enabled(channels, "C/Analytic", false), true);
  // The setter reported true although nothing changed, so only reading the channel again shows
  // whether a write took effect.
  EXPECT_EQ(*event_channel_enabled(channels, "C/Analytic"), std::optional<bool>(true));
  // A property of another type is refused by the reader.
  auto odd = event_channel_enabled(channels, "B/Operational");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "Event log enabled state was not a boolean value (0x80004005)");
}

TEST(SimEventLogChannels, FaultsFireAndTheNoChannelCodesReadAsAbsent) {
  auto sim = SimMachine::from_image(kChannelsImage);
  ASSERT_TRUE(sim);
  EventLogChannels& channels = sim->machine().event_log_channels();
  // These three codes are turned into a successful null channel. A/Diagnostic exists in the image,
  // so the null can come only from the injected failure; code 5 below has to pass through as an
  // error.
  for (std::uint32_t code : {15000u, 15007u, 15036u}) {
    sim->fail_next("event_log_channels.open", code);
    auto opened = channels.open("A/Diagnostic");
    ASSERT_TRUE(opened) << code;
    EXPECT_EQ(*opened, nullptr) << code;
  }
  sim->fail_next("event_log_channels.open", 5);
  EXPECT_EQ(channels.open("A/Diagnostic").error().win32_code(), 5u);
  sim->fail_next("event_log_channels.list", 5);
  EXPECT_EQ(channels.list().error().win32_code(), 5u);
  // Fails the last step, after the new value has been set on the opened configuration. The stored
  // channel still has to be true afterwards, so a failed save leaves nothing half done.
  sim->fail_next("event_log_channels.save", 5);
  auto saved = set_event_channel_enabled(channels, "A/Diagnostic", false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().win32_code(), 5u);
  EXPECT_EQ(sim->event_log_channels().channel("A/Diagnostic")->enabled, true);
  sim->fail_next("power_schemes.capabilities", 5);
  EXPECT_EQ(sim->machine().power_schemes().modern_standby().error().win32_code(), 5u);
}

}  // namespace
}  // namespace sim
}  // namespace pelmor::windows
