// pelmor_shell_exit.exe CODE: makes the main window, asks the shell from another thread to exit
// with CODE, and returns what the loop returns, so the process's exit code is the one requested.
#include <cstdlib>
#include <thread>

#include "core/windows/sim/sim_shell.hpp"
#include "core/windows/win32/win32_facilities.hpp"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 64;
  const int code = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
  auto shell = pelmor::windows::win32::make_shell();
  if (!shell->create_window(pelmor::windows::sim::SimShell::default_main_window())) return 65;
  std::thread other([&] { shell->run_on_main([&] { shell->request_exit(code); }); });
  const int exit_code = shell->run();
  other.join();
  return exit_code;
}
