// Path variables of the rules, over a simulated machine.
#include "features/cleaner/utils/path_utils.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::cleaner {
namespace {

using windows::KnownFolder;

// Runs path substitution against a simulated machine whose folders and environment hold known
// values, so the exact resolved text can be compared. The folder paths all differ, and
// SystemDrive, TEMP and TMP point to drives that no folder uses, so a result also shows which
// source supplied it. Tests change the simulated values first and then build the variables object,
// because apart from the user name its values are fixed on first use.
class PathVariablesTest : public ::testing::Test {
 public:
  // Also called by hand in the fallback test to put back every folder and variable that a previous
  // row removed. It sets values only and does not touch added faults.
  void SetUp() override {
    const std::pair<KnownFolder, const char*> folders[] = {
        {KnownFolder::roaming_app_data, "C:\\Users\\Ann\\AppData\\Roaming"},
        {KnownFolder::program_data, "C:\\ProgramData"},
        {KnownFolder::program_files_common, "C:\\Program Files\\Common Files"},
        {KnownFolder::documents, "D:\\Docs"},
        {KnownFolder::local_app_data, "C:\\Users\\Ann\\AppData\\Local"},
        {KnownFolder::local_app_data_low, "C:\\Users\\Ann\\AppData\\LocalLow"},
        {KnownFolder::music, "C:\\Users\\Ann\\Music"},
        {KnownFolder::pictures, "C:\\Users\\Ann\\Pictures"},
        {KnownFolder::program_files, "C:\\Program Files"},
        {KnownFolder::public_profile, "C:\\Users\\Public"},
        {KnownFolder::profile, "C:\\Users\\Ann"},
        {KnownFolder::videos, "C:\\Users\\Ann\\Videos"},
        {KnownFolder::windows, "C:\\Windows"},
        {KnownFolder::temp, "C:\\Users\\Ann\\AppData\\Local\\Temp"},
    };
    for (const auto& [folder, path] : folders) sim_.known_folders().set(folder, path);
    set("SystemDrive", "E:");
    set("TEMP", "T:\\Temp");
    set("TMP", "T:\\Tmp");
    set("USERNAME", "Ann");
  }

  // Passing nullopt stands for a missing variable. The ASSERT leaves only this helper, not the
  // calling test.
  void set(const char* name, std::optional<std::string_view> value) {
    ASSERT_TRUE(sim_.environment().set(name, value));
  }

  // Construction resolves nothing yet: tests that start capturing after this call still see the
  // resolution message.
  PathVariables variables() { return PathVariables(sim_.machine()); }

