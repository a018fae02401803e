#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// A service control manager or service handle behind the facility's handle type `Owner`.
template <class Owner>
struct Win32ScHandle final : Owner {
  explicit Win32ScHandle(SC_HANDLE value) : handle(value) {}
  ~Win32ScHandle() override { CloseServiceHandle(handle); }
  SC_HANDLE handle;
};
using Win32ManagerHandle = Win32ScHandle<ServiceManagerHandle>;
using Win32ServiceHandle = Win32ScHandle<ServiceHandle>;

bool is_valid(SC_HANDLE handle) {
  return handle != nullptr && handle != reinterpret_cast<SC_HANDLE>(INVALID_HANDLE_VALUE);
}

// A zero-filled buffer of at least `bytes`, padded to 16 and aligned for the structures the
// service calls write into it.
std::vector<std::max_align_t> aligned_buffer(DWORD bytes) {
  std::size_t padded = (static_cast<std::size_t>(bytes) + 15) / 16 * 16;
  return std::vector<std::max_align_t>((padded + sizeof(std::max_align_t) - 1) /
                                       sizeof(std::max_align_t));
}

// Strict: nullopt for text that is not well-formed UTF-16; a null pointer is empty text.
std::optional<std::string> strict_text(const wchar_t* text) {
  if (text == nullptr) return std::string();
  std::wstring_view view(text);
  auto utf8 = base::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(view.data()), view.size()));
  if (!utf8) return std::nullopt;
  return std::move(*utf8);
}

// The two-call pattern of QueryServiceConfig2W; nullopt on every failure.
std::optional<std::vector<std::max_align_t>> query_config2(SC_HANDLE service, DWORD level) {
  DWORD needed = 0;
  BOOL sized = QueryServiceConfig2W(service, level, nullptr, 0, &needed);
  if ((!sized && GetLastError() != ERROR_INSUFFICIENT_BUFFER) || needed == 0) return std::nullopt;
  auto buffer = aligned_buffer(needed);
  if (!QueryServiceConfig2W(service, level, reinterpret_cast<BYTE*>(buffer.data()), needed,
                            &needed)) {
    return std::nullopt;
  }
  return buffer;
}

class Win32Services final : public ServiceManager {
 public:
  base::Result<std::unique_ptr<ServiceManagerHandle>, WindowsError> open_manager(
      std::uint32_t access) override {
    SC_HANDLE handle = OpenSCManagerW(nullptr, nullptr, access);
    if (!is_valid(handle)) return Unexpected(last_error());
    return std::unique_ptr<ServiceManagerHandle>(std::make_unique<Win32ManagerHandle>(handle));
  }

  base::Result<std::unique_ptr<ServiceHandle>, WindowsError> open_service(
      ServiceManagerHandle& manager, std::string_view name, std::uint32_t access) override {
    auto* owner = dynamic_cast<Win32ManagerHandle*>(&manager);
    if (owner == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    auto wide = to_wide(name);
    if (!wide) return Unexpected(wide.error());
    SC_HANDLE handle = OpenServiceW(owner->handle, wide->c_str(), access);
    if (!is_valid(handle)) return Unexpected(last_error());
    return std::unique_ptr<ServiceHandle>(std::make_unique<Win32ServiceHandle>(handle));
  }

  base::Result<void, WindowsError> start_service(ServiceHandle& service) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    if (!StartServiceW(handle->handle, 0, nullptr)) return Unexpected(last_error());
    return {};
  }

