// Toasts through the Windows Runtime. MinGW-w64 has the runtime's core calls (roapi.h,
// winstring.h) but no notification or XML interfaces, so the few used here are declared below as
// plain vtables: every slot in order, the ones never called as untyped placeholders, with the slot
// counts checked at compile time.
#include <windows.h>
// After windows.h, which they build on.
#include <activation.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "core/base/try.hpp"
#include "core/windows/win32/shell_win32.hpp"
#include "core/windows/win32/wide.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// An IID from its registry text, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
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

constexpr bool well_formed_iid(const char (&text)[37]) {
  for (int i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : hex_digit(text[i]) > 15) return false;
  }
  return true;
}

constexpr GUID iid(const char (&text)[37]) {
  GUID guid{};
  guid.Data1 = static_cast<unsigned long>(hex_at(text, 0, 8));
  guid.Data2 = static_cast<unsigned short>(hex_at(text, 9, 4));
  guid.Data3 = static_cast<unsigned short>(hex_at(text, 14, 4));
  guid.Data4[0] = static_cast<unsigned char>(hex_at(text, 19, 2));
  guid.Data4[1] = static_cast<unsigned char>(hex_at(text, 21, 2));
  for (int i = 0; i < 6; ++i)
    guid.Data4[2 + i] = static_cast<unsigned char>(hex_at(text, 24 + 2 * i, 2));
  return guid;
}

#define PELMOR_IID(name, text)                 \
  static_assert(well_formed_iid(text), #name); \
  constexpr GUID name = iid(text);

PELMOR_IID(kIidActivationFactory, "00000035-0000-0000-C000-000000000046")
PELMOR_IID(kIidToastNotificationManagerStatics, "50AC103F-D235-4598-BBEF-98FE4D1A3AD4")
PELMOR_IID(kIidToastNotifier, "75927B93-03F3-41EC-91D3-6E5BAC1B38E7")
PELMOR_IID(kIidToastNotificationFactory, "04124B20-82C6-4229-B109-FD9ED4662B53")
PELMOR_IID(kIidToastNotification, "997E2675-059E-4E60-8B06-1760917C8B80")
PELMOR_IID(kIidXmlDocument, "F7F3A506-1E87-42D6-BCFB-B8C809FA5494")
PELMOR_IID(kIidXmlDocumentIO, "6CD0E74E-EE65-4489-9EBF-CA43E87BA637")
#undef PELMOR_IID

// The parse agrees with the numbers as the sheet's columns give them.
static_assert(kIidToastNotifier.Data1 == 0x75927B93 && kIidToastNotifier.Data2 == 0x03F3 &&
              kIidToastNotifier.Data3 == 0x41EC && kIidToastNotifier.Data4[0] == 0x91 &&
              kIidToastNotifier.Data4[7] == 0xE7);
static_assert(kIidXmlDocumentIO.Data1 == 0x6CD0E74E && kIidXmlDocumentIO.Data4[7] == 0x37);

using Slot = void*;  // a slot this code never calls

// IUnknown and IInspectable: slots 0 to 5 of every interface below.
#define PELMOR_INSPECTABLE_SLOTS(Self)                               \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                           \
  ULONG(STDMETHODCALLTYPE* Release)(Self*);                          \
  Slot GetIids;                                                      \
  Slot GetRuntimeClassName;                                          \
  Slot GetTrustLevel;

struct XmlDocument;
struct XmlDocumentIO;
struct ToastNotification;
struct ToastNotifier;
struct ToastNotificationFactory;
struct ToastNotificationManagerStatics;

struct XmlDocumentIOVtbl {
  PELMOR_INSPECTABLE_SLOTS(XmlDocumentIO)
  HRESULT(STDMETHODCALLTYPE* LoadXml)(XmlDocumentIO*, HSTRING xml);  // 6
  Slot LoadXmlWithSettings;                                          // 7
  Slot SaveToFileAsync;                                              // 8
};
struct XmlDocumentIO {
  const XmlDocumentIOVtbl* vtbl;
};

struct XmlDocumentVtbl {
  PELMOR_INSPECTABLE_SLOTS(XmlDocument)
  Slot own[17];  // 6 to 22: only the type is needed
};
struct XmlDocument {
  const XmlDocumentVtbl* vtbl;
};

struct ToastNotificationVtbl {
  PELMOR_INSPECTABLE_SLOTS(ToastNotification)
  Slot own[9];  // 6 to 14: passed to Show only
};
struct ToastNotification {
  const ToastNotificationVtbl* vtbl;
};

struct ToastNotificationFactoryVtbl {
  PELMOR_INSPECTABLE_SLOTS(ToastNotificationFactory)
  HRESULT(STDMETHODCALLTYPE* CreateToastNotification)
  (ToastNotificationFactory*, XmlDocument*,
   ToastNotification**);  // 6
};
struct ToastNotificationFactory {
  const ToastNotificationFactoryVtbl* vtbl;
};

struct ToastNotifierVtbl {
  PELMOR_INSPECTABLE_SLOTS(ToastNotifier)
  HRESULT(STDMETHODCALLTYPE* Show)(ToastNotifier*, ToastNotification*);  // 6
  Slot Hide;                                                             // 7
  Slot get_Setting;                                                      // 8
  Slot AddToSchedule;                                                    // 9
  Slot RemoveFromSchedule;                                               // 10
  Slot GetScheduledToastNotifications;                                   // 11
};
struct ToastNotifier {
  const ToastNotifierVtbl* vtbl;
};

struct ToastNotificationManagerStaticsVtbl {
  PELMOR_INSPECTABLE_SLOTS(ToastNotificationManagerStatics)
  Slot CreateToastNotifier;  // 6: not for a desktop program
  HRESULT(STDMETHODCALLTYPE* CreateToastNotifierWithId)
  (ToastNotificationManagerStatics*, HSTRING, ToastNotifier**);  // 7
  Slot GetTemplateContent;                                       // 8
};
struct ToastNotificationManagerStatics {
  const ToastNotificationManagerStaticsVtbl* vtbl;
};
#undef PELMOR_INSPECTABLE_SLOTS

constexpr std::size_t slots(std::size_t bytes) { return bytes / sizeof(void*); }
static_assert(slots(sizeof(XmlDocumentIOVtbl)) == 9);
static_assert(offsetof(XmlDocumentIOVtbl, LoadXml) == 6 * sizeof(void*));
static_assert(slots(sizeof(XmlDocumentVtbl)) == 23);
static_assert(slots(sizeof(ToastNotificationVtbl)) == 15);
static_assert(slots(sizeof(ToastNotificationFactoryVtbl)) == 7);
static_assert(offsetof(ToastNotificationFactoryVtbl, CreateToastNotification) == 6 * sizeof(void*));
static_assert(slots(sizeof(ToastNotifierVtbl)) == 12);
static_assert(offsetof(ToastNotifierVtbl, Show) == 6 * sizeof(void*));
static_assert(slots(sizeof(ToastNotificationManagerStaticsVtbl)) == 9);
static_assert(offsetof(ToastNotificationManagerStaticsVtbl, CreateToastNotifierWithId) ==
              7 * sizeof(void*));

// An interface pointer released at the end of its scope.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p_ != nullptr) p_->vtbl->Release(p_);
  }
  T* get() const { return p_; }
  T** put() { return &p_; }
  void** put_void() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

