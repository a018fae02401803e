#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/windows/sim/sim_environment.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::windows::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr RegistryRoot kHkcu = RegistryRoot::current_user;
constexpr RegistryRoot kHklm = RegistryRoot::local_machine;
// SetUp and TearDown delete just these two trees, the first under the current user and the second
// under the local machine in both views. A test that makes keys elsewhere has to remove them
// itself.
constexpr std::string_view kBase = "Software\\pelmor-test";
constexpr std::string_view kWowBase = "SOFTWARE\\pelmor-test-wow";

// The rest is given without a leading backslash: under_base("a\\b") is Software\pelmor-test\a\b.
std::string under_base(std::string_view rest) {
  return std::string(kBase) + "\\" + std::string(rest);
}

template <class T>
std::uint32_t win32_code(const base::Result<T, WindowsError>& result) {
  // Success counts as 0, so comparing with a nonzero code also fails when the call unexpectedly
  // works.
  return result ? 0 : result.error().win32_code();
}

// The same path is scripted below and handed to the suite as the tool's location. The two have to
// match, or the simulation would have no answer for the tests' starts.
constexpr std::string_view kSimStandInTool = "C:\\Program Files\\Pelmor Tests\\stand_in_tool.exe";

// The stand-in tool's answers to the suite's watched starts: "--exit 4" given as text ends at
// once with 4, the list that sleeps 1.5 s ends then with 3.
void script_sim_stand_in_tool(sim::SimChildProcesses& children) {
  // This is the general answer for the tool. The one below applies to one exact argument list, so
  // a change to the list in a test has to be made here too.
  children.script(kSimStandInTool, ProcessOutput{4, "", ""});
  const std::vector<std::string> sleeper = {"--sleep", "1500", "--exit", "3"};
  children.script_for_arguments(kSimStandInTool, sleeper, ProcessOutput{3, "", ""});
  // The time is simulated, but it has to agree with the 1500 in the arguments, which is what the
  // real tool is told to sleep.
  children.script_timing(kSimStandInTool, {std::chrono::milliseconds(1500), false}, sleeper);
}

}  // namespace

void MachineTest::SetUp() {
  machine_ = GetParam().make();
  // The factory returns null when the image could not be loaded. The fatal assertion leaves SetUp
  // before registry() is used and keeps the test body from running.
  ASSERT_NE(machine_, nullptr);
  // Leftovers of an interrupted run would change the answers.
  (void)registry().delete_tree(kHkcu, kBase);
  (void)registry().delete_tree(kHklm, kWowBase, RegistryView::view_32);
  (void)registry().delete_tree(kHklm, kWowBase, RegistryView::view_64);
}

void MachineTest::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp, so the machine may be missing
  // here.
  if (!machine_) return;
  (void)registry().delete_tree(kHkcu, kBase);
  (void)registry().delete_tree(kHklm, kWowBase, RegistryView::view_32);
  (void)registry().delete_tree(kHklm, kWowBase, RegistryView::view_64);
}

INSTANTIATE_TEST_SUITE_P(Sim, MachineTest,
                         ::testing::Values(MachineFactory{
                             "Sim",
                             [] {
                               // The image is read anew on each call, so a change one test makes
                               // to its simulated machine does not reach the next test.
                               auto sim = sim::SimMachine::from_image_file(
                                   pelmor::checkout::default_image_path());
                               if (!sim) {
                                 ADD_FAILURE() << sim.error();
                                 // The type is spelled out because the lambda's return type is
                                 // deduced, and each return has to give the same one.
                                 return std::shared_ptr<Machine>();
                               }
                               auto owner = std::make_shared<sim::SimMachine>(std::move(*sim));
                               script_sim_stand_in_tool(owner->child_processes());
                               // The pointer leads to the Machine inside the simulation but shares
                               // ownership of the whole SimMachine. Without that the simulation
                               // would be destroyed when the lambda returns, and the tests would
                               // use a dead object.
                               return std::shared_ptr<Machine>(owner, &owner->machine());
                             },
                             std::string(kSimStandInTool)}),
                         factory_name);

// --- registry -------------------------------------------------------------------------------

TEST_P(MachineTest, TypedValuesRoundTrip) {
  // The list covers the empty forms of text, lists and bytes, characters beyond the 16-bit range,
  // and values whose bytes do not fit their type. The last kind has to come back as RegOther:
  // three bytes stored as a DWORD are neither padded nor refused.
  const std::vector<RegistryValue> cases = {
      RegSz{"hello"},
      RegSz{""},
      RegSz{"Gr\u00fc\u00dfe \u2713 \U0001D11E"},
      RegExpandSz{"%SystemRoot%\\system32"},
      RegMultiSz{{"one", "two words", "\u00fcber"}},
      RegMultiSz{{}},
      RegDword{0xDEADBEEF},
      RegDword{0},
      RegQword{0x1122334455667788ull},
      RegBinary{{0x00, 0x01, 0xFF}},
      RegBinary{{}},
      RegNone{{}},
      RegNone{{0x01, 0x02}},
      RegOther{kRegDwordBigEndian, {0, 0, 0, 1}},
      RegOther{kRegDword, {1, 2, 3}},  // a DWORD of the wrong size keeps its bytes
      RegOther{kRegQword, {}},
      RegOther{kRegResourceList, {9, 8, 7}},
  };
  auto key = registry().create_key(kHkcu, kBase);
  ASSERT_TRUE(key) << key.error().display();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string name = "value" + std::to_string(i);
    ASSERT_TRUE(key->set_value(name, cases[i])) << name;
    auto read = key->get_value(name);
    ASSERT_TRUE(read) << name << ": " << read.error().display();
    EXPECT_EQ(*read, cases[i]) << name;
    // Checks the stored type number as well, since RegOther carries its number as data beside the
    // bytes.
    EXPECT_EQ(registry_value_type(*read), registry_value_type(cases[i])) << name;
  }
}