  base::Result<void, WindowsError> send_stop(ServiceHandle& service) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    SERVICE_STATUS status{};
    if (!ControlService(handle->handle, SERVICE_CONTROL_STOP, &status)) {
      return Unexpected(last_error());
    }
    return {};
  }

  base::Result<ServiceStatusProcess, WindowsError> query_service_status(
      ServiceHandle& service) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(handle->handle, SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
      return Unexpected(last_error());
    }
    // The byte count is only written when the buffer is too small, so an untouched record (no
    // state, which is never 0 in a real status) is how "no status data" shows.
    if (status.dwCurrentState == 0) {
      return Unexpected(layer_error(kEFail, "QueryServiceStatusEx returned no status data"));
    }
    return ServiceStatusProcess{status.dwServiceType,
                                status.dwCurrentState,
                                status.dwControlsAccepted,
                                status.dwWin32ExitCode,
                                status.dwServiceSpecificExitCode,
                                status.dwCheckPoint,
                                status.dwWaitHint,
                                status.dwProcessId,
                                status.dwServiceFlags};
  }

  base::Result<std::vector<EnumeratedService>, WindowsError> enum_services(
      ServiceManagerHandle& manager) override {
    auto* owner = dynamic_cast<Win32ManagerHandle*>(&manager);
    if (owner == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    BOOL sized = EnumServicesStatusW(owner->handle, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                                     &needed, &count, &resume);
    const DWORD sizing_error = sized ? ERROR_SUCCESS : GetLastError();
    if (needed == 0) return std::vector<EnumeratedService>();
    if (!sized && sizing_error != ERROR_MORE_DATA) return Unexpected(windows_error(sizing_error));
    auto buffer = aligned_buffer(needed);
    resume = 0;
    count = 0;
    // Made once: services added in between make it fail with ERROR_MORE_DATA, reported as is.
    if (!EnumServicesStatusW(owner->handle, SERVICE_WIN32, SERVICE_STATE_ALL,
                             reinterpret_cast<ENUM_SERVICE_STATUSW*>(buffer.data()), needed,
                             &needed, &count, &resume)) {
      return Unexpected(last_error());
    }
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUSW*>(buffer.data());
    std::vector<EnumeratedService> list;
    list.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
      std::optional<std::string> name = strict_text(entries[i].lpServiceName);
      if (!name) continue;
      std::optional<std::string> display = strict_text(entries[i].lpDisplayName);
      list.push_back(EnumeratedService{*name, display ? std::move(*display) : *name,
                                       entries[i].ServiceStatus.dwCurrentState});
    }
    return list;
  }

  RawServiceConfig query_raw_config(ServiceHandle& service) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return {};
    DWORD needed = 0;
    BOOL sized = QueryServiceConfigW(handle->handle, nullptr, 0, &needed);
    if ((!sized && GetLastError() != ERROR_INSUFFICIENT_BUFFER) || needed == 0) return {};
    auto buffer = aligned_buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(handle->handle, config, needed, &needed)) return {};
    RawServiceConfig raw;
    raw.start_type = config->dwStartType;
    raw.binary_path = strict_text(config->lpBinaryPathName).value_or(std::string());
    if (auto data = query_config2(handle->handle, SERVICE_CONFIG_DESCRIPTION)) {
      const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(data->data());
      if (description->lpDescription != nullptr) {
        raw.description = strict_text(description->lpDescription).value_or(std::string());
      }
    }
    if (auto data = query_config2(handle->handle, SERVICE_CONFIG_DELAYED_AUTO_START_INFO)) {
      const auto* delayed = reinterpret_cast<const SERVICE_DELAYED_AUTO_START_INFO*>(data->data());
      raw.delayed_auto_start = delayed->fDelayedAutostart != FALSE;
    }
    return raw;
  }

  base::Result<void, WindowsError> change_start_type(ServiceHandle& service,
                                                     std::uint32_t start_type) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    if (!ChangeServiceConfigW(handle->handle, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
      return Unexpected(last_error());
    }
    return {};
  }

  base::Result<void, WindowsError> change_delayed_auto_start(ServiceHandle& service,
                                                             bool delayed) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    SERVICE_DELAYED_AUTO_START_INFO info{};
    info.fDelayedAutostart = delayed ? TRUE : FALSE;
    if (!ChangeServiceConfig2W(handle->handle, SERVICE_CONFIG_DELAYED_AUTO_START_INFO, &info)) {
      return Unexpected(last_error());
    }
    return {};
  }

  base::Result<bool, WindowsError> query_delayed_auto_start(ServiceHandle& service) override {
    auto* handle = dynamic_cast<Win32ServiceHandle*>(&service);
    if (handle == nullptr) return Unexpected(windows_error(ERROR_INVALID_HANDLE));
    SERVICE_DELAYED_AUTO_START_INFO info{};
    DWORD needed = 0;
    if (!QueryServiceConfig2W(handle->handle, SERVICE_CONFIG_DELAYED_AUTO_START_INFO,
                              reinterpret_cast<BYTE*>(&info), sizeof info, &needed)) {
      return Unexpected(last_error());
    }
    return info.fDelayedAutostart != FALSE;
  }
};

}  // namespace

std::unique_ptr<ServiceManager> make_services() { return std::make_unique<Win32Services>(); }

}  // namespace pelmor::windows::win32
