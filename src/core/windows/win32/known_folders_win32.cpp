#include <windows.h>

// After windows.h, which they rely on.
#include <shlobj.h>

#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

const KNOWNFOLDERID* folder_id(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::roaming_app_data:
      return &FOLDERID_RoamingAppData;
    case KnownFolder::local_app_data:
      return &FOLDERID_LocalAppData;
    case KnownFolder::local_app_data_low:
      return &FOLDERID_LocalAppDataLow;
    case KnownFolder::program_data:
      return &FOLDERID_ProgramData;
    case KnownFolder::profile:
      return &FOLDERID_Profile;
    case KnownFolder::public_profile:
      return &FOLDERID_Public;
    case KnownFolder::windows:
      return &FOLDERID_Windows;
    case KnownFolder::system:
      return &FOLDERID_System;
    case KnownFolder::system_x86:
      return &FOLDERID_SystemX86;
    case KnownFolder::program_files:
      return &FOLDERID_ProgramFilesX64;
    case KnownFolder::program_files_x86:
      return &FOLDERID_ProgramFilesX86;
    case KnownFolder::program_files_common:
      return &FOLDERID_ProgramFilesCommon;
    case KnownFolder::desktop:
      return &FOLDERID_Desktop;
    case KnownFolder::documents:
      return &FOLDERID_Documents;
    case KnownFolder::downloads:
      return &FOLDERID_Downloads;
    case KnownFolder::start_menu:
      return &FOLDERID_StartMenu;
    case KnownFolder::common_start_menu:
      return &FOLDERID_CommonStartMenu;
    case KnownFolder::startup:
      return &FOLDERID_Startup;
    case KnownFolder::common_startup:
      return &FOLDERID_CommonStartup;
    case KnownFolder::music:
      return &FOLDERID_Music;
    case KnownFolder::pictures:
      return &FOLDERID_Pictures;
    case KnownFolder::videos:
      return &FOLDERID_Videos;
    case KnownFolder::user_profiles:
      return &FOLDERID_UserProfiles;
    case KnownFolder::temp:
      return nullptr;
  }
  return nullptr;
}

// Paths come back without a trailing backslash, except for a drive root.
std::string without_trailing_backslash(std::string path) {
  while (path.size() > 3 && path.ends_with('\\')) path.pop_back();
  return path;
}

using TempPathQuery = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W (a SYSTEM process gets a folder of its own) where kernel32 has it, as from
// Windows 11 and late Windows 10 updates; older systems and Wine have only GetTempPathW. Looked
// up once, at the first query.
TempPathQuery temp_path_query() {
  static const TempPathQuery query = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel32 ? GetProcAddress(kernel32, "GetTempPath2W") : nullptr;
    return found ? reinterpret_cast<TempPathQuery>(reinterpret_cast<void*>(found)) : &GetTempPathW;
  }();
  return query;
}

// As the query returns it, trailing backslash included.
base::Result<std::string, WindowsError> temporary_directory_path() {
  const TempPathQuery query = temp_path_query();
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    DWORD length = query(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return Unexpected(last_error());
    if (length < buffer.size()) return from_wide(std::wstring_view(buffer.data(), length));
    buffer.resize(length + 1);
  }
}

base::Result<std::string, WindowsError> temp_path() {
  auto path = temporary_directory_path();
  if (!path) return Unexpected(path.error());
  return without_trailing_backslash(std::move(*path));
}

base::Result<std::string, WindowsError> system_path() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (length == 0) return Unexpected(last_error());
    if (length < buffer.size()) {
      return without_trailing_backslash(from_wide(std::wstring_view(buffer.data(), length)));
    }
    buffer.resize(length);
  }
}

class Win32KnownFolders final : public KnownFolders {
 public:
  base::Result<std::string, WindowsError> path(KnownFolder folder) override {
    if (folder == KnownFolder::temp) return temp_path();
    if (folder == KnownFolder::system) return system_path();
    PWSTR path = nullptr;
    HRESULT result = SHGetKnownFolderPath(*folder_id(folder), KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::string text = SUCCEEDED(result) && path ? from_wide(path) : std::string();
    CoTaskMemFree(path);  // also on failure, as the call may have allocated
    if (FAILED(result)) return Unexpected(windows_error(static_cast<std::uint32_t>(result)));
    return without_trailing_backslash(std::move(text));
  }

  base::Result<std::string, WindowsError> temporary_directory() override {
    return temporary_directory_path();
  }
};

}  // namespace

std::unique_ptr<KnownFolders> make_known_folders() { return std::make_unique<Win32KnownFolders>(); }

}  // namespace pelmor::windows::win32
