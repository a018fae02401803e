#pragma once

// Handler objects the runtime calls back: one COM object per handler interface, holding a
// function. Reference counted as COM says; the runtime keeps its own references for as long as it
// may still call.
#include <windows.h>

#include <atomic>
#include <functional>
#include <type_traits>
#include <utility>

#include "shell/win32/webview2/com_basics.hpp"

namespace pelmor::shell::webview2 {

// `Interface` is one of the handler declarations of interfaces.hpp: IUnknown and
// Invoke(First, Second).
template <class Interface, class First, class Second>
class Callback {
 public:
  using Function = std::function<HRESULT(First, Second)>;

  // A new handler with one reference, which the returned Ref owns.
  static Ref<Interface> make(Function function) {
    auto* object = new Object{Interface{&kVtable}, {1}, std::move(function)};
    return Ref<Interface>::adopt(&object->iface);
  }

 private:
  using Vtable = std::remove_const_t<std::remove_pointer_t<decltype(Interface::vtbl)>>;

  // The interface comes first, so its address is the object's.
  struct Object {
    Interface iface;
    std::atomic<ULONG> references;
    Function function;
  };
  static Object* object_of(Interface* self) { return reinterpret_cast<Object*>(self); }

  static HRESULT STDMETHODCALLTYPE query_interface(Interface* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Interface::kIid)) {
      add_ref(self);
      *out = self;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
    return object_of(self)->references.fetch_add(1) + 1;
  }
  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    const ULONG left = object_of(self)->references.fetch_sub(1) - 1;
    if (left == 0) delete object_of(self);
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Interface* self, First first, Second second) {
    const Function& function = object_of(self)->function;
    return function ? function(first, second) : S_OK;
  }

  static constexpr Vtable kVtable{&query_interface, &add_ref, &release, &invoke};
};

}  // namespace pelmor::shell::webview2
