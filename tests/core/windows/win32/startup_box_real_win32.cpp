// The start-up gates' error box, shown for real and dismissed by the window probe, as a person
// would read it and press OK.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <string>

#include "support/checkout_paths.hpp"
#include "support/win32/child_process.hpp"

namespace {

using namespace pelmor::testing;

TEST(StartupErrorBoxTest, IsShownForRealAndTheProbeReadsAndDismissesIt) {
  Child box =
      start(std::wstring(L"\"") + pelmor::checkout::built_program_wide("pelmor_startup_box.exe") +
                L"\" \"pelmor needs administrator rights.\"",
            {});
  Child probe =
      start(std::wstring(L"\"") + pelmor::checkout::built_program_wide("pelmor_window_probe.exe") +
                L"\" \"pelmor startup error\" OK",
            {.capture_output = true});
  const std::string printed = read_all(probe.output);
  EXPECT_EQ(finish(probe, 20000), 0u) << printed;
  EXPECT_NE(printed.find("pelmor needs administrator rights."), std::string::npos) << printed;
  // Pressing OK closes the box, and the program goes on to exit with 1.
  EXPECT_EQ(finish(box, 10000), 1u);
}

TEST(StartupErrorBoxTest, TheProbeSaysWhenThereIsNoSuchWindow) {
  Child probe =
      start(std::wstring(L"\"") + pelmor::checkout::built_program_wide("pelmor_window_probe.exe") +
                L"\" \"no window has this title\"",
            {.capture_output = true});
  read_all(probe.output);
  EXPECT_EQ(finish(probe, 30000), 2u);
}

TEST(ShellExitTest, TheRequestedExitCodeIsTheProcesss) {
  for (const wchar_t* code : {L"0", L"7", L"42"}) {
    Child shell =
        start(std::wstring(L"\"") + pelmor::checkout::built_program_wide("pelmor_shell_exit.exe") +
              L"\" " + code);
    EXPECT_EQ(finish(shell, 30000), static_cast<DWORD>(std::wcstoul(code, nullptr, 10)));
  }
}

}  // namespace
