#include <objbase.h>
#include <windows.h>

#include "core/windows/com_apartment.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

// SetThreadDescription arrived with Windows 10 1607; older systems simply leave threads unnamed.
void name_this_thread(const wchar_t* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto set = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set) (void)set(GetCurrentThread(), name);
}

class RealComApartments final : public ComApartments {
 public:
  StaWorker& sta_worker() override {
    // One per process, started by the first job and never ended: the apartment's objects may be
    // in use until the process goes, so the thread is not joined at exit.
    static StaWorker* const worker = new StaWorker(
        "windows-sta",
        []() -> std::uint32_t {
          name_this_thread(L"windows-sta");
          HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
          return FAILED(hr) ? static_cast<std::uint32_t>(hr) : 0;
        },
        [] { CoUninitialize(); });
    return *worker;
  }

  base::Result<void, WindowsError> ensure_mta() override {
    static MtaMembership* const membership =
        new MtaMembership([]() -> base::Result<void, WindowsError> {
          CO_MTA_USAGE_COOKIE cookie = nullptr;  // kept: the membership is never given back
          const HRESULT hr = CoIncrementMTAUsage(&cookie);
          if (FAILED(hr)) return base::Unexpected(windows_error(static_cast<std::uint32_t>(hr)));
          return {};
        });
    return membership->ensure();
  }
};

}  // namespace

std::unique_ptr<ComApartments> make_com_apartments() {
  return std::make_unique<RealComApartments>();
}

StaWorker& file_dialog_worker() {
  // The dialog's own apartment thread: an open dialog must not hold up the "windows-sta" jobs.
  static StaWorker* const worker = new StaWorker(
      "windows-file-dialog",
      []() -> std::uint32_t {
        name_this_thread(L"windows-file-dialog");
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        return FAILED(hr) ? static_cast<std::uint32_t>(hr) : 0;
      },
      [] { CoUninitialize(); });
  return *worker;
}

}  // namespace pelmor::windows::win32
