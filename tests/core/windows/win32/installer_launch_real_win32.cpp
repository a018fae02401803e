// The real installer launch under Wine: the fresh folder's protected access list, the package held
// against writes, renames and deletes until the facility goes, and the stand-in tool started as
// the package and as msiexec with its arguments whole.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/windows/real_machine.hpp"
#include "support/checkout_paths.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::windows {
namespace {

using namespace std::chrono_literals;

std::string launch_real_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::wstring launch_real_wide(const std::string& text) {
  return std::filesystem::path(text).wstring();
}

// The recorded runs of the stand-in tool; waits a little, as nothing waits for the installer.
std::string launch_real_record(const std::filesystem::path& record, std::string_view wanted) {
  std::string lines;
  for (int round = 0; round < 100; ++round) {
    lines = launch_real_read(record);
    if (lines.find(wanted) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  return lines;
}

bool launch_real_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

struct RealInstallerLaunch : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", record.wstring().c_str()));
    package = launch_real_read(pelmor::checkout::built_program("pelmor_stand_in_tool.exe"));
    ASSERT_TRUE(package.starts_with("MZ"));
  }
  void TearDown() override { SetEnvironmentVariableW(L"PELMOR_STAND_IN_RECORD", nullptr); }

  pelmor::testing::TempFolder folder;
  std::filesystem::path record = folder.path() / "record.txt";
  std::string package;
};

TEST_F(RealInstallerLaunch, TheFileIsHeldAgainstWritesAndDeletesUntilTheFacilityGoes) {
  auto machine = std::make_unique<Machine>(make_real_machine());
  auto launched =
      machine->installer_launch().launch({folder.path().string(), package, {}});
  ASSERT_TRUE(launched) << launched.error().display();
  EXPECT_NE(launch_real_record(record, "pelmor-setup.exe").find("pelmor-setup.exe"),
            std::string::npos);
  const std::wstring path = launch_real_wide(launched->path);

  // A second open for writing fails while the facility holds the file, whatever it shares; so do
  // a deletion and a rename. Readers still get in.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  const std::wstring moved = path + L".moved";
  EXPECT_FALSE(MoveFileW(path.c_str(), moved.c_str()));
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  EXPECT_EQ(launch_real_read(launched->path), package);

  // Once the facility is gone the file is free again.
  machine.reset();
  writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST_F(RealInstallerLaunch, TheFolderIsProtectedAndOnlyAdministratorsAndSystemMayChangeIt) {
  Machine machine = make_real_machine();
  auto launched = machine.installer_launch().launch(
      {folder.path().string(), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "msi",
       pelmor::checkout::built_program("pelmor_stand_in_tool.exe")});
  ASSERT_TRUE(launched) << launched.error().display();
  // msiexec (the stand-in here) got "/i", the package's path and "/passive" whole.
  const std::string wanted = "|/i|" + launched->path + "|/passive";
  EXPECT_NE(launch_real_record(record, wanted).find(wanted), std::string::npos)
      << launch_real_read(record);

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const std::wstring where = launch_real_wide(launched->folder);
  ASSERT_EQ(GetNamedSecurityInfoW(where.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  ASSERT_NE(dacl, nullptr);
  // Wine (8.0 here) keeps no access list for files: it turns the given one into Unix permission
  // bits and answers a list made from those. There only the smoke of it can be seen: nobody but
  // SYSTEM and the owner may change the folder. Windows keeps the list, checked whole below.
  const bool list_kept = (control & SE_DACL_PROTECTED) != 0 || !launch_real_under_wine();

  constexpr DWORD kChanges = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                             FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                             WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  std::vector<std::string> changers;
  bool users_read = false;
  bool everyone_listed = false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(dacl, index, &raw));
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    ASSERT_EQ(header->AceType, ACCESS_ALLOWED_ACE_TYPE);
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text));
    const std::wstring sid(text);
    LocalFree(text);
    everyone_listed = everyone_listed || sid == L"S-1-1-0";
    if ((ace->Mask & kChanges) != 0) {
      EXPECT_TRUE(sid != L"S-1-1-0" && sid != L"S-1-5-32-545" && sid != L"S-1-5-11")
          << "everyone may change the folder";
      changers.push_back(std::filesystem::path(sid).string());
    } else if (sid == L"S-1-5-32-545") {
      users_read = (ace->Mask & FILE_GENERIC_READ) == FILE_GENERIC_READ;
    }
  }
  std::sort(changers.begin(), changers.end());
  if (!list_kept) {
    // The list became the bits rwxr-x---: a folder made without it (rwxr-xr-x) lists Everyone.
    EXPECT_EQ(changers.size(), 2u);
    EXPECT_FALSE(everyone_listed);
    return;
  }
  EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "the folder inherits its parent's access list";
  // SYSTEM and the Administrators group, nobody else.
  EXPECT_EQ(changers, (std::vector<std::string>{"S-1-5-18", "S-1-5-32-544"}));
  EXPECT_TRUE(users_read);
}

}  // namespace
}  // namespace pelmor::windows
