// What only the simulated machine does, or does more exactly than Wine shows: Windows' value and
// subkey order, the classes root, injected failures.
#include "core/windows/sim/sim_machine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace pelmor::windows::sim {
namespace {

using ::testing::ElementsAre;

// Exercises the simulated machine from both sides: a test sets up state or fault rules on
// SimMachine, calls the facilities that machine() hands out, and checks what they answer. A fault
// rule names a call and a path and is used up as matching calls fail. GoogleTest builds a new
// fixture, and so a new machine, for each TEST_F, so keys and rules do not carry over from one
// test to the next. The Faults and expand_with tests call their code directly, without a machine.
constexpr RegistryRoot kHkcu = RegistryRoot::current_user;

class SimMachineTest : public ::testing::Test {
 protected:
  SimMachine sim;
  Registry& registry() { return sim.machine().registry(); }
};

TEST_F(SimMachineTest, ValuesKeepTheirCreationOrder) {
  auto key = registry().create_key(kHkcu, "Software\\T");
  ASSERT_TRUE(key);
  for (const char* name : {"zeta", "alpha", "Mid", "_u", "B"})
    ASSERT_TRUE(key->set_value(name, RegDword{1}));
  // Deleting "alpha" leaves zeta, Mid, _u, B. "ALPHA" then matches nothing and is appended, while
  // "ZETA" matches "zeta" whatever its case, so only the type and data of the first value change.
  ASSERT_TRUE(key->delete_value("alpha"));
  ASSERT_TRUE(key->set_value("ALPHA", RegDword{2}));  // a new value goes last
  ASSERT_TRUE(key->set_value("ZETA", RegSz{"x"}));    // an existing one keeps its place and name
  EXPECT_THAT(key->value_names().value(), ElementsAre("zeta", "Mid", "_u", "B", "ALPHA"));
  EXPECT_EQ(key->get_value("zeta"), RegistryValue(RegSz{"x"}));
}

TEST_F(SimMachineTest, SubkeysFollowWindowsUpperCaseOrder) {
  // Windows compares upper-cased names, so "_" (0x5F) sorts after the letters; Wine compares
  // lower-cased ones and puts it before them.
  for (const char* name :
       {"_x", "a1", "[", "A", "~", "\u00e9", "`q", "\u00c9a", "\u03c3", "\u03a3b"}) {
    // The creation order differs from the expected order, so a listing in creation order would
    // fail here. The first call also creates the parent key T.
    ASSERT_TRUE(registry().create_key(kHkcu, std::string("Software\\T\\") + name));
  }
  auto key = registry().open_key(kHkcu, "Software\\T");
  ASSERT_TRUE(key);
  // Compared in upper case, "a1" is "A1" and follows "A"; then come "[" (0x5B), "_" (0x5F), "`"
  // (0x60) and "~" (0x7E). Beyond ASCII, "é" becomes U+00C9, a prefix of "Éa", and "σ" becomes
  // U+03A3, a prefix of "Σb", so the shorter name comes first in each pair.
  EXPECT_THAT(key->subkey_names().value(), ElementsAre("A", "a1", "[", "_x", "`q", "~", "\u00e9",
                                                       "\u00c9a", "\u03c3", "\u03a3b"));
  // Non-ASCII names fold too: "É" finds "é".
  EXPECT_TRUE(registry().open_key(kHkcu, "Software\\T\\\u00c9"));
}

TEST_F(SimMachineTest, ClassesRootIsMachineClasses) {
  ASSERT_TRUE(write_registry_value(registry(), RegistryRoot::classes_root, ".pelmor", "",
                                   RegSz{"pelmor.file"}));
  // Reading the value through the other root shows that both reach the same key. The empty value
  // name is the key's default value.
  EXPECT_EQ(read_registry_value(registry(), RegistryRoot::local_machine,
                                "SOFTWARE\\Classes\\.pelmor", ""),
            RegistryValue(RegSz{"pelmor.file"}));
  // The classes are shared between the views here.
  EXPECT_EQ(read_registry_value(registry(), RegistryRoot::classes_root, ".pelmor", "",
                                RegistryView::view_32),
            RegistryValue(RegSz{"pelmor.file"}));
}

TEST_F(SimMachineTest, FailNextFailsOneCall) {
  ASSERT_TRUE(registry().create_key(kHkcu, "Software\\T"));
  // The plain Win32 code 5 comes back as the HRESULT 0x80070005, that is 0x80070000 with 5 in the
  // low bits.
  sim.fail_next("registry.open_key", 5);
  auto refused = registry().open_key(kHkcu, "Software\\T");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), WindowsError(0x80070005, "Access is denied."));
  EXPECT_TRUE(registry().open_key(kHkcu, "Software\\T"));
}

