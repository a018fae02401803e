// The start-up gates' error box, shown for real and dismissed by the window probe, as a person
// would read it and press OK.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE output = nullptr;  // the read end of its standard output, when asked for
};

Child start(std::wstring command_line, bool capture) {
  Child child;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  HANDLE write_end = nullptr;
  if (capture) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    CreatePipe(&child.output, &write_end, &inherit, 0);
    SetHandleInformation(child.output, HANDLE_FLAG_INHERIT, 0);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  const BOOL started = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, capture, 0,
                                      nullptr, nullptr, &startup, &child.process);
  EXPECT_TRUE(started) << GetLastError();
  if (write_end != nullptr) CloseHandle(write_end);
  return child;
}

DWORD finish(Child& child, DWORD wait_ms) {
  DWORD code = 0xFFFFFFFF;
  if (WaitForSingleObject(child.process.hProcess, wait_ms) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.process.hProcess, &code);
  } else {
    TerminateProcess(child.process.hProcess, 99);
  }
  CloseHandle(child.process.hProcess);
  CloseHandle(child.process.hThread);
  return code;
}

std::string read_all(HANDLE pipe) {
  std::string out;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(pipe);
  return out;
}

TEST(StartupErrorBoxTest, IsShownForRealAndTheProbeReadsAndDismissesIt) {
  Child box =
      start(std::wstring(L"\"") + PELMOR_STARTUP_BOX + L"\" \"pelmor needs administrator rights.\"",
            false);
  Child probe =
      start(std::wstring(L"\"") + PELMOR_WINDOW_PROBE + L"\" \"pelmor startup error\" OK", true);
  const std::string printed = read_all(probe.output);
  EXPECT_EQ(finish(probe, 20000), 0u) << printed;
  EXPECT_NE(printed.find("pelmor needs administrator rights."), std::string::npos) << printed;
  // Pressing OK closes the box, and the program goes on to exit with 1.
  EXPECT_EQ(finish(box, 10000), 1u);
}

TEST(StartupErrorBoxTest, TheProbeSaysWhenThereIsNoSuchWindow) {
  Child probe =
      start(std::wstring(L"\"") + PELMOR_WINDOW_PROBE + L"\" \"no window has this title\"", true);
  read_all(probe.output);
  EXPECT_EQ(finish(probe, 30000), 2u);
}

TEST(ShellExitTest, TheRequestedExitCodeIsTheProcesss) {
  for (const wchar_t* code : {L"0", L"7", L"42"}) {
    Child shell = start(std::wstring(L"\"") + PELMOR_SHELL_EXIT + L"\" " + code, false);
    EXPECT_EQ(finish(shell, 30000), static_cast<DWORD>(std::wcstoul(code, nullptr, 10)));
  }
}

}  // namespace