  // Public because the fallback rows reach it through a PathVariablesTest reference, which
  // protected access would refuse inside a TEST_F body.
  windows::sim::SimMachine sim_;
};

// Covers each token, repeated tokens in one string, and text that must pass through unchanged.
// %Temp% gives T:\Temp, so the TEMP variable wins over the known temporary folder, and
// %CommonAppData% and %ProgramData% both read the program data folder.
TEST_F(PathVariablesTest, EveryTokenLongestFirst) {
  PathVariables vars = variables();
  const std::pair<const char*, const char*> cases[] = {
      {"%SystemDrive%\\x", "E:\\x"},
      {"%AppData%\\App", "C:\\Users\\Ann\\AppData\\Roaming\\App"},
      {"%CommonAppData%|%ProgramData%", "C:\\ProgramData|C:\\ProgramData"},
      {"%CommonProgramFiles%\\A", "C:\\Program Files\\Common Files\\A"},
      {"%Documents%\\My Games", "D:\\Docs\\My Games"},
      {"%LocalAppData%\\A;%LocalLowAppData%\\B",
       "C:\\Users\\Ann\\AppData\\Local\\A;C:\\Users\\Ann\\AppData\\LocalLow\\B"},
      {"%Music%|%Pictures%|%Video%",
       "C:\\Users\\Ann\\Music|C:\\Users\\Ann\\Pictures|C:\\Users\\Ann\\Videos"},
      {"%ProgramFiles%\\Steam", "C:\\Program Files\\Steam"},
      {"%Public%\\Desktop", "C:\\Users\\Public\\Desktop"},
      {"%UserProfile%\\.cache", "C:\\Users\\Ann\\.cache"},
      {"%Temp%\\*.tmp", "T:\\Temp\\*.tmp"},
      {"%WinDir%\\Temp", "C:\\Windows\\Temp"},
      {"%UserName%", "Ann"},
      {"C:\\Users\\%UserName%\\%UserName%.log", "C:\\Users\\Ann\\Ann.log"},
      {"%WinDir%\\a\\%WinDir%\\b", "C:\\Windows\\a\\C:\\Windows\\b"},
      // Wrong case, unknown tokens and stray percent signs stay as written.
      {"%appdata%\\x", "%appdata%\\x"},
      {"%APPDATA%\\x", "%APPDATA%\\x"},
      {"%username%", "%username%"},
      {"%Videos%\\%Nope%\\50%", "%Videos%\\%Nope%\\50%"},
      {"100% %LocalAppData", "100% %LocalAppData"},
      {"", ""},
      {"C:\\plain", "C:\\plain"},
  };
  for (const auto& [path, resolved] : cases) {
    EXPECT_EQ(replace_path_variables(vars, path), resolved) << path;
  }
}

// Each row takes away one or more sources and checks what replaces them. A token with no source
// left stays in the text as written, while its neighbours still resolve.
TEST_F(PathVariablesTest, FallbacksWhenValuesAreMissing) {
  struct Case {
    const char* name;
    std::function<void(PathVariablesTest&)> change;
    const char* path;
    const char* resolved;
  };
  const Case cases[] = {
      {"no SystemDrive", [](auto& t) { t.set("SystemDrive", std::nullopt); },
       "%SystemDrive%\\Games", "C:\\Games"},
      {"no TEMP", [](auto& t) { t.set("TEMP", std::nullopt); }, "%Temp%", "T:\\Tmp"},
      {"neither",
       [](auto& t) {
         // With both variables gone, the known temporary folder is used and its value ends in a
         // backslash. That is why "%Temp%x" becomes "...\Temp\x", although the rule has no
         // separator.
         t.set("TEMP", std::nullopt);
         t.set("TMP", std::nullopt);
       },
       "%Temp%x", "C:\\Users\\Ann\\AppData\\Local\\Temp\\x"},
      {"nor a temporary directory",
       [](auto& t) {
         t.set("TEMP", std::nullopt);
         t.set("TMP", std::nullopt);
         t.sim_.known_folders().set(KnownFolder::temp, std::nullopt);
       },
       "%Temp%\\x", "%Temp%\\x"},
      {"a failed known folder",
       [](auto& t) { t.sim_.known_folders().set(KnownFolder::local_app_data_low, std::nullopt); },
       "%LocalLowAppData%|%LocalAppData%", "%LocalLowAppData%|C:\\Users\\Ann\\AppData\\Local"},
      {"a folder fault",
       [](auto& t) {
         // The fault hits only the roaming folder, so %AppData% stays while %Public% resolves.
         // SetUp does not remove it, so a later row should not depend on %AppData%.
         t.sim_.add_fault({.call = "known_folders.path", .path = "RoamingAppData", .code = 5});
       },
       "%AppData%|%Public%", "%AppData%|C:\\Users\\Public"},
      {"no USERNAME", [](auto& t) { t.set("USERNAME", std::nullopt); }, "%UserName%\\%WinDir%",
       "%UserName%\\C:\\Windows"},
  };
  for (const Case& c : cases) {
    // The order matters: restore the defaults, apply the change, then build a new variables
    // object, since one that had already resolved would keep the values of an earlier row.
    SetUp();
    c.change(*this);
    PathVariables vars = variables();
    EXPECT_EQ(replace_path_variables(vars, c.path), c.resolved) << c.name;
  }
}

// Folder values are frozen by the first replacement, but the user name is read on every call.
// After both are changed, the second call still gives C:\Windows but ends in Bob.
TEST_F(PathVariablesTest, ResolvedOnceExceptTheUserName) {
  PathVariables vars = variables();
  log::testing::CaptureOutput capture;
  EXPECT_EQ(replace_path_variables(vars, "%WinDir%\\%UserName%"), "C:\\Windows\\Ann");
  sim_.known_folders().set(KnownFolder::windows, "D:\\Windows");
  set("USERNAME", "Bob");
  EXPECT_EQ(replace_path_variables(vars, "%WinDir%\\%UserName%"), "C:\\Windows\\Bob");
  const auto built = capture.find(log::Level::debug, "Resolved Windows path variables using API");
  ASSERT_EQ(built.size(), 1u);
  // The 16 are %SystemDrive%, %Temp% and the 14 folder tokens, where program data counts twice for
  // its two names. %UserName% is not among them, as it is looked up separately.
  EXPECT_EQ(built[0].field_text("variable_count"), "16");
}

TEST_F(PathVariablesTest, ConcurrentFirstUsersShareOneResolution) {
  PathVariables vars = variables();
  log::testing::CaptureOutput capture;
  std::vector<std::thread> threads;
  // Sized before any thread starts, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] { results[i] = replace_path_variables(vars, "%LocalAppData%"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& result : results) EXPECT_EQ(result, "C:\\Users\\Ann\\AppData\\Local");
  EXPECT_EQ(capture.find(log::Level::debug, "Resolved Windows path variables").size(), 1u);
}

// Uses a bare machine instead of the fixture, so the whole map can be compared. Tokens without a
// value are absent from the map rather than mapped to empty text.
TEST(ResolveWindowsPathVariables, TheTemporaryDirectoryKeepsItsBackslash) {
  windows::sim::SimMachine sim;
  sim.known_folders().set(KnownFolder::temp, "C:\\Temp");
  const PathVariableMap map = resolve_windows_path_variables(sim.machine());
  // Nothing else is known: the drive fallback and the temporary directory.
  EXPECT_EQ(map, (PathVariableMap{{"%SystemDrive%", "C:"}, {"%Temp%", "C:\\Temp\\"}}));
}

}  // namespace
}  // namespace pelmor::cleaner