TEST_P(MachineTest, LargeValueIsReadWhole) {
  // At 262144 bytes the value is larger than a reader would usually guess for its first buffer.
  // The pattern 0, 7, 14 and so on, modulo 256, lets a cut or shifted result show up in the
  // comparison.
  RegBinary big{std::vector<std::uint8_t>(256 * 1024)};
  for (std::size_t i = 0; i < big.bytes.size(); ++i)
    big.bytes[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, kBase, "big", big));
  auto read = read_registry_value(registry(), kHkcu, kBase, "big");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, RegistryValue(big));
}

TEST_P(MachineTest, KeysAreUsableFromManyThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has a key of its own, but the base key does not exist yet, so the first writes
      // also race to create it.
      std::string path = under_base("thread" + std::to_string(t));
      for (int i = 0; i < kValues; ++i) {
        std::string name = "v" + std::to_string(i);
        EXPECT_TRUE(
            write_registry_value(registry(), kHkcu, path, name, RegDword{std::uint32_t(i)}));
        EXPECT_EQ(read_registry_value(registry(), kHkcu, path, name),
                  RegistryValue(RegDword{std::uint32_t(i)}));
      }
    });
  }
  // The threads hold references to the test's own variables, so they have to be joined before
  // anything can leave the test, and before the counts below mean anything.
  for (std::thread& thread : threads) thread.join();
  auto base = registry().open_key(kHkcu, kBase);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->subkey_names().value().size(), std::size_t{kThreads});
  for (int t = 0; t < kThreads; ++t) {
    auto key = registry().open_key(kHkcu, under_base("thread" + std::to_string(t)));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->value_names().value().size(), std::size_t{kValues});
  }
}

TEST_P(MachineTest, DefaultValueHasTheEmptyName) {
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, kBase, "", RegSz{"default"}));
  EXPECT_EQ(read_registry_value(registry(), kHkcu, kBase, ""), RegistryValue(RegSz{"default"}));
}

TEST_P(MachineTest, MissingKeysAndValuesAreFileNotFound) {
  // Two levels are missing here, and the answer is the same as for one.
  EXPECT_EQ(win32_code(registry().open_key(kHkcu, under_base("nope\\deeper"))), 2u);
  auto key = registry().create_key(kHkcu, kBase);
  ASSERT_TRUE(key);
  auto missing = key->get_value("nope");
  ASSERT_FALSE(missing);
  // code() gives the HRESULT form, 0x80070002, whose low 16 bits are the 2 that win32_code()
  // returns.
  EXPECT_EQ(missing.error().code(), 0x80070002u);
  EXPECT_FALSE(missing.error().message().empty());
  EXPECT_EQ(win32_code(key->delete_value("nope")), 2u);
}

TEST_P(MachineTest, NamesIgnoreCaseAndKeepTheirOwn) {
  ASSERT_TRUE(
      write_registry_value(registry(), kHkcu, under_base("MixedCase"), "ValueName", RegDword{7}));
  // This handle stays open while the value is written again through another spelling below. It
  // then sees the new data under the first spelling, so both spellings lead to one key and one
  // value.
  auto key = registry().open_key(kHkcu, "SOFTWARE\\PELMOR-TEST\\mixedcase");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->get_value("VALUENAME"), RegistryValue(RegDword{7}));
  EXPECT_THAT(key->value_names().value(), ElementsAre("ValueName"));
  auto base = registry().open_key(kHkcu, kBase);
  ASSERT_TRUE(base);
  EXPECT_THAT(base->subkey_names().value(), ElementsAre("MixedCase"));
  // Writing under another case changes the existing value.
  ASSERT_TRUE(
      write_registry_value(registry(), kHkcu, under_base("MIXEDCASE"), "valuename", RegDword{8}));
  EXPECT_THAT(key->value_names().value(), ElementsAre("ValueName"));
  EXPECT_EQ(key->get_value("ValueName"), RegistryValue(RegDword{8}));
}

TEST_P(MachineTest, SubkeysComeInAlphabeticalOrderIgnoringCase) {
  // Created out of order, so a listing in creation order would fail.
  for (const char* name : {"b", "A", "a1", "Z", "zz", "B2", "m", "10", "9"}) {
    ASSERT_TRUE(registry().create_key(kHkcu, under_base(name)));
  }
  auto key = registry().open_key(kHkcu, kBase);
  ASSERT_TRUE(key);
  // The order compares characters, not numbers: "10" comes before "9". Ignoring case puts "a1"
  // between "A" and "b", and "B2" after "b".
  EXPECT_THAT(key->subkey_names().value(),
              ElementsAre("10", "9", "A", "a1", "b", "B2", "m", "Z", "zz"));
}

