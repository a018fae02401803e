// The entry scan on the real machine under Wine: a tree in a fresh temporary folder and keys
// under HKCU\Software\pelmor-test, both removed afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/utf.hpp"
#include "core/windows/real_machine.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"
#include "support/temp_folder.hpp"
#include "support/win32/real_files.hpp"

namespace pelmor::cleaner {
namespace {

using testing::utf8;

using ::testing::ElementsAre;
using windows::RegistryRoot;

// Builds a small folder tree and one registry key, runs a single cleanup entry over them through
// scan_cleanup_entry_files, and compares the names, sizes, selection and keys it returns with sums
// worked out by hand. The entry's base path is the temporary folder and its keys lie below this
// constant, so it points at nothing else on the machine.
constexpr std::string_view kScannerKeys = "Software\\pelmor-test\\cleaner";

TEST(RealEntryScan, FindsFilesAndKeysOfARealTree) {
  windows::Machine machine = windows::make_real_machine();
  pelmor::testing::TempFolder folder;
  pelmor::testing::write_text(folder / "a.log", "12");
  pelmor::testing::write_text(folder / "Cookies.log", "123");
  pelmor::testing::write_text(folder / "keep.log", "1");
  pelmor::testing::write_text(folder / "sub" / "b.log", "1234");
  pelmor::testing::write_text(folder / "sub" / "c.txt", "x");
  (void)machine.registry().delete_tree(RegistryRoot::current_user, kScannerKeys);
  // Found is created and Missing is not, so the result has to tell an existing key from an absent
  // one.
  ASSERT_TRUE(machine.registry().create_key(RegistryRoot::current_user,
                                            std::string(kScannerKeys) + "\\Found"));

  const std::string base = utf8(folder.path());
  // The exclusion is spelled KEEP.LOG while the file is keep.log, so it takes effect only if names
  // are compared without regard to case.
  CleanupEntry entry{.name = "Test Logs",
                     .category = Category::Applications,
                     .high_level_category = HighLevelCategory::Applications,
                     .subcategory_name = std::nullopt,
                     .detection = {},
                     .file_keys = {{.base_path = base,
                                    .file_patterns = {"*.log"},
                                    .recurse = true,
                                    .remove_self = false}},
                     .reg_keys = {"HKCU\\" + std::string(kScannerKeys) + "\\Found",
                                  "HKCU\\" + std::string(kScannerKeys) + "\\Missing"},
                     .exclude_keys = {{.exclude_type = ExcludeType::File,
                                       .base_path = base,
                                       .pattern = "KEEP.LOG"}},
                     .requires_advanced_opt_in = false,
                     .has_warning = false,
                     .warning_message = std::nullopt};
  // The keys are removed before the result is checked, because a failed ASSERT returns from the
  // test at once and would leave them behind.
  auto result = scan_cleanup_entry_files(machine.file_system(), machine.registry(), entry, nullptr);
  (void)machine.registry().delete_tree(RegistryRoot::current_user, "Software\\pelmor-test");
  ASSERT_TRUE(result) << result.error().display();
  std::vector<std::string> names;
  for (const ScanResult& item : result->items) names.push_back(item.name);
  EXPECT_THAT(names, ElementsAre("Cookies.log", "a.log", "b.log"));
  // Cookies.log 3, a.log 2 and b.log 4 bytes; keep.log is excluded and c.txt does not match the
  // pattern.
  EXPECT_EQ(result->total_size, 9u);
  // Cookies.log is listed but not selected, which leaves 2 + 4 bytes in two files.
  EXPECT_EQ(result->total_selected_size, 6u);
  EXPECT_EQ(result->total_selected_count, 2u);
  ASSERT_EQ(result->registry_keys.size(), 1u);
  EXPECT_THAT(result->registry_keys[0].path, ::testing::EndsWith("\\Found"));
}

}  // namespace
}  // namespace pelmor::cleaner
