// A stand-in for the uninstallers of installed applications, so the uninstall workflow's tests
// under Wine start, watch and outlive a real process that behaves as installers do.
//
//   --stay MS           run that long before ending (default: end at once)
//   --exit CODE         end with CODE, decimal or 0x hexadecimal (0xC0000005 reads as the
//                       access-violation code); default 0
//   --remove-folder P   as it ends, remove the folder P with everything in it
//   --remove-key K      as it ends, remove the key K of HKEY_CURRENT_USER with all below it
//   --hand-off          copy this program into %TEMP%, start the copy with every other argument
//                       and end at once with code 0, as installers that must delete their own
//                       folder do; the copy stays, removes and ends in its place
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::wstring stand_in_quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// Starts the copy in %TEMP% with `arguments`; false when it cannot.
bool stand_in_hand_off(const std::wstring& self, const std::vector<std::wstring>& arguments) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD size = GetTempPathW(MAX_PATH + 1, temp);
  if (size == 0 || size > MAX_PATH) return false;
  const std::wstring copy = std::wstring(temp, size) + L"pelmor-Au_" +
                            std::to_wstring(GetCurrentProcessId()) + L".exe";
  if (!CopyFileW(self.c_str(), copy.c_str(), FALSE)) return false;
  std::wstring line = stand_in_quoted(copy);
  for (const std::wstring& argument : arguments) line += L" " + stand_in_quoted(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The copy runs from %TEMP%, so the folder it removes is no process's working folder.
  const std::wstring folder(temp, size);
  if (!CreateProcessW(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);

  DWORD stay = 0;
  DWORD exit_code = 0;
  bool hand_off = false;
  std::vector<std::wstring> folders;
  std::vector<std::wstring> keys;
  std::vector<std::wstring> passed_on;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::wstring& flag = args[i];
    const bool has_value = i + 1 < args.size();
    if (flag == L"--hand-off") {
      hand_off = true;
      continue;
    }
    if (!has_value) continue;
    const std::wstring& value = args[i + 1];
    passed_on.push_back(flag);
    passed_on.push_back(value);
    ++i;
    if (flag == L"--stay") {
      stay = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 10));
    } else if (flag == L"--exit") {
      exit_code = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 0));
    } else if (flag == L"--remove-folder") {
      folders.push_back(value);
    } else if (flag == L"--remove-key") {
      keys.push_back(value);
    }
  }
  if (hand_off) {
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, 32768);
    if (length == 0 || length >= 32768) return 1;
    return stand_in_hand_off(std::wstring(self, length), passed_on) ? 0 : 1;
  }

  Sleep(stay);
  for (const std::wstring& folder : folders) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  for (const std::wstring& key : keys) RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  ExitProcess(exit_code);
}
