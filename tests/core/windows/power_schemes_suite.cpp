// The power schemes and the process priority calls: the simulated machine and the real one answer
// alike. Wine's power API is not implemented (120): there the scheme calls fail as a whole.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/windows/power_schemes.hpp"
#include "core/windows/processes.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

constexpr std::uint32_t kErrorCallNotImplemented = 120;

// Braces are optional on input and dropped, and letters become lower case. Anything malformed
// yields an empty string: missing hyphens, an unclosed brace, a "g" among the hex digits or an
// underscore for a hyphen.
TEST(SchemeGuid, NormalForm) {
  EXPECT_EQ(normalize_scheme_guid("{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}"),
            "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
  EXPECT_EQ(normalize_scheme_guid("381b4222-f694-41f0-9685-ff5bb260df2e"),
            "381b4222-f694-41f0-9685-ff5bb260df2e");
  for (const char* bad :
       {"", "381b4222f69441f09685ff5bb260df2e", "{381b4222-f694-41f0-9685-ff5bb260df2e",
        "381b4222-f694-41f0-9685-ff5bb260df2g", "381b4222-f694-41f0-9685_ff5bb260df2e"}) {
    EXPECT_EQ(normalize_scheme_guid(bad), "") << bad;
  }
}

TEST_P(MachineTest, PowerSchemesListTheActiveOneInTheirNormalForm) {
  PowerSchemes& power = machine().power_schemes();
  auto schemes = power.list();
  // Only this one code leads to a skip. Any other failure falls through to the assertion below and
  // fails the test.
  if (!schemes && schemes.error().win32_code() == kErrorCallNotImplemented) {
    EXPECT_EQ(power.active().error().win32_code(), kErrorCallNotImplemented);
    GTEST_SKIP() << "the power API is not implemented here";
  }
  ASSERT_TRUE(schemes) << schemes.error().display();
  ASSERT_FALSE(schemes->empty());
  for (const PowerScheme& scheme : *schemes) {
    // Normalizing a listed guid must change nothing, which is what lets the search for the active
    // scheme compare plain strings.
    EXPECT_EQ(normalize_scheme_guid(scheme.guid), scheme.guid);
    EXPECT_FALSE(scheme.friendly_name.empty()) << scheme.guid;
  }
  auto active = power.active();
  ASSERT_TRUE(active) << active.error().display();
  EXPECT_TRUE(std::ranges::any_of(*schemes, [&](const PowerScheme& s) {
    return s.guid == *active;
  })) << *active;
  // Activating the active scheme again changes nothing; in braces and capitals too.
  std::string braced = "{" + *active + "}";
  // The cast to unsigned char is required, as toupper has undefined behaviour for negative values
  // other than EOF.
  std::ranges::transform(braced, braced.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  // On a real machine this is a real change of setting, so the scheme already active is chosen and
  // the user's choice stays as it was.
  ASSERT_TRUE(power.set_active(braced));
  EXPECT_EQ(power.active(), active);
}

TEST_P(MachineTest, ASchemeThatIsNotInstalledIsNotActivated) {
  PowerSchemes& power = machine().power_schemes();
  // Wine answers only the activation, and takes any scheme.
  if (auto schemes = power.list();
      !schemes && schemes.error().win32_code() == kErrorCallNotImplemented) {
    // The skip must come before the activation, which would succeed there and fail the assertion.
    GTEST_SKIP() << "the power API is not implemented here";
  }
  const auto before = power.active();
  // The guid is well formed, so the refusal is about the scheme not being installed and not about
  // its format.
  auto set = power.set_active("00000000-0000-0000-0000-0000000000a1");
  ASSERT_FALSE(set);
  // Only a nonzero code is required; its exact value is left open.
  EXPECT_NE(set.error().code(), 0u);
  EXPECT_EQ(power.active(), before);
}

TEST_P(MachineTest, APriorityCallOnAProcessThatDoesNotRunFails) {
  Processes& processes = machine().processes();
  // An id this high is not expected to belong to a running process. Windows reports such an id as
  // an invalid parameter, not as a missing file or denied access.
  auto opened =
      processes.open_process(0x7ffffff0, kProcessQueryLimitedInformation | kProcessSetInformation);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().win32_code(), kErrorInvalidParameter);
}

TEST_P(MachineTest, TheForegroundWindowHasAnOwnerOrThereIsNone) {
  auto owner = machine().processes().foreground_window_owner();
  ASSERT_TRUE(owner) << owner.error().display();
  // An empty owner is a valid answer, since there may be no foreground window at that moment; the
  // ids are checked only when there is one.
  if (!*owner) return;
  EXPECT_NE((*owner)->process_id, 0u);
  EXPECT_NE((*owner)->thread_id, 0u);
}

}  // namespace
}  // namespace pelmor::windows::testing
