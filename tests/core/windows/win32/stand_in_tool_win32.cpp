// A stand-in for the command-line tools the program runs (shutdown, taskkill, explorer), so tests
// under Wine run a real child process without restarting anything.
//
//   --exit N          exit with N (default: PELMOR_STAND_IN_EXIT, else 0)
//   --out TEXT        write TEXT to standard output; --err TEXT to standard error
//   --flood-out N     write N bytes to standard output; --flood-err N to standard error (first)
//   --echo-args       write each argument after the program's own name on a line of its own
//   --read-stdin      write the number of bytes standard input gave
//   --probe-handle H  write "inherited" when the handle value H (hex) is open here, else "clean"
//   --sleep MS        wait that long before exiting
//   --to FILE         what the later flags write goes to FILE (appended) instead of standard
//                     output, for a child whose output leads nowhere
//   --cwd             write the folder it runs in
// When PELMOR_STAND_IN_RECORD names a file, one line is appended to it first: the program's file
// name and its arguments, separated by '|'. PELMOR_STAND_IN_STDERR is written to standard error.
// PELMOR_STAND_IN_SLEEP (milliseconds) makes every run wait that long before its arguments act.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

void write(HANDLE handle, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return;
    }
    done += written;
  }
}

std::wstring environment(const wchar_t* name) {
  wchar_t buffer[32768];
  DWORD size = GetEnvironmentVariableW(name, buffer, 32768);
  return size > 0 && size < 32768 ? std::wstring(buffer, size) : std::wstring();
}

void record(const std::vector<std::wstring>& args) {
  std::wstring file = environment(L"PELMOR_STAND_IN_RECORD");
  if (file.empty()) return;
  std::wstring line;
  std::wstring program = args[0];
  line += program.substr(program.find_last_of(L"\\/") + 1);
  for (std::size_t i = 1; i < args.size(); ++i) line += L"|" + args[i];
  line += L"\n";
  HANDLE out = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return;
  write(out, utf8(line));
  CloseHandle(out);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::wstring> args(argv, argv + count);
  LocalFree(argv);
  record(args);

  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  std::wstring exit_text = environment(L"PELMOR_STAND_IN_EXIT");
  int exit_code = exit_text.empty() ? 0 : _wtoi(exit_text.c_str());
  write(err, utf8(environment(L"PELMOR_STAND_IN_STDERR")));
  if (const std::wstring sleep = environment(L"PELMOR_STAND_IN_SLEEP"); !sleep.empty()) {
    Sleep(static_cast<DWORD>(_wtoi(sleep.c_str())));
  }

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::wstring& flag = args[i];
    const bool has_value = i + 1 < args.size();
    if (flag == L"--exit" && has_value) {
      exit_code = _wtoi(args[++i].c_str());
    } else if (flag == L"--out" && has_value) {
      write(out, utf8(args[++i]));
    } else if (flag == L"--err" && has_value) {
      write(err, utf8(args[++i]));
    } else if (flag == L"--raw-out" && has_value) {
      // Bytes as hex pairs, for output that is not UTF-8.
      std::string bytes;
      const std::wstring& hex = args[++i];
      for (std::size_t j = 0; j + 1 < hex.size(); j += 2) {
        bytes += static_cast<char>(std::wcstol(hex.substr(j, 2).c_str(), nullptr, 16));
      }
      write(out, bytes);
    } else if (flag == L"--flood-out" && has_value) {
      write(out, std::string(static_cast<std::size_t>(_wtoi(args[++i].c_str())), 'o'));
    } else if (flag == L"--flood-err" && has_value) {
      write(err, std::string(static_cast<std::size_t>(_wtoi(args[++i].c_str())), 'e'));
    } else if (flag == L"--echo-args") {
      for (std::size_t j = i + 1; j < args.size(); ++j) write(out, utf8(args[j]) + "\n");
      break;
    } else if (flag == L"--read-stdin") {
      char buffer[256];
      DWORD read = 0;
      std::size_t total = 0;
      while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
             read > 0) {
        total += read;
      }
      write(out, std::to_string(total));
    } else if (flag == L"--probe-handle" && has_value) {
      auto value = static_cast<std::uintptr_t>(std::wcstoull(args[++i].c_str(), nullptr, 16));
      DWORD flags = 0;
      bool open = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
      write(out, open ? "inherited" : "clean");
    } else if (flag == L"--to" && has_value) {
      out = CreateFileW(args[++i].c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, 0, nullptr);
    } else if (flag == L"--cwd") {
      wchar_t folder[32768];
      const DWORD size = GetCurrentDirectoryW(32768, folder);
      write(out, utf8(std::wstring(folder, size < 32768 ? size : 0)) + "\n");
    } else if (flag == L"--sleep" && has_value) {
      Sleep(static_cast<DWORD>(_wtoi(args[++i].c_str())));
    }
  }
  return exit_code;
}
