#pragma once

// The tests that put a stand-in service into the real service manager (Wine's) make and delete
// it through these. A deleted service is only marked for deletion while its process or a handle
// to it lives on, and until the manager lets go of it no service of that name can be made
// (ERROR_SERVICE_MARKED_FOR_DELETE): on a loaded machine the next test's set-up meets that.
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace pelmor::testing {

// Stops the service (waiting at most `stop_limit` for it to stop), deletes it, and waits until
// the manager no longer knows it, at most 30 s. Nothing happens when there is no such service.
inline void delete_service_and_wait(SC_HANDLE manager, const wchar_t* name,
                                    std::chrono::milliseconds stop_limit) {
  using Clock = std::chrono::steady_clock;
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  if (service == nullptr) return;
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  const Clock::time_point stop_by = Clock::now() + stop_limit;
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
         Clock::now() < stop_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  DeleteService(service);
  CloseServiceHandle(service);
  const Clock::time_point gone_by = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < gone_by) {
    SC_HANDLE still = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    if (still == nullptr) return;
    CloseServiceHandle(still);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// CreateServiceW for a service of its own process started on demand or automatically, tried
// again for at most 30 s while a service of that name is still being deleted. Null, with the
// last error of the last try, when it cannot be made.
inline SC_HANDLE create_service_when_free(SC_HANDLE manager, const wchar_t* name,
                                          const wchar_t* display, DWORD start_type,
                                          const std::wstring& binary) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    SC_HANDLE made = CreateServiceW(manager, name, display, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, start_type, SERVICE_ERROR_NORMAL,
                                    binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    const DWORD error = GetLastError();
    if (made != nullptr || error != ERROR_SERVICE_MARKED_FOR_DELETE || Clock::now() >= give_up) {
      SetLastError(error);
      return made;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace pelmor::testing