TEST_P(MachineTest, ValuesAreListedWithTheirData) {
  auto key = registry().create_key(kHkcu, kBase);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_value("zeta", RegSz{"z"}));
  ASSERT_TRUE(key->set_value("alpha", RegDword{1}));
  ASSERT_TRUE(key->set_value("Mid", RegMultiSz{{"m"}}));
  // The value is removed before the listing, so a gap left by a deletion must not show up as an
  // entry.
  ASSERT_TRUE(key->delete_value("alpha"));
  auto values = key->values();
  ASSERT_TRUE(values);
  // Windows lists values in creation order, Wine alphabetically: the order is pinned by the
  // simulated machine's own test.
  EXPECT_THAT(*values, UnorderedElementsAre(NamedRegistryValue{"zeta", RegSz{"z"}},
                                            NamedRegistryValue{"Mid", RegMultiSz{{"m"}}}));
}

TEST_P(MachineTest, CreateKeyTellsWhetherItMadeTheKey) {
  auto first = registry().create_key(kHkcu, under_base("a\\b\\c"));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created());
  auto again = registry().create_key(kHkcu, under_base("a\\b\\c"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created());
  // created() speaks of the key the path ends in. "a" was made on the way by the first call, so a
  // later create finds it already there.
  auto parent = registry().create_key(kHkcu, under_base("a"));
  ASSERT_TRUE(parent);
  EXPECT_FALSE(parent->created());
  auto opened = registry().open_key(kHkcu, under_base("a\\b"));
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->created());
}

TEST_P(MachineTest, ReadOnlyHandleRefusesWrites) {
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, kBase, "v", RegDword{1}));
  auto key = registry().open_key(kHkcu, kBase, RegistryAccess::read);
  ASSERT_TRUE(key);
  // Opening for reading works, and it is the write that fails, with access denied (5). The value
  // is read again below to show that neither refused call changed it.
  EXPECT_EQ(win32_code(key->set_value("v", RegDword{2})), 5u);
  EXPECT_EQ(win32_code(key->delete_value("v")), 5u);
  EXPECT_EQ(key->get_value("v"), RegistryValue(RegDword{1}));
  auto writable = registry().open_key(kHkcu, kBase, RegistryAccess::write);
  ASSERT_TRUE(writable);
  EXPECT_TRUE(writable->set_value("v", RegDword{2}));
  EXPECT_TRUE(writable->delete_value("v"));
}

TEST_P(MachineTest, SetValueHandleWritesButDoesNotRead) {
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, kBase, "v", RegDword{1}));
  // This access allows setting and deleting values but no reading or listing. A caller that wants
  // to look before it writes needs another handle, as the last line of this test does.
  auto key = registry().open_key(kHkcu, kBase, RegistryAccess::set_value);
  ASSERT_TRUE(key);
  EXPECT_EQ(win32_code(key->get_value("v")), 5u);
  EXPECT_EQ(win32_code(key->value_names()), 5u);
  EXPECT_EQ(win32_code(key->subkey_names()), 5u);
  EXPECT_TRUE(key->set_value("w", RegDword{2}));
  EXPECT_TRUE(key->delete_value("v"));
  // Deleting a value that is gone says "not found" (2), not "access denied" (5), so even this
  // handle reveals whether a value exists.
  EXPECT_EQ(win32_code(key->delete_value("v")), 2u);
  EXPECT_EQ(read_registry_value(registry(), kHkcu, kBase, "w"), RegistryValue(RegDword{2}));
}

TEST_P(MachineTest, DeleteKeyOnlyWithoutSubkeys) {
  ASSERT_TRUE(registry().create_key(kHkcu, under_base("parent\\child")));
  // A key with a subkey is refused with 5 and stays as it is. Once the child is gone the same call
  // works, here under another case.
  EXPECT_EQ(win32_code(registry().delete_key(kHkcu, under_base("parent"))), 5u);
  EXPECT_EQ(win32_code(registry().delete_key(kHkcu, under_base("missing"))), 2u);
  EXPECT_TRUE(registry().delete_key(kHkcu, under_base("parent\\child")));
  EXPECT_TRUE(registry().delete_key(kHkcu, under_base("PARENT")));
  EXPECT_EQ(win32_code(registry().open_key(kHkcu, under_base("parent"))), 2u);
}

TEST_P(MachineTest, DeleteTreeRemovesEverythingBelow) {
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, under_base("t\\x\\y"), "v", RegSz{"1"}));
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, under_base("t"), "w", RegSz{"2"}));
  ASSERT_TRUE(registry().create_key(kHkcu, under_base("kept")));
  EXPECT_TRUE(registry().delete_tree(kHkcu, under_base("t")));
  EXPECT_EQ(win32_code(registry().open_key(kHkcu, under_base("t"))), 2u);
  // A second delete reports 2 and not success. Callers that only want the tree gone have to accept
  // that code, as SetUp and TearDown do by dropping the result.
  EXPECT_EQ(win32_code(registry().delete_tree(kHkcu, under_base("t"))), 2u);
  auto base = registry().open_key(kHkcu, kBase);
  ASSERT_TRUE(base);
  EXPECT_THAT(base->subkey_names().value(), ElementsAre("kept"));
}

