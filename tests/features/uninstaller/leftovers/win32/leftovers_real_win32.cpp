// The leftover walk, the detectors and the deletion on the real file system and environment:
// a leftover folder found below a data root, shortcut and prefetch files in folders the test
// makes, and a deletion in which one file is held open by this process (a sharing violation)
// while everything else goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/parallel.hpp"
#include "core/windows/real_machine.hpp"
#include "core/windows/destructive_paths.hpp"
#include "features/uninstaller/leftovers/cleanup.hpp"
#include "features/uninstaller/leftovers/detectors.hpp"
#include "features/uninstaller/leftovers/filesystem.hpp"
#include "support/scoped_environment.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::uninstaller {
namespace {

using pelmor::testing::write_text;

std::string real_long_form(windows::FileSystem& files, const std::string& path) {
  auto long_form = files.long_path(path);
  EXPECT_TRUE(long_form) << path;
  return long_form ? windows::without_extended_prefix(*long_form) : path;
}

TEST(LeftoversOnTheRealMachine, FindsDetectsAndDeletes) {
  pelmor::testing::TempFolder folder;
  windows::Machine machine = windows::make_real_machine();
  windows::FileSystem& files = machine.file_system();
  const std::string base = real_long_form(files, folder.path().string());
  const std::string local = base + "\\AppData\\Local";
  const std::string roaming = base + "\\AppData\\Roaming";
  const std::string zeta = local + "\\Zeta Forge";
  write_text(zeta + "\\settings.json", "{\"a\":1}");
  write_text(zeta + "\\cache\\blob.bin", "0123456789");
  write_text(zeta + "\\held.db", "held");
  write_text(local + "\\Other\\zeta.txt", "x");
  write_text(roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Zeta Forge.lnk", "L");
  write_text(roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Tools\\Zeta Tool.lnk", "L");
  write_text(base + "\\Win\\Prefetch\\UNINS000.EXE-1A2B3C4D.pf", "pf");
  write_text(base + "\\Win\\Prefetch\\NOTEPAD.EXE-00000000.pf", "pf");
  pelmor::testing::ScopedEnvironment local_variable("LOCALAPPDATA", local);
  // The detectors' folders, as the known folders would name them, in the test's own folder.
  LeftoverFolders folders;
  folders.start_menu = roaming + "\\Microsoft\\Windows\\Start Menu";

  InstalledSoftware target;
  target.name = "Zeta Forge";
  target.uninstall_string = "\"C:\\Program Files\\Zeta Forge\\unins000.exe\" /SILENT";
  // Without a record of the name nothing is scored, so the depth of the test's folder does not
  // decide.
  const LeftoverScanResult scan = scan_leftover_directories(files, machine.environment(),
                                                            "Zeta Forge", "%LOCALAPPDATA%", {});
  // The path as it is on disk.
  bool found = false;
  for (const CleanupItem& item : scan.items) found = found || item.path == zeta;
  EXPECT_TRUE(found) << zeta;

  const std::vector<std::string> shortcuts = list_shortcut_files(files, folders);
  ASSERT_FALSE(shortcuts.empty());
  EXPECT_EQ(shortcuts.front(), roaming + "\\Microsoft\\Windows\\Start Menu\\Programs\\Zeta Forge.lnk");
  for (const std::string& shortcut : shortcuts) {
    EXPECT_EQ(shortcut.find("\\Tools\\"), std::string::npos) << "a subfolder is not listed";
  }
  EXPECT_EQ(detect_shortcut_leftovers(shortcuts, target).size(), 1u);
  PrefetchLeftoverDetector prefetch(files, base + "\\Win");
  prefetch.prepare({});
  const std::vector<CleanupItem> prefetched = prefetch.detect(target);
  ASSERT_EQ(prefetched.size(), 1u);
  EXPECT_EQ(prefetched[0].path, base + "\\Win\\Prefetch\\UNINS000.EXE-1A2B3C4D.pf");

  // The held file keeps its folder; the rest of it and the prefetch file go.
  std::ofstream held(zeta + "\\held.db", std::ios::app);
  ASSERT_TRUE(held.is_open());
  runtime::ParallelPool pool(2);
  const DeleteLeftoversResult result =
      run_leftover_deletion_job(files, pool, {{zeta, true}, {prefetched[0].path, false}}, 0, nullptr);
  EXPECT_EQ(result.deleted_count, 1u);
  EXPECT_EQ(result.failed_count, 1u);
  EXPECT_EQ(result.bytes_freed, 2u);
  EXPECT_FALSE(files.metadata(zeta + "\\settings.json", windows::LinkMode::no_follow));
  EXPECT_FALSE(files.metadata(zeta + "\\cache", windows::LinkMode::no_follow));
  EXPECT_TRUE(files.metadata(zeta + "\\held.db", windows::LinkMode::no_follow));
  held.close();
  const DeleteLeftoversResult again = run_leftover_deletion_job(files, pool, {{zeta, true}}, 0, nullptr);
  EXPECT_EQ(again.deleted_count, 1u);
  EXPECT_FALSE(files.metadata(zeta, windows::LinkMode::no_follow));
  EXPECT_TRUE(files.metadata(local + "\\Other\\zeta.txt", windows::LinkMode::no_follow));
}

// A name whose lower-case form names another file, or none: the item keeps the name on disk,
// and the deletion removes that folder and counts it, or counts nothing.
TEST(LeftoversOnTheRealMachine, AKelvinSignFolderIsDeletedByItsOwnName) {
  pelmor::testing::TempFolder folder;
  windows::Machine machine = windows::make_real_machine();
  windows::FileSystem& files = machine.file_system();
  const std::string local = real_long_form(files, folder.path().string());
  const std::string kelvin = local + "\\Zeta \xE2\x84\xAAits";
  ASSERT_TRUE(files.create_directory(kelvin));
  ASSERT_TRUE(files.replace_file(kelvin + "\\a.dat", std::vector<std::uint8_t>{'a'}));
  pelmor::testing::ScopedEnvironment local_variable("LOCALAPPDATA", local);
  const LeftoverScanResult scan =
      scan_leftover_directories(files, machine.environment(), "Zeta", "%LOCALAPPDATA%", {});
  const CleanupItem* found = nullptr;
  for (const CleanupItem& item : scan.items) {
    if (item.type == "directory" && item.name == "Zeta \xE2\x84\xAAits") found = &item;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, kelvin);
  // The lowered text names nothing on this volume: Windows does not fold the sign to "k".
  EXPECT_FALSE(files.metadata(local + "\\zeta kits", windows::LinkMode::no_follow));
  runtime::ParallelPool pool(2);
  LeftoverFindings findings;
  findings.record(scan.items);
  const DeleteLeftoversResult result =
      run_leftover_deletion_job(files, pool, {{found->path, true}}, 0, &findings);
  EXPECT_EQ(result.deleted_count, 1u);
  EXPECT_EQ(result.failed_count, 0u);
  EXPECT_FALSE(files.metadata(kelvin, windows::LinkMode::no_follow)) << "the folder is gone";
}

}  // namespace
}  // namespace pelmor::uninstaller
