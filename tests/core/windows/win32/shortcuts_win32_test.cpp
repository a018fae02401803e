// Shell links and the file dialog on the real machine (Windows build only, so under Wine).
#include <windows.h>

// After windows.h, which they rely on.
#include <gtest/gtest.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <fstream>

#include "core/windows/real_machine.hpp"
#include "core/windows/shortcuts.hpp"
#include "support/tree.hpp"

namespace pelmor::windows {
namespace {

// Writes a shell link to `target` at `link` with IShellLinkW, on the STA worker.
HRESULT write_link(Machine& machine, const std::wstring& link, const std::wstring& target) {
  HRESULT result = E_FAIL;
  auto ran = run_on_sta_thread(machine.com_apartments(), [&] {
    IShellLinkW* shell_link = nullptr;
    result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link));
    if (FAILED(result)) return;
    result = shell_link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(result)) {
      result = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    }
    if (SUCCEEDED(result)) result = file->Save(link.c_str(), TRUE);
    if (file) file->Release();
    shell_link->Release();
  });
  return ran ? result : E_FAIL;
}

class RealShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / "pelmor-shortcuts-test";
    (void)pelmor::testing::remove_tree(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { (void)pelmor::testing::remove_tree(folder_); }
  std::string path_of(const char* name) { return (folder_ / name).string(); }

  Machine machine_ = make_real_machine();
  std::filesystem::path folder_;
};

TEST_F(RealShortcutsTest, ALinkWrittenByTheShellResolvesToItsTarget) {
  const std::filesystem::path target = folder_ / "game.exe";
  std::ofstream(target) << "MZ";
  const std::filesystem::path link = folder_ / "Game.lnk";
  ASSERT_EQ(write_link(machine_, link.wstring(), target.wstring()), S_OK);
  auto resolved = resolve_shortcut_target(machine_, link.string());
  ASSERT_TRUE(resolved);
  // The path may come back in another letter case or short form; it names the same file.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(*resolved), target)) << *resolved;
}

TEST_F(RealShortcutsTest, ADeletedTargetStillGivesTheStoredPath) {
  const std::filesystem::path target = folder_ / "gone.exe";
  std::ofstream(target) << "MZ";
  const std::filesystem::path link = folder_ / "Gone.lnk";
  ASSERT_EQ(write_link(machine_, link.wstring(), target.wstring()), S_OK);
  std::filesystem::remove(target);
  auto resolved = resolve_shortcut_target(machine_, link.string());
  ASSERT_TRUE(resolved);
  EXPECT_NE(resolved->find("gone.exe"), std::string::npos) << *resolved;
}

TEST_F(RealShortcutsTest, FoldersMissingFilesAndOtherFilesGiveNothing) {
  std::ofstream(folder_ / "notes.lnk") << "not a shell link";
  EXPECT_EQ(resolve_shortcut_target(machine_, folder_.string()), std::nullopt);
  EXPECT_EQ(resolve_shortcut_target(machine_, path_of("missing.lnk")), std::nullopt);
  EXPECT_EQ(resolve_shortcut_target(machine_, path_of("notes.lnk")), std::nullopt);
}

TEST(RealFileDialog, IsNeverShownInTests) {
  GTEST_SKIP() << "the file-open dialog is modal and needs a user; a headless Wine prefix may "
                  "not even create IFileOpenDialog, so its options are read back on a display "
                  "(shell_facility_tests) and its results are tested on the simulated machine";
}

}  // namespace
}  // namespace pelmor::windows
