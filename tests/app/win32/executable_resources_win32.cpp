// What pelmor.exe carries: its manifest and the program's mark as its icon.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "core/windows/program_mark.hpp"
#include "support/checkout_paths.hpp"

namespace pelmor::app {
namespace {

class ExecutableResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(pelmor::checkout::built_program_wide("pelmor.exe").c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    return std::string(bytes, SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

TEST_F(ExecutableResourcesTest, TheManifestAsksForAdministratorPerMonitorDpiAndCommonControls6) {
  const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find(R"(level="requireAdministrator")"), std::string::npos);
  EXPECT_NE(manifest.find(">PerMonitorV2<"), std::string::npos);
  EXPECT_NE(manifest.find(R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"),
            std::string::npos);
}

TEST_F(ExecutableResourcesTest, TheIconIsTheMark) {
  const std::string group = resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));  // RT_GROUP_ICON
  ASSERT_EQ(group.size(), 6u + 14u);
  const auto icon_id =
      static_cast<unsigned char>(group[18]) | (static_cast<unsigned char>(group[19]) << 8);
  const std::string image = resource(MAKEINTRESOURCEW(3), MAKEINTRESOURCEW(icon_id));  // RT_ICON
  // The image is the .ico file without its 22-byte directory.
  const std::vector<std::uint8_t> ico = windows::program_mark_ico();
  EXPECT_EQ(image, std::string(ico.begin() + 22, ico.end()));
}

}  // namespace
}  // namespace pelmor::app
