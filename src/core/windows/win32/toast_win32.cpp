// Toasts through the Windows Runtime. MinGW-w64 has no notification or XML interfaces, so the few
// used here are declared below as plain vtables (see winrt_abi.hpp).
#include "core/windows/win32/winrt_abi.hpp"

#include <cstddef>
#include <string>

#include "core/base/try.hpp"
#include "core/windows/win32/shell_win32.hpp"
#include "core/windows/win32/wide.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;
using winrt::activation_factory;
using winrt::hresult_error;
using winrt::HString;
using winrt::InspectableSlots;
using winrt::iid;
using winrt::Ref;
using winrt::Slot;
using winrt::slot_count;

constexpr GUID kIidActivationFactory = winrt::kIidActivationFactory;
constexpr GUID kIidToastNotificationManagerStatics = iid("50AC103F-D235-4598-BBEF-98FE4D1A3AD4");
constexpr GUID kIidToastNotifier = iid("75927B93-03F3-41EC-91D3-6E5BAC1B38E7");
constexpr GUID kIidToastNotificationFactory = iid("04124B20-82C6-4229-B109-FD9ED4662B53");
constexpr GUID kIidToastNotification = iid("997E2675-059E-4E60-8B06-1760917C8B80");
constexpr GUID kIidXmlDocument = iid("F7F3A506-1E87-42D6-BCFB-B8C809FA5494");
constexpr GUID kIidXmlDocumentIO = iid("6CD0E74E-EE65-4489-9EBF-CA43E87BA637");

// The parse agrees with the numbers as the sheet's columns give them.
static_assert(kIidToastNotifier.Data1 == 0x75927B93 && kIidToastNotifier.Data2 == 0x03F3 &&
              kIidToastNotifier.Data3 == 0x41EC && kIidToastNotifier.Data4[0] == 0x91 &&
              kIidToastNotifier.Data4[7] == 0xE7);
static_assert(kIidXmlDocumentIO.Data1 == 0x6CD0E74E && kIidXmlDocumentIO.Data4[7] == 0x37);

struct XmlDocument;
struct XmlDocumentIO;
struct ToastNotification;
struct ToastNotifier;
struct ToastNotificationFactory;
struct ToastNotificationManagerStatics;

struct XmlDocumentIOVtbl {
  InspectableSlots<XmlDocumentIO> base;
  HRESULT(STDMETHODCALLTYPE* LoadXml)(XmlDocumentIO*, HSTRING xml);  // 6
  Slot LoadXmlWithSettings;                                          // 7
  Slot SaveToFileAsync;                                              // 8
};
struct XmlDocumentIO {
  const XmlDocumentIOVtbl* vtbl;
};

struct XmlDocumentVtbl {
  InspectableSlots<XmlDocument> base;
  Slot own[17];  // 6 to 22: only the type is needed
};
struct XmlDocument {
  const XmlDocumentVtbl* vtbl;
};

struct ToastNotificationVtbl {
  InspectableSlots<ToastNotification> base;
  Slot own[9];  // 6 to 14: passed to Show only
};
struct ToastNotification {
  const ToastNotificationVtbl* vtbl;
};

struct ToastNotificationFactoryVtbl {
  InspectableSlots<ToastNotificationFactory> base;
  HRESULT(STDMETHODCALLTYPE* CreateToastNotification)
  (ToastNotificationFactory*, XmlDocument*,
   ToastNotification**);  // 6
};
struct ToastNotificationFactory {
  const ToastNotificationFactoryVtbl* vtbl;
};

struct ToastNotifierVtbl {
  InspectableSlots<ToastNotifier> base;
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
  InspectableSlots<ToastNotificationManagerStatics> base;
  Slot CreateToastNotifier;  // 6: not for a desktop program
  HRESULT(STDMETHODCALLTYPE* CreateToastNotifierWithId)
  (ToastNotificationManagerStatics*, HSTRING, ToastNotifier**);  // 7
  Slot GetTemplateContent;                                       // 8
};
struct ToastNotificationManagerStatics {
  const ToastNotificationManagerStaticsVtbl* vtbl;
};
static_assert(slot_count(sizeof(XmlDocumentIOVtbl)) == 9);
static_assert(offsetof(XmlDocumentIOVtbl, LoadXml) == 6 * sizeof(void*));
static_assert(slot_count(sizeof(XmlDocumentVtbl)) == 23);
static_assert(slot_count(sizeof(ToastNotificationVtbl)) == 15);
static_assert(slot_count(sizeof(ToastNotificationFactoryVtbl)) == 7);
static_assert(offsetof(ToastNotificationFactoryVtbl, CreateToastNotification) == 6 * sizeof(void*));
static_assert(slot_count(sizeof(ToastNotifierVtbl)) == 12);
static_assert(offsetof(ToastNotifierVtbl, Show) == 6 * sizeof(void*));
static_assert(slot_count(sizeof(ToastNotificationManagerStaticsVtbl)) == 9);
static_assert(offsetof(ToastNotificationManagerStaticsVtbl, CreateToastNotifierWithId) ==
              7 * sizeof(void*));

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
