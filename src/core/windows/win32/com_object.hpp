#pragma once

// COM ownership for the layer's Win32 code: interface pointers and BSTRs that are released on
// every path, and the WindowsError of a failed COM call.
#include <oleauto.h>
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/base/result.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows::win32 {

// An owned interface pointer: Release when it goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (pointer_) std::exchange(pointer_, nullptr)->Release();
  }
  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For a call that hands back a new reference; what was held is released first.
  T** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

 private:
  T* pointer_ = nullptr;
};

// An owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text)
      : value_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(value_);
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ~Bstr() { SysFreeString(value_); }

  BSTR get() const { return value_; }
  BSTR* put() {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
  }
  std::string text() const { return value_ ? from_wide({value_, SysStringLen(value_)}) : ""; }

 private:
  BSTR value_ = nullptr;
};

// The error of a failed COM call: its HRESULT, with the description of the thread's error
// information object when the call left one, else the system's message.
inline WindowsError com_error(HRESULT hr) {
  IErrorInfo* info = nullptr;
  std::string description;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text) {
      description = from_wide({text, SysStringLen(text)});
      while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                      description.back() == ' ')) {
        description.pop_back();
      }
    }
    SysFreeString(text);
    info->Release();
  }
  if (!description.empty()) return WindowsError(static_cast<std::uint32_t>(hr), description);
  return windows_error(static_cast<std::uint32_t>(hr));
}

// A BSTR of UTF-8 text; text that is not UTF-8 is refused rather than sent mangled.
inline base::Result<Bstr, WindowsError> to_bstr(std::string_view text) {
  auto wide = to_wide(text);
  if (!wide) return base::Unexpected(std::move(wide.error()));
  Bstr value(*wide);
  if (!value.get() && !wide->empty()) return base::Unexpected(windows_error(E_OUTOFMEMORY));
  return value;
}

// An empty VARIANT that is cleared when it goes.
class EmptyVariant {
 public:
  EmptyVariant() { VariantInit(&value_); }
  EmptyVariant(const EmptyVariant&) = delete;
  EmptyVariant& operator=(const EmptyVariant&) = delete;
  ~EmptyVariant() { (void)VariantClear(&value_); }
  const VARIANT& get() const { return value_; }

 private:
  VARIANT value_;
};

}  // namespace pelmor::windows::win32