TEST_P(MachineTest, RootsAreNeverDeleted) {
  // A path of nothing but backslashes names the root just as the empty path does. Without this
  // rule a path that came out empty by mistake would wipe the whole of the user's registry.
  for (std::string_view path : {"", "\\", "\\\\"}) {
    auto tree = registry().delete_tree(kHkcu, path);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().code(), kEInvalidArg);
    EXPECT_EQ(win32_code(registry().delete_key(kHkcu, path)), 87u);
  }
  // Shows that the refused calls removed nothing at the top.
  EXPECT_TRUE(registry().open_key(kHkcu, "Software"));
}

TEST_P(MachineTest, HandleOfADeletedKeyIsRefused) {
  auto key = registry().create_key(kHkcu, under_base("gone"));
  ASSERT_TRUE(key);
  // The tree is deleted from the base key, so the open handle loses its key through its parent.
  // From then on each call through it gives 1018, even the listings, which do not come back empty.
  ASSERT_TRUE(registry().delete_tree(kHkcu, kBase));
  EXPECT_EQ(win32_code(key->set_value("v", RegDword{1})), 1018u);
  EXPECT_EQ(win32_code(key->get_value("v")), 1018u);
  EXPECT_EQ(win32_code(key->subkey_names()), 1018u);
  EXPECT_EQ(win32_code(key->value_names()), 1018u);
}

TEST_P(MachineTest, PathForms) {
  ASSERT_TRUE(registry().create_key(kHkcu, under_base("p\\c")));
  // A leading backslash is refused with 161 for opening and creating alike, while a doubled one
  // inside the path or one at its end is accepted.
  EXPECT_EQ(win32_code(registry().open_key(kHkcu, "\\" + under_base("p"))), 161u);
  EXPECT_EQ(win32_code(registry().create_key(kHkcu, "\\" + under_base("q"))), 161u);
  EXPECT_TRUE(registry().open_key(kHkcu, under_base("p\\\\c")));
  EXPECT_TRUE(registry().open_key(kHkcu, under_base("p\\")));
  // The empty path opens the root itself. That is allowed for reading, although the same path is
  // refused for deleting.
  auto root = registry().open_key(kHkcu, "");
  ASSERT_TRUE(root);
  auto names = root->subkey_names();
  ASSERT_TRUE(names);
  EXPECT_TRUE(std::ranges::find(*names, "Software") != names->end());
}

TEST_P(MachineTest, RefusesTextWindowsWouldMangle) {
  auto key = registry().create_key(kHkcu, kBase);
  ASSERT_TRUE(key);
  // The length 3 keeps the zero byte in the first text, where the registry would see its end.
  // "\xff" is not UTF-8. An empty string inside a list would mark the end of that list, so "b"
  // would be lost.
  const std::vector<RegistryValue> refused = {
      RegSz{std::string("a\0b", 3)},
      RegExpandSz{"\xff"},
      RegMultiSz{{"a", "", "b"}},
  };
  for (const RegistryValue& value : refused) {
    auto set = key->set_value("bad", value);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().code(), kEInvalidArg);
  }
  // A refused value leaves nothing behind, not even an empty entry under its name.
  EXPECT_EQ(win32_code(key->get_value("bad")), 2u);
  EXPECT_EQ(key->get_value("\xff").error(), invalid_text_error());
  EXPECT_EQ(key->set_value("\xff", RegDword{1}).error(), invalid_text_error());
  EXPECT_EQ(key->delete_value("\xff").error(), invalid_text_error());
  // "\xc3" opens a two-byte UTF-8 sequence that never comes, so the key path is as invalid as
  // "\xff" and gives 87.
  EXPECT_EQ(win32_code(registry().open_key(kHkcu, under_base("\xc3"))), 87u);
}

TEST_P(MachineTest, ThirtyTwoBitViewOfMachineSoftwareIsWow6432Node) {
  std::string path = std::string(kWowBase) + "\\K";
  ASSERT_TRUE(
      write_registry_value(registry(), kHklm, path, "bits", RegDword{32}, RegistryView::view_32));
  EXPECT_EQ(read_registry_value(registry(), kHklm, path, "bits", RegistryView::view_32),
            RegistryValue(RegDword{32}));
  EXPECT_EQ(
      win32_code(registry().open_key(kHklm, path, RegistryAccess::read, RegistryView::view_64)),
      2u);
  // The same key seen from the 64-bit side: what the 32-bit view calls SOFTWARE\X is stored at
  // SOFTWARE\WOW6432Node\X.
  EXPECT_EQ(read_registry_value(registry(), kHklm, "SOFTWARE\\WOW6432Node\\pelmor-test-wow\\K",
                                "bits", RegistryView::view_64),
            RegistryValue(RegDword{32}));
  auto software32 =
      registry().open_key(kHklm, "SOFTWARE", RegistryAccess::read, RegistryView::view_32);
  ASSERT_TRUE(software32);
  auto names = software32->subkey_names();
  ASSERT_TRUE(names);
  EXPECT_TRUE(std::ranges::find(*names, "pelmor-test-wow") != names->end());
  // In the 32-bit view SOFTWARE already is that node, so the node does not list itself.
  EXPECT_TRUE(std::ranges::find(*names, "WOW6432Node") == names->end());
  EXPECT_TRUE(registry().delete_tree(kHklm, kWowBase, RegistryView::view_32));
  // The delete through the 32-bit view also removes the key under its long name, which shows there
  // was one key and not two copies.
  EXPECT_EQ(win32_code(registry().open_key(kHklm, "SOFTWARE\\WOW6432Node\\pelmor-test-wow")), 2u);
}

