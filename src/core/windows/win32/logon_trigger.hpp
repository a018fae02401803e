#pragma once

// ILogonTrigger of Task Scheduler 2.0, which MinGW's taskschd.h leaves out: the trigger that
// fires when a user logs on. Declared from its published IID and vtable order (ITrigger's
// methods, then Delay and UserId).
#include <taskschd.h>
#include <windows.h>

namespace pelmor::windows::win32 {

// {72DADE38-FAE4-4B3E-BAF4-5D009AF02B1C}
inline constexpr GUID kIidLogonTrigger = {
    0x72dade38, 0xfae4, 0x4b3e, {0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c}};

struct ILogonTrigger : public ITrigger {
  virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};

}  // namespace pelmor::windows::win32