class HString {
 public:
  HString() = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  ~HString() { WindowsDeleteString(handle_); }
  HRESULT assign(const std::wstring& text) {
    return WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &handle_);
  }
  HSTRING get() const { return handle_; }

 private:
  HSTRING handle_ = nullptr;
};

WindowsError hresult_error(HRESULT result) {
  return windows_error(static_cast<std::uint32_t>(result));
}

// The factory of a runtime class. A thread without COM makes the process a member of the
// multithreaded apartment once and asks again.
HRESULT activation_factory(const wchar_t* name, REFIID iid_wanted, void** factory) {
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

}  // namespace

ShellResult show_windows_toast(const ToastRequest& request) {
  const std::wstring xml = PELMOR_TRY(to_wide(request.xml));
  const std::wstring sender = PELMOR_TRY(to_wide(request.app_user_model_id));

  // The document: activated with its default constructor, then loaded.
  IActivationFactory* document_factory = nullptr;
  HRESULT result = activation_factory(L"Windows.Data.Xml.Dom.XmlDocument", kIidActivationFactory,
                                      reinterpret_cast<void**>(&document_factory));
  if (FAILED(result)) return Unexpected(hresult_error(result));
  if (document_factory == nullptr) return Unexpected(WindowsError());
  IInspectable* instance = nullptr;
  result = document_factory->ActivateInstance(&instance);
  document_factory->Release();
  if (FAILED(result)) return Unexpected(hresult_error(result));
  if (instance == nullptr) return Unexpected(WindowsError());
  Ref<XmlDocumentIO> io;
  Ref<XmlDocument> document;
  result = instance->QueryInterface(kIidXmlDocumentIO, io.put_void());
  if (SUCCEEDED(result)) result = instance->QueryInterface(kIidXmlDocument, document.put_void());
  instance->Release();
  if (FAILED(result)) return Unexpected(hresult_error(result));
  HString xml_text;
  if (result = xml_text.assign(xml); FAILED(result)) return Unexpected(hresult_error(result));
  result = io->vtbl->LoadXml(io.get(), xml_text.get());
  if (FAILED(result)) return Unexpected(hresult_error(result));

  // The toast made from it.
  Ref<ToastNotificationFactory> toast_factory;
  result = activation_factory(L"Windows.UI.Notifications.ToastNotification",
                              kIidToastNotificationFactory, toast_factory.put_void());
  if (FAILED(result)) return Unexpected(hresult_error(result));
  Ref<ToastNotification> toast;
  result = toast_factory->vtbl->CreateToastNotification(toast_factory.get(), document.get(),
                                                        toast.put());
  if (FAILED(result)) return Unexpected(hresult_error(result));
  if (toast.get() == nullptr) return Unexpected(WindowsError());

  // The notifier of the program's identity, and the toast shown.
  Ref<ToastNotificationManagerStatics> manager;
  result = activation_factory(L"Windows.UI.Notifications.ToastNotificationManager",
                              kIidToastNotificationManagerStatics, manager.put_void());
  if (FAILED(result)) return Unexpected(hresult_error(result));
  HString sender_id;
  if (result = sender_id.assign(sender); FAILED(result)) return Unexpected(hresult_error(result));
  Ref<ToastNotifier> notifier;
  result = manager->vtbl->CreateToastNotifierWithId(manager.get(), sender_id.get(), notifier.put());
  if (FAILED(result)) return Unexpected(hresult_error(result));
  if (notifier.get() == nullptr) return Unexpected(WindowsError());
  result = notifier->vtbl->Show(notifier.get(), toast.get());
  if (FAILED(result)) return Unexpected(hresult_error(result));
  return {};
}

}  // namespace pelmor::windows::win32