TEST_P(MachineTest, CurrentUserSoftwareIsSharedBetweenViews) {
  // Software under the current user is not split by view: a value written through the 32-bit view
  // is read through the 64-bit one without WOW6432Node in its path.
  ASSERT_TRUE(write_registry_value(registry(), kHkcu, under_base("shared"), "v", RegDword{1},
                                   RegistryView::view_32));
  EXPECT_EQ(
      read_registry_value(registry(), kHkcu, under_base("shared"), "v", RegistryView::view_64),
      RegistryValue(RegDword{1}));
}

TEST_P(MachineTest, MachineHasTheVersionKeys) {
  auto build = read_registry_value(
      registry(), kHklm, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber");
  ASSERT_TRUE(build) << build.error().display();
  auto text = registry_string(*build);
  ASSERT_TRUE(text);
  // The build number is stored as text. Text that does not start with a number makes stoi throw,
  // which fails the test too.
  EXPECT_GE(std::stoi(*text), 1);
}

// --- environment ----------------------------------------------------------------------------

struct ExpandCase {
  // One input and the exact text expected for it, shared by the process expansion here and the
  // machine expansion further down.
  std::string_view text;
  std::string_view expanded;
};

TEST_P(MachineTest, ExpandsLikeExpandEnvironmentStrings) {
  ASSERT_TRUE(environment().set("PELMOR_T_FOO", "foo"));
  ASSERT_TRUE(environment().set("PELMOR_T_BAR", "bar"));
  ASSERT_TRUE(environment().set("PELMOR_T_EMPTY", ""));
  // A value that itself looks like a reference: it has to come out as it stands, because expansion
  // is a single pass.
  ASSERT_TRUE(environment().set("PELMOR_T_PCT", "%PELMOR_T_FOO%"));
  ASSERT_TRUE(environment().set("PELMOR_T_NOPE", std::nullopt));
  // An unknown name is copied together with both its percent signs, and the search goes on behind
  // them. So in %NOPE%FOO% the last sign stands alone and FOO is not expanded, while %NOPE%%FOO%
  // gives %NOPE%foo. "%%" is an empty name treated the same way, so three signs before FOO leave
  // two and expand the rest.
  const ExpandCase cases[] = {
      {"%PELMOR_T_FOO%", "foo"},
      {"%pelmor_t_foo%x", "foox"},
      {"%PELMOR_T_NOPE%", "%PELMOR_T_NOPE%"},
      {"%PELMOR_T_NOPE%PELMOR_T_BAR%", "%PELMOR_T_NOPE%PELMOR_T_BAR%"},
      {"%PELMOR_T_NOPE%%PELMOR_T_FOO%", "%PELMOR_T_NOPE%foo"},
      {"x%PELMOR_T_NOPE%PELMOR_T_FOO%y", "x%PELMOR_T_NOPE%PELMOR_T_FOO%y"},
      {"%%", "%%"},
      {"%%PELMOR_T_FOO%%", "%%PELMOR_T_FOO%%"},
      {"%%%PELMOR_T_FOO%", "%%foo"},
      {"100%", "100%"},
      {"%", "%"},
      {"%PELMOR_T_FOO", "%PELMOR_T_FOO"},
      {"a%PELMOR_T_FOO%%PELMOR_T_BAR%b", "afoobarb"},
      {"%PELMOR_T_EMPTY%|", "|"},
      {"% PELMOR_T_FOO%", "% PELMOR_T_FOO%"},
      {"%PELMOR_T_PCT%", "%PELMOR_T_FOO%"},
      {"Gr\u00fc\u00dfe %PELMOR_T_FOO%", "Gr\u00fc\u00dfe foo"},
      {"no percent sign", "no percent sign"},
      {"", ""},
  };
  for (const ExpandCase& c : cases) {
    auto expanded = environment().expand(c.text);
    ASSERT_TRUE(expanded) << c.text;
    EXPECT_EQ(*expanded, c.expanded) << c.text;
  }
}

TEST_P(MachineTest, VariablesAreSetReadAndRemoved) {
  ASSERT_TRUE(environment().set("PELMOR_T_Var", "v\u00e4lue"));
  EXPECT_EQ(environment().get("pelmor_t_var").value(), std::optional<std::string>("v\u00e4lue"));
  EXPECT_EQ(environment().get_strict("pelmor_t_var").value(),
            std::optional<std::string>("v\u00e4lue"));
  EXPECT_EQ(environment().get_strict("PELMOR_T_MISSING").value(), std::optional<std::string>());
  // Another case is the same variable, so this overwrites the first value and adds no second
  // entry.
  ASSERT_TRUE(environment().set("PELMOR_T_VAR", "second"));
  EXPECT_EQ(environment().get("PELMOR_T_Var").value(), std::optional<std::string>("second"));
  auto all = environment().variables();
  ASSERT_TRUE(all);
  // Either spelling is accepted, because which one is kept after the overwrite is not part of the
  // shared behaviour.
  auto found = std::ranges::find_if(*all, [](const auto& entry) {
    return entry.first == "PELMOR_T_Var" || entry.first == "PELMOR_T_VAR";
  });
  ASSERT_NE(found, all->end());
  EXPECT_EQ(found->second, "second");
  ASSERT_TRUE(environment().set("PELMOR_T_VAR", std::nullopt));
  EXPECT_EQ(environment().get("PELMOR_T_VAR").value(), std::optional<std::string>());
  EXPECT_TRUE(environment().set("PELMOR_T_VAR", std::nullopt));  // already gone
  // An empty value is still a set variable: get gives an empty string, while a removed one gives
  // no value at all.
  ASSERT_TRUE(environment().set("PELMOR_T_EMPTY", ""));
  EXPECT_EQ(environment().get("PELMOR_T_EMPTY").value(), std::optional<std::string>(""));
  // A name with "=" in it is refused, since "=" is what separates name and value in an environment
  // block.
  EXPECT_EQ(win32_code(environment().set("PELMOR_T_A=B", "x")), 87u);
}

TEST_P(MachineTest, EnvironmentRefusesTextThatIsNotUtf8) {
  EXPECT_EQ(environment().get("\xff").error(), invalid_text_error());
  EXPECT_EQ(environment().set("PELMOR_T_BAD", "\xff").error(), invalid_text_error());
  // The percent sign is what forces the text to be looked at, and so the bad byte is found.
  EXPECT_EQ(environment().expand("%\xff%").error(), invalid_text_error());
  // Text without a % is handed back without a look at it.
  EXPECT_EQ(environment().expand("\xff").value(), "\xff");
}

TEST_P(MachineTest, LongValuesAreReadWhole) {
  // The length is far beyond a usual first buffer. Both reading and expanding have to cope with
  // it, and the expanded text has 5002 characters with its two brackets.
  std::string value(5000, 'x');
  ASSERT_TRUE(environment().set("PELMOR_T_LONG", value));
  EXPECT_EQ(environment().get("PELMOR_T_LONG").value(), std::optional<std::string>(value));
  EXPECT_EQ(environment().expand("<%PELMOR_T_LONG%>"), "<" + value + ">");
}

// --- the machine's own variables ----------------------------------------------------------

constexpr std::string_view kMachineEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Sets (or with nullopt removes) a variable of the machine's own part where each machine keeps
// it: the simulation's machine table, the system's key on the real one. Removed again when the
// test ends, as the real key outlives the test.
class MachineVariables {
 public:
  explicit MachineVariables(Machine& machine) : machine_(machine) {}
  // A copy would remove the variables in its own destructor while the original still relied on
  // them.
  MachineVariables(const MachineVariables&) = delete;
  MachineVariables& operator=(const MachineVariables&) = delete;
  ~MachineVariables() {
    // Removing calls set() without a value, which adds nothing to names_, so the list does not
    // change while it is walked.
    for (const std::string& name : names_) set(name, std::nullopt);
  }

  void set(const std::string& name, std::optional<std::string> value, bool expandable = false) {
    // Noted before the write, so a variable is removed at the end even if a later step of setting
    // it fails. A name set twice or already removed is simply removed once more, which does no
    // harm.
    if (value) names_.push_back(name);
    // Only the simulation's environment passes this cast. Any other machine goes through its
    // registry, which needs the right to write under the local machine.
    if (auto* sim = dynamic_cast<sim::SimEnvironment*>(&machine_.environment())) {
      sim->set_machine(name, value, expandable);
      return;
    }
    auto key = machine_.registry().create_key(kHklm, kMachineEnvironmentKey);
    ASSERT_TRUE(key) << key.error().display();
    if (!value) {
      (void)key->delete_value(name);
      return;
    }
    auto written = expandable ? key->set_value(name, RegExpandSz{*value})
                              : key->set_value(name, RegSz{*value});
    ASSERT_TRUE(written) << written.error().display();
  }

 private:
  Machine& machine_;
  std::vector<std::string> names_;
};

TEST_P(MachineTest, MachineVariablesComeFromTheMachineAloneWhateverTheProcessHolds) {
  MachineVariables machine_part(machine());
  machine_part.set("PELMOR_T_MBASE", "C:\\Base");
  machine_part.set("PELMOR_T_MLITERAL", "%PELMOR_T_MBASE%\\as written");
  machine_part.set("PELMOR_T_MEXPAND", "%PELMOR_T_MBASE%\\sub;%PELMOR_T_UONLY%;%PELMOR_T_MAGAIN%",
                   true);
  machine_part.set("PELMOR_T_MAGAIN", "%PELMOR_T_MBASE%\\again", true);
  machine_part.set("PELMOR_T_MEMPTY", "");
  // The process environment holds other values under the same names, and one of its own.
  ASSERT_TRUE(environment().set("PELMOR_T_MBASE", "C:\\Users\\Player\\evil"));
  // MEXPAND and MBASE now differ between process and machine, and UONLY exists in the process
  // alone, so an answer taken from the wrong place shows in the text.
  ASSERT_TRUE(environment().set("PELMOR_T_MEXPAND", "user value"));
  ASSERT_TRUE(environment().set("PELMOR_T_UONLY", "user only"));
  const auto get = [this](std::string_view name) { return environment().machine_get(name); };
  using Found = std::optional<std::string>;
  EXPECT_EQ(get("PELMOR_T_MBASE").value(), Found("C:\\Base"));
  EXPECT_EQ(get("pelmor_t_mbase").value(), Found("C:\\Base"));
  // A plain value is never expanded; an expandable one once, from the machine's plain values.
  EXPECT_EQ(get("PELMOR_T_MLITERAL").value(), Found("%PELMOR_T_MBASE%\\as written"));
  // The value names three variables. MBASE is a plain machine value and becomes C:\Base. UONLY
  // belongs to the process alone and stays as written. MAGAIN is a machine value but expandable
  // itself, and such a value is not used inside another, which rules out endless references.
  EXPECT_EQ(get("PELMOR_T_MEXPAND").value(),
            Found("C:\\Base\\sub;%PELMOR_T_UONLY%;%PELMOR_T_MAGAIN%"));
  EXPECT_EQ(get("PELMOR_T_MEMPTY").value(), Found(""));
  EXPECT_EQ(get("PELMOR_T_UONLY").value(), Found());
  EXPECT_EQ(get("PELMOR_T_MISSING").value(), Found());
  // The empty name is an ordinary miss, while a name that is not UTF-8 is an error.
  EXPECT_EQ(get("").value(), Found());
  EXPECT_EQ(get("\xff").error(), invalid_text_error());
  // The process environment is left as it was.
  EXPECT_EQ(environment().get("PELMOR_T_MBASE").value(), Found("C:\\Users\\Player\\evil"));

  // A variable named in the text is replaced by what machine_get gives for it, and the result is
  // not searched again. That is why MEXPAND keeps its two open references, and why MLITERAL still
  // shows %PELMOR_T_MBASE% although that name could be expanded.
  const ExpandCase cases[] = {
      {"%PELMOR_T_MBASE%\\x", "C:\\Base\\x"},
      {"%pelmor_t_mbase%", "C:\\Base"},
      {"%PELMOR_T_UONLY%\\x", "%PELMOR_T_UONLY%\\x"},
      {"%PELMOR_T_MISSING%%PELMOR_T_MBASE%", "%PELMOR_T_MISSING%C:\\Base"},
      {"%PELMOR_T_MEXPAND%", "C:\\Base\\sub;%PELMOR_T_UONLY%;%PELMOR_T_MAGAIN%"},
      {"%PELMOR_T_MLITERAL%", "%PELMOR_T_MBASE%\\as written"},
      {"[%PELMOR_T_MEMPTY%]", "[]"},
      {"%%", "%%"},
      {"100%", "100%"},
      {"no percent sign", "no percent sign"},
  };
  for (const ExpandCase& c : cases) {
    auto expanded = environment().machine_expand(c.text);
    ASSERT_TRUE(expanded) << c.text;
    EXPECT_EQ(*expanded, c.expanded) << c.text;
  }
  EXPECT_EQ(environment().machine_expand("%PELMOR_T_MBASE%\xff").error(), invalid_text_error());

  // Removed from the machine, a name is no machine variable even while the process has it.
  machine_part.set("PELMOR_T_MBASE", std::nullopt);
  EXPECT_EQ(get("PELMOR_T_MBASE").value(), Found());
  EXPECT_EQ(environment().machine_expand("%PELMOR_T_MBASE%").value(), "%PELMOR_T_MBASE%");
  // The process variables are taken away by hand, as MachineVariables only looks after the
  // machine's part.
  for (const char* name : {"PELMOR_T_MBASE", "PELMOR_T_MEXPAND", "PELMOR_T_UONLY"}) {
    ASSERT_TRUE(environment().set(name, std::nullopt));
  }
}

// The machine's TEMP, TMP and Path are stored over %SystemRoot%, which Windows never stores among
// the machine's variables: it and the other names of the system's folders expand from the known
// folders.
TEST_P(MachineTest, MachineVariablesExpandTheSystemsFolderNamesFromTheKnownFolders) {
  MachineVariables machine_part(machine());
  machine_part.set("PELMOR_T_MTEMP", "%SystemRoot%\\TEMP", true);
  machine_part.set("PELMOR_T_MTOOLS", "%ProgramFiles%\\Tools;%SystemDrive%\\x;%ProgramData%", true);
  KnownFolders& folders = machine().known_folders();
  const std::string windows_folder = folders.path(KnownFolder::windows).value();
  const std::string program_files = folders.path(KnownFolder::program_files).value();
  const std::string program_data = folders.path(KnownFolder::program_data).value();
  // The first two characters are the drive and its colon, "C:" for C:\Windows, which is the form
  // %SystemDrive% stands for.
  const std::string drive = windows_folder.substr(0, 2);
  using Found = std::optional<std::string>;
  const auto get = [this](std::string_view name) { return environment().machine_get(name); };
  EXPECT_EQ(get("PELMOR_T_MTEMP").value(), Found(windows_folder + "\\TEMP"));
  EXPECT_EQ(get("PELMOR_T_MTOOLS").value(),
            Found(program_files + "\\Tools;" + drive + "\\x;" + program_data));
  // The text names MTEMP, and MTEMP names SystemRoot: the inner reference is settled when the
  // machine's value is read, so the outer text still needs a single pass.
  EXPECT_EQ(environment().machine_expand("%PELMOR_T_MTEMP%\\a.log").value(),
            windows_folder + "\\TEMP\\a.log");
  EXPECT_EQ(environment().machine_expand("%windir%|%SystemRoot%").value(),
            windows_folder + "|" + windows_folder);
  // This name has no folder of its own in the lookup here: the expected text is the 32-bit program
  // folder with \Common Files added.
  EXPECT_EQ(environment().machine_expand("%CommonProgramFiles(x86)%").value(),
            folders.path(KnownFolder::program_files_x86).value() + "\\Common Files");
}

// --- known folders --------------------------------------------------------------------------

bool starts_with_folder(std::string_view path, std::string_view folder) {
  // The backslash right after the folder is required, so C:\WindowsOld does not count as being
  // below C:\Windows. The size is tested first to keep the index in range, and it also means a
  // folder is not below itself.
  if (path.size() <= folder.size() || path[folder.size()] != '\\') return false;
  return std::ranges::equal(path.substr(0, folder.size()), folder, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

TEST_P(MachineTest, KnownFoldersAreAbsoluteWindowsPaths) {
  for (KnownFolder folder : kKnownFolders) {
    auto path = machine().known_folders().path(folder);
    ASSERT_TRUE(path) << known_folder_name(folder) << ": " << path.error().display();
    // Three characters, such as C:\, are the shortest absolute path. Stopping here also keeps the
    // substr below from starting past the end of the text.
    ASSERT_GE(path->size(), 3u) << known_folder_name(folder);
    EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
    // Just a drive's root may end in a backslash, so callers can add "\\" and a name to the other
    // folders without doubling it.
    EXPECT_FALSE(path->size() > 3 && path->ends_with('\\')) << *path;
  }
  auto folder = [&](KnownFolder which) { return machine().known_folders().path(which).value(); };
  EXPECT_TRUE(starts_with_folder(folder(KnownFolder::system), folder(KnownFolder::windows)));
  EXPECT_TRUE(
      starts_with_folder(folder(KnownFolder::roaming_app_data), folder(KnownFolder::profile)));
  EXPECT_TRUE(
      starts_with_folder(folder(KnownFolder::local_app_data), folder(KnownFolder::profile)));
  EXPECT_TRUE(folder(KnownFolder::program_files_x86).ends_with(" (x86)"));
  EXPECT_NE(folder(KnownFolder::program_files), folder(KnownFolder::program_files_x86));
}

// The elevated program judges the folders a user's value names against the system's own, and the
// process environment is the user's to shape: the facility answers from the system whatever
// windir, ProgramFiles or PUBLIC say.
TEST_P(MachineTest, TheSystemsFoldersDoNotFollowTheEnvironment) {
  const KnownFolder folders[] = {KnownFolder::windows,
                                 KnownFolder::system,
                                 KnownFolder::program_files,
                                 KnownFolder::program_files_x86,
                                 KnownFolder::program_files_common,
                                 KnownFolder::program_data,
                                 KnownFolder::public_profile,
                                 KnownFolder::user_profiles};
  // Asked before any variable is changed, as these answers are what the later ones are compared
  // with.
  std::vector<std::string> before;
  for (KnownFolder folder : folders) {
    before.push_back(machine().known_folders().path(folder).value());
  }
  const char* const names[] = {"windir",
                               "SystemRoot",
                               "SystemDrive",
                               "ProgramFiles",
                               "ProgramW6432",
                               "ProgramFiles(x86)",
                               "CommonProgramFiles",
                               "CommonProgramW6432",
                               "ProgramData",
                               "ALLUSERSPROFILE",
                               "PUBLIC",
                               "USERPROFILE"};
  std::vector<std::optional<std::string>> saved;
  // A variable that was not set is saved as no value, and setting that back removes it again, so
  // it does not return as an empty one.
  for (const char* name : names) saved.push_back(environment().get(name).value());
  // Put back whatever the test ends with: the real machine's environment is this process's.
  struct Restore {
    Environment& environment;
    const char* const* names;
    std::vector<std::optional<std::string>>& saved;
    // Runs on each way out of the test, failed assertions included. The object is declared after
    // `names` and `saved`, so it is destroyed before them and its references still hold.
    ~Restore() {
      for (std::size_t i = 0; i < saved.size(); ++i) {
        EXPECT_TRUE(environment.set(names[i], saved[i]));
      }
    }
  } restore{environment(), names, saved};
  for (const char* name : names) {
    ASSERT_TRUE(environment().set(name, std::string("Z:\\elsewhere\\") + name));
  }
  // Makes sure the new values really arrived. Otherwise the unchanged folders below would prove
  // nothing.
  ASSERT_EQ(environment().get("windir").value(), "Z:\\elsewhere\\windir");
  for (std::size_t i = 0; i < std::size(folders); ++i) {
    EXPECT_EQ(machine().known_folders().path(folders[i]).value(), before[i])
        << known_folder_name(folders[i]);
  }
  // The user profiles folder has to stay last in the list, because before.back() is taken for it
  // here.
  EXPECT_TRUE(starts_with_folder(machine().known_folders().path(KnownFolder::profile).value(),
                                 before.back()));
}

TEST_P(MachineTest, TheTemporaryDirectoryKeepsItsTrailingBackslash) {
  auto directory = machine().known_folders().temporary_directory();
  ASSERT_TRUE(directory) << directory.error().display();
  // The two calls differ by just this backslash: path() gives the folder without it, so a name can
  // be added straight to temporary_directory() but not to path().
  EXPECT_EQ(*directory, machine().known_folders().path(KnownFolder::temp).value() + "\\");
}

}  // namespace pelmor::windows::testing
