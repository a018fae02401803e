#pragma once

// What the layer's Windows Runtime code shares. MinGW-w64 has the runtime's core calls (roapi.h,
// winstring.h) but few of its interfaces, so each user declares the interfaces it calls as plain
// vtables, every slot in order (the ones never called as untyped placeholders) behind the
// IUnknown or IInspectable slots below, with the slot counts checked at compile time.
#include <windows.h>
// After windows.h, which they build on.
#include <activation.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "core/windows/win32/wide.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::win32::winrt {

// An IID from its registry text, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", at compile time: a text
// of another form does not compile.
namespace iid_text {
constexpr unsigned hex_digit(char c) {
  return c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
         : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
         : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                : 0x100;
}
constexpr unsigned long long hex_at(const char* text, int first, int count) {
  unsigned long long value = 0;
  for (int i = 0; i < count; ++i) value = value * 16 + hex_digit(text[first + i]);
  return value;
}
constexpr bool well_formed(const char (&text)[37]) {
  for (int i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hex_digit(text[i]) > 15) return false;
  }
  return true;
}
}  // namespace iid_text

consteval GUID iid(const char (&text)[37]) {
  if (!iid_text::well_formed(text)) throw "not an IID";
  GUID guid{};
  guid.Data1 = static_cast<unsigned long>(iid_text::hex_at(text, 0, 8));
  guid.Data2 = static_cast<unsigned short>(iid_text::hex_at(text, 9, 4));
  guid.Data3 = static_cast<unsigned short>(iid_text::hex_at(text, 14, 4));
  guid.Data4[0] = static_cast<unsigned char>(iid_text::hex_at(text, 19, 2));
  guid.Data4[1] = static_cast<unsigned char>(iid_text::hex_at(text, 21, 2));
  for (int i = 0; i < 6; ++i) {
    guid.Data4[2 + i] = static_cast<unsigned char>(iid_text::hex_at(text, 24 + 2 * i, 2));
  }
  return guid;
}

inline constexpr GUID kIidUnknown = iid("00000000-0000-0000-C000-000000000046");
inline constexpr GUID kIidInspectable = iid("AF86E2E0-B12D-4C6A-9C5A-D7AA65101E90");
inline constexpr GUID kIidActivationFactory = iid("00000035-0000-0000-C000-000000000046");
inline constexpr GUID kIidAsyncInfo = iid("00000036-0000-0000-C000-000000000046");
inline constexpr GUID kIidAgileObject = iid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");

// The parse agrees with the numbers as the registry text gives them.
static_assert(kIidInspectable.Data1 == 0xAF86E2E0 && kIidInspectable.Data2 == 0xB12D &&
              kIidInspectable.Data3 == 0x4C6A && kIidInspectable.Data4[0] == 0x9C &&
              kIidInspectable.Data4[7] == 0x90);

inline bool same_iid(const GUID& a, const GUID& b) {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::equal(std::begin(a.Data4), std::end(a.Data4), std::begin(b.Data4));
}

using Slot = void*;  // a slot this code never calls

// IUnknown, slots 0 to 2: the first member of every vtable below.
template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);
  ULONG(STDMETHODCALLTYPE* Release)(Self*);
};

// IInspectable, slots 0 to 5.
template <class Self>
struct InspectableSlots {
  UnknownSlots<Self> unknown;
  Slot GetIids;
  Slot GetRuntimeClassName;
  Slot GetTrustLevel;
};

constexpr std::size_t slot_count(std::size_t vtable_bytes) { return vtable_bytes / sizeof(void*); }

// An interface pointer of a vtable declared here, released at the end of its scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* adopted) : p_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->vtbl->base.unknown.Release(p_);
  }
  T* get() const { return p_; }
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // QueryInterface for another declared interface.
  template <class U>
  HRESULT query(const GUID& wanted, Ref<U>& out) const {
    return p_->vtbl->base.unknown.QueryInterface(p_, wanted, out.put_void());
  }

 private:
  T* p_ = nullptr;
};

// An owned HSTRING.
class HString {
 public:
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() { WindowsDeleteString(handle_); }
  HRESULT assign(const std::wstring& text) {
    WindowsDeleteString(std::exchange(handle_, nullptr));
    return WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &handle_);
  }
  HSTRING get() const { return handle_; }
  HSTRING* put() {
    WindowsDeleteString(std::exchange(handle_, nullptr));
    return &handle_;
  }
  // UTF-8, ill-formed UTF-16 replaced; "" for the null string.
  std::string text() const {
    UINT32 length = 0;
    const wchar_t* raw = WindowsGetStringRawBuffer(handle_, &length);
    if (raw == nullptr || length == 0) return std::string();
    return from_wide({raw, length});
  }

 private:
  HSTRING handle_ = nullptr;
};

inline WindowsError hresult_error(HRESULT result) {
  return windows_error(static_cast<std::uint32_t>(result));
}

// The factory of a runtime class. A thread without COM makes the process a member of the
// multithreaded apartment once and asks again.
inline HRESULT activation_factory(const wchar_t* name, REFIID iid_wanted, void** factory) {
  HString class_name;
  if (HRESULT made = class_name.assign(name); FAILED(made)) return made;
  HRESULT result = RoGetActivationFactory(class_name.get(), iid_wanted, factory);
  if (result == CO_E_NOTINITIALIZED) {
    static std::once_flag joined;
    std::call_once(joined, [] {
      CO_MTA_USAGE_COOKIE cookie{};
      CoIncrementMTAUsage(&cookie);  // kept for the life of the process
    });
    result = RoGetActivationFactory(class_name.get(), iid_wanted, factory);
  }
  return result;
}

}  // namespace pelmor::windows::win32::winrt
