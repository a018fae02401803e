#pragma once

// The plumbing our WebView2 declarations stand on: interface identifiers written as text and
// checked while compiling, vtable slots the program never calls, and ownership of interface
// pointers. The interfaces are declared C style, a struct holding its vtable pointer, so that the
// compiler can check every slot's position and every vtable's size against the published layout.
#include <windows.h>
// After windows.h: COM memory and IUnknown.
#include <objbase.h>

#include <cstddef>
#include <utility>

namespace pelmor::shell::webview2 {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as an IID; a malformed text does not compile.
consteval GUID parse_iid(const char (&text)[37]) {
  auto digit = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    throw "not a hexadecimal digit";
  };
  auto hex = [&](std::size_t from, std::size_t count) {
    unsigned long long value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 16 + digit(text[from + i]);
    return value;
  };
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    throw "not an IID";
  }
  GUID iid{};
  iid.Data1 = static_cast<unsigned long>(hex(0, 8));
  iid.Data2 = static_cast<unsigned short>(hex(9, 4));
  iid.Data3 = static_cast<unsigned short>(hex(14, 4));
  iid.Data4[0] = static_cast<unsigned char>(hex(19, 2));
  iid.Data4[1] = static_cast<unsigned char>(hex(21, 2));
  for (std::size_t i = 0; i < 6; ++i) {
    iid.Data4[2 + i] = static_cast<unsigned char>(hex(24 + 2 * i, 2));
  }
  return iid;
}

constexpr bool same_iid(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

// A slot the program never calls: it only keeps the later slots where they belong.
using UnusedSlot = void*;

// The three slots every interface starts with, typed for the interface `Self`.
template <class Self>
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(Self* self);
  ULONG(STDMETHODCALLTYPE* Release)(Self* self);
};
static_assert(sizeof(UnknownSlots<void>) == 3 * sizeof(void*));

// The number of slots of a vtable struct.
template <class Vtable>
constexpr std::size_t slot_count = sizeof(Vtable) / sizeof(void*);

// An owned pointer to one of our C-style interfaces: Release when it goes.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns.
  static Ref adopt(T* pointer) {
    Ref ref;
    ref.pointer_ = pointer;
    return ref;
  }
  // Adds a reference of its own to a borrowed pointer.
  static Ref share(T* pointer) {
    if (pointer != nullptr) pointer->vtbl->AddRef(pointer);
    return adopt(pointer);
  }
  Ref(const Ref& other) : pointer_(share(other.pointer_).release()) {}
  Ref& operator=(const Ref& other) {
    if (this != &other) *this = share(other.pointer_);
    return *this;
  }
  Ref(Ref&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->vtbl->Release(old);
  }
  T* release() { return std::exchange(pointer_, nullptr); }
  T* get() const { return pointer_; }
  const auto* operator->() const { return pointer_->vtbl; }
  explicit operator bool() const { return pointer_ != nullptr; }
  T** put() {
    reset();
    return &pointer_;
  }

  // The same object as interface `U` (QueryInterface with U's IID); empty when it has none.
  template <class U>
  Ref<U> as() const {
    Ref<U> other;
    if (pointer_ != nullptr &&
        FAILED(pointer_->vtbl->QueryInterface(pointer_, U::kIid,
                                               reinterpret_cast<void**>(other.put())))) {
      other.reset();
    }
    return other;
  }

 private:
  T* pointer_ = nullptr;
};

// A string the runtime allocated for us (CoTaskMemAlloc), freed when it goes.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { CoTaskMemFree(value_); }
  LPWSTR* put() {
    CoTaskMemFree(std::exchange(value_, nullptr));
    return &value_;
  }
  const wchar_t* get() const { return value_; }

 private:
  LPWSTR value_ = nullptr;
};

}  // namespace pelmor::shell::webview2
