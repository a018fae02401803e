// A stand-in service for the service-control tests under Wine: it starts at once, and on a stop
// request reports STOP_PENDING, waits "--stop-delay MS" (default 0) and stops.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <cstdlib>

namespace {

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
HANDLE g_stop = nullptr;
DWORD g_stop_delay = 0;

void report(DWORD state, DWORD wait_hint = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = wait_hint;
  SetServiceStatus(g_status_handle, &status);
}

DWORD WINAPI handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING, g_stop_delay + 1000);
    SetEvent(g_stop);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI service_main(DWORD, wchar_t** argv) {
  g_status_handle = RegisterServiceCtrlHandlerExW(argv[0], handler, nullptr);
  if (g_status_handle == nullptr) return;
  report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop, INFINITE);
  Sleep(g_stop_delay);
  report(SERVICE_STOPPED);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i + 1 < count; ++i) {
    if (wcscmp(argv[i], L"--stop-delay") == 0) g_stop_delay = wcstoul(argv[i + 1], nullptr, 10);
  }
  LocalFree(argv);
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