TEST_F(SimMachineTest, FaultRulesMatchCallsAndPaths) {
  // Without a count the rule stays armed until clear_faults, so both creations below fail. Its
  // path covers the key itself and the keys under it, in any case.
  sim.add_fault(
      {.call = "registry.*", .path = "HKCU\\Software\\Locked", .code = 5, .times = std::nullopt});
  EXPECT_EQ(registry().create_key(kHkcu, "software\\locked\\deep").error().win32_code(), 5u);
  EXPECT_EQ(registry().create_key(kHkcu, "Software\\Locked").error().win32_code(), 5u);
  EXPECT_TRUE(registry().create_key(kHkcu, "Software\\LockedNot"));  // not below the path
  EXPECT_TRUE(registry().create_key(kHkcu, "Software\\Open"));
  sim.clear_faults();
  // This creation is needed, not just a check: the earlier attempts were refused, so the key does
  // not exist yet for the open below.
  ASSERT_TRUE(registry().create_key(kHkcu, "Software\\Locked"));

  // Value calls are matched by key path and value name.
  sim.add_fault({.call = "registry.set_value",
                 .path = "HKCU\\Software\\Locked\\Start",
                 .code = 0x80070020,
                 .times = 2});
  auto key = registry().open_key(kHkcu, "Software\\Locked", RegistryAccess::write);
  ASSERT_TRUE(key);
  // A call that does not match leaves the count alone, so the two failures after it use up times =
  // 2.
  EXPECT_TRUE(key->set_value("Other", RegDword{1}));
  EXPECT_EQ(key->set_value("start", RegDword{1}).error().code(), 0x80070020u);
  EXPECT_EQ(key->set_value("Start", RegDword{1}).error().message(),
            "The process cannot access the file because it is being used by another process.");
  EXPECT_TRUE(key->set_value("Start", RegDword{1}));  // the rule is spent

  // An empty path matches whatever the call is about, and "*" matches every call, so the first
  // facility call after this line takes the fault.
  sim.add_fault({.call = "*", .path = "", .code = kEFail, .times = 1});
  EXPECT_EQ(sim.machine().environment().get("PATH").error().code(), kEFail);
  EXPECT_TRUE(sim.machine().environment().get("PATH"));
}

TEST_F(SimMachineTest, FacilitiesOtherThanTheRegistryFailOnRequest) {
  sim.known_folders().set(KnownFolder::temp, "C:\\Temp");
  // For known folders the rule's path is the folder's name, "Temp", not the directory it is set
  // to.
  sim.add_fault({.call = "known_folders.path", .path = "Temp", .code = 3, .times = 1});
  EXPECT_EQ(sim.machine().known_folders().path(KnownFolder::temp).error().win32_code(), 3u);
  EXPECT_EQ(sim.machine().known_folders().path(KnownFolder::temp), "C:\\Temp");
  sim.fail_next("environment.expand", 8);
  EXPECT_EQ(sim.machine().environment().expand("%X%").error().win32_code(), 8u);
  sim.add_fault({.call = "registry.open_key", .path = "", .code = 5, .times = 0});  // never fires
  EXPECT_TRUE(registry().open_key(kHkcu, ""));
}

TEST(Faults, RefuseCallsThatNoFacilityAnswers) {
  Faults faults({"registry.open_key", "registry.get_value", "known_folders.path"});
  for (std::string_view call : {"registry.open_key", "registry.*", "*", "known_folders.path"}) {
    EXPECT_TRUE(faults.add({.call = std::string(call), .path = {}, .code = 5, .times = 1})) << call;
  }
  for (std::string_view call :
       {"registry.opne_key", "regsitry.*", "known_folder.path", "", "registry", "open_key"}) {
    auto refused = faults.add({.call = std::string(call), .path = {}, .code = 5, .times = 1});
    ASSERT_FALSE(refused) << call;
    EXPECT_EQ(refused.error(), "no simulated call is named `" + std::string(call) +
                                   "` (calls are \"<facility>.<operation>\", \"<facility>.*\" "
                                   "or \"*\"; see each facility's kFaultCalls)");
  }
  // A refused rule is not kept: the misspelt call cannot fail anything later either.
  faults.clear();
  (void)faults.add({.call = "registry.opne_key", .path = {}, .code = 5, .times = 1});
  // The clear above matters: the "*" and "registry.*" rules accepted in the first loop would
  // otherwise fire here and hide whether the refused rule was kept.
  EXPECT_FALSE(faults.take("registry.open_key", "HKCU"));
}

TEST(SimMachineDeathTest, AMisspeltFaultEndsTheTestInsteadOfNeverFiring) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a bare fork, which could inherit locks held by other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(SimMachine().fail_next("registry.opne_key", 5),
               "fault refused: no simulated call is named `registry.opne_key`");
  // The expected text is a regular expression, so the asterisk has to be escaped to match itself.
  EXPECT_DEATH(SimMachine().add_fault({.call = "file_probe.*", .path = {}, .code = 5}),
               "no simulated call is named `file_probe.\\*`");
}

TEST_F(SimMachineTest, UnsetKnownFolderIsMissing) {
  auto path = sim.machine().known_folders().path(KnownFolder::roaming_app_data);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().win32_code(), 2u);
}

TEST_F(SimMachineTest, MovedMachineKeepsItsFacilities) {
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, "Software\\T", "v", RegDword{3}));
  // From here on the test goes through moved, because registry() would still reach into the
  // moved-from sim.
  SimMachine moved = std::move(sim);
  EXPECT_EQ(read_registry_value(moved.machine().registry(), kHkcu, "Software\\T", "v"),
            RegistryValue(RegDword{3}));
  moved.fail_next("registry.open_key", 5);
  EXPECT_FALSE(moved.machine().registry().open_key(kHkcu, "Software\\T"));
}

TEST(ExpandWith, UsesTheGivenTable) {
  auto lookup = [](std::string_view name) -> std::optional<std::string> {
    if (name == "A") return "1";
    return std::nullopt;
  };
  // The input splits into %A%, %B% and %A%. A name the lookup does not know stays as written,
  // percent signs included, and so does a percent sign without a partner.
  EXPECT_EQ(expand_with("%A%%B%%A%", lookup), "1%B%1");
  EXPECT_EQ(expand_with("%A", lookup), "%A");
}

}  // namespace
}  // namespace pelmor::windows::sim
