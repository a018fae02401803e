/*
 * Lets C++ code use COM objects by their binary layout: a call such as `view->vtbl->Navigate(view,
 * uri)` takes the function pointer at a fixed index, so a member's position decides what runs and
 * its name does not. Four macros write out the repeated parts and are undefined at the end. The
 * handler interfaces are implemented in this program through Callback. The rest come from the
 * runtime in a chain, from environment to controller to view, and then from the view's events to
 * their arguments. No reference is owned here; callers hold the pointers in Ref.
 */
#pragma once

// Our declarations of the WebView2 interfaces the host calls or implements, and only those. Each
// is a struct holding its vtable pointer; a vtable lists every slot in order, from IUnknown's
// three on, with slots we never call kept as UnusedSlot. The checks under each vtable hold its
// size and the positions of the slots we use to the published layout, and every IID is checked
// as it is parsed.
#include <objidl.h>
#include <windows.h>
// After windows.h.
#include <eventtoken.h>

#include <cstddef>

#include "shell/win32/webview2/com_basics.hpp"

namespace pelmor::shell::webview2 {

// Slots 0 to 2, typed with the interface itself as `self`, so passing a pointer to another
// interface does not compile. Moving these members to a base struct would spread the data members
// over two classes; the vtable would then not be standard layout, which offsetof in the slot
// checks relies on. The last member has no semicolon, so the line using the macro supplies it.
#define PELMOR_WV2_UNKNOWN(Self)                                                   \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self * self, REFIID iid, void** out); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self * self);                                   \
  ULONG(STDMETHODCALLTYPE* Release)(Self * self)

// The index counts from zero and includes IUnknown's three slots, so the first member after them
// is 3. With 8-byte pointers, index 3 means offset 24; with 4-byte pointers, offset 12. The
// stringized names tell which slot moved when the check fails.
#define PELMOR_WV2_SLOT(Vtable, name, index) \
  static_assert(offsetof(Vtable, name) == (index) * sizeof(void*), #Vtable "::" #name)

// The object as a caller sees it: one vtable pointer at offset 0, since the static kIid takes no
// room in it. Name##Vtbl has to be declared before this is used. Having no constructor keeps the
// struct an aggregate, which Callback needs to write `Interface{&kVtable}`. Parsing rejects a
// wrong length, a misplaced dash or a digit that is not hexadecimal; a well-formed but mistaken
// IID still compiles and shows only when QueryInterface compares it.
#define PELMOR_WV2_INTERFACE(Name, iid_text) \
  struct Name {                              \
    static constexpr GUID kIid = parse_iid(iid_text); \
    const Name##Vtbl* vtbl;                  \
  }

// A handler the runtime calls back: IUnknown and Invoke(first, second).
#define PELMOR_WV2_HANDLER(Name, iid_text, First, Second)                              \
  struct Name;                                                                         \
  struct Name##Vtbl {                                                                  \
    PELMOR_WV2_UNKNOWN(Name);                                                          \
    HRESULT(STDMETHODCALLTYPE* Invoke)(Name * self, First first, Second second);       \
  };                                                                                   \
  PELMOR_WV2_INTERFACE(Name, iid_text);                                                \
  static_assert(slot_count<Name##Vtbl> == 4);                                          \
  PELMOR_WV2_SLOT(Name##Vtbl, Invoke, 3)

// The handler signatures below mention these types before their definitions. Pointers to
// incomplete types are enough there, and the vtables further down can then refer to the handlers
// in turn.
struct ICoreWebView2;
struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;

// Passed by value when a filter is added. The one value declared here makes a filter match
// whatever kind of resource is asked for, so the URI pattern alone decides.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };
static_assert(sizeof(COREWEBVIEW2_WEB_RESOURCE_CONTEXT) == 4);

// The runtime writes this value through a pointer, so its size must be the 4 bytes checked below.
// Because the underlying type is fixed, a number without an enumerator here is still a valid
// value: a 5 would arrive, and could be logged, as 5.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
};
static_assert(sizeof(COREWEBVIEW2_PROCESS_FAILED_KIND) == 4);

// ---- Handlers the program implements.

PELMOR_WV2_HANDLER(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                   "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D", HRESULT, ICoreWebView2Environment*);
// The outcome of an asynchronous creation: a result code, then the controller. The pointer is only
// lent for the length of Invoke, so a receiver that wants to keep it adds a reference, as the host
// does with Ref::share.
PELMOR_WV2_HANDLER(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                   "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C", HRESULT, ICoreWebView2Controller*);
// Serves both add_NavigationStarting and add_FrameNavigationStarting. Nothing declared in the
// arguments tells the page from a frame, so the host registers two separate handlers to know which
// it was.
PELMOR_WV2_HANDLER(ICoreWebView2NavigationStartingEventHandler,
                   "9ADBE429-F36D-432B-9DDC-F8881FBD76E3", ICoreWebView2*,
                   ICoreWebView2NavigationStartingEventArgs*);
PELMOR_WV2_HANDLER(ICoreWebView2NewWindowRequestedEventHandler,
                   "D4C185FE-C81C-4989-97AF-2D3FA7AB5651", ICoreWebView2*,
                   ICoreWebView2NewWindowRequestedEventArgs*);
// The first argument is the view that raised the event and the second describes the request. The
// arguments can be used after Invoke has returned if a deferral was taken and a reference kept.
PELMOR_WV2_HANDLER(ICoreWebView2WebResourceRequestedEventHandler,
                   "AB00B74C-15F1-4646-80E8-E76341D25D71", ICoreWebView2*,
                   ICoreWebView2WebResourceRequestedEventArgs*);
PELMOR_WV2_HANDLER(ICoreWebView2ProcessFailedEventHandler, "79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1",
                   ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*);
// The second argument is the script's result as JSON text. It belongs to the runtime and is
// readable only during Invoke.
PELMOR_WV2_HANDLER(ICoreWebView2ExecuteScriptCompletedHandler,
                   "49511172-CC67-4BCA-9923-137112F4C4CC", HRESULT, LPCWSTR);

// ---- What the runtime implements.

struct ICoreWebView2WebResourceResponse;
// None of its own methods is called, yet the type is needed: a response is created by the
// environment, handed to put_Response, and then released by Ref through slot 2 of this vtable.
struct ICoreWebView2WebResourceResponseVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2WebResourceResponse);
  // UnusedSlot is an alias for a pointer type, so every name in such a list is one pointer wide.
  // Written as `void* a, b`, the second name would not be a pointer and the struct would not
  // compile.
  UnusedSlot get_Content, put_Content, get_Headers, get_StatusCode, put_StatusCode,
      get_ReasonPhrase, put_ReasonPhrase;
};
PELMOR_WV2_INTERFACE(ICoreWebView2WebResourceResponse, "AAFCC94F-FA27-48FD-97DF-830EF75AAEC9");
static_assert(slot_count<ICoreWebView2WebResourceResponseVtbl> == 10);

// The root object: controllers and responses are made by it. The host therefore keeps it for as
// long as it has requests to answer, not just until the view exists.
struct ICoreWebView2EnvironmentVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2Environment);
  // Success means only that creation has started. The controller, or the reason there is none,
  // comes later through the handler.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(
      ICoreWebView2Environment* self, HWND parent,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
  // `content` supplies the body and `headers` is one block of text holding all header lines. The
  // new response comes back through `response` with a reference that the caller must release.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)(
      ICoreWebView2Environment* self, IStream* content, int status, LPCWSTR reason,
      LPCWSTR headers, ICoreWebView2WebResourceResponse** response);
  // As with the other LPWSTR outputs declared here, the text is allocated by the runtime and the
  // caller frees it with CoTaskMemFree; TaskString does both the receiving and the freeing.
  HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)(ICoreWebView2Environment* self,
                                                      LPWSTR* version);
  UnusedSlot add_NewBrowserVersionAvailable, remove_NewBrowserVersionAvailable;
};
PELMOR_WV2_INTERFACE(ICoreWebView2Environment, "B96D755E-0319-4E92-A296-23436F46A1FC");
static_assert(slot_count<ICoreWebView2EnvironmentVtbl> == 8);
PELMOR_WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateCoreWebView2Controller, 3);
PELMOR_WV2_SLOT(ICoreWebView2EnvironmentVtbl, CreateWebResourceResponse, 4);
PELMOR_WV2_SLOT(ICoreWebView2EnvironmentVtbl, get_BrowserVersionString, 5);

// Joins a view to its parent window: visibility, bounds and closing belong to the controller,
// while the page's content is reached through the view it returns in the last slot.
struct ICoreWebView2ControllerVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2Controller);
  UnusedSlot get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller* self, BOOL visible);
  UnusedSlot get_Bounds;
  // The rectangle is passed by value, not by pointer, so the declaration has to say so for the
  // arguments to reach the callee correctly. Its coordinates are relative to the parent's client
  // area.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller* self, RECT bounds);
  // Sixteen slots, 7 to 22, which put the next method at 23. Dropping one name would shift the
  // three methods after them, and a call to Close would then run another function.
  UnusedSlot get_ZoomFactor, put_ZoomFactor, add_ZoomFactorChanged, remove_ZoomFactorChanged,
      SetBoundsAndZoomFactor, MoveFocus, add_MoveFocusRequested, remove_MoveFocusRequested,
      add_GotFocus, remove_GotFocus, add_LostFocus, remove_LostFocus, add_AcceleratorKeyPressed,
      remove_AcceleratorKeyPressed, get_ParentWindow, put_ParentWindow;
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller* self);
  HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller* self);
  // Hands out a reference the caller owns, so the result goes straight into Ref::put with no
  // further AddRef.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller* self,
                                              ICoreWebView2** view);
};
PELMOR_WV2_INTERFACE(ICoreWebView2Controller, "4D00C0D1-9434-4EB6-8078-8697A560334F");
static_assert(slot_count<ICoreWebView2ControllerVtbl> == 26);
PELMOR_WV2_SLOT(ICoreWebView2ControllerVtbl, put_IsVisible, 4);
PELMOR_WV2_SLOT(ICoreWebView2ControllerVtbl, put_Bounds, 6);
PELMOR_WV2_SLOT(ICoreWebView2ControllerVtbl, NotifyParentWindowPositionChanged, 23);
PELMOR_WV2_SLOT(ICoreWebView2ControllerVtbl, Close, 24);
PELMOR_WV2_SLOT(ICoreWebView2ControllerVtbl, get_CoreWebView2, 25);

struct ICoreWebView2Settings;
// Nine getter and setter pairs after IUnknown, so 3 + 9 * 2 = 21 slots. Counting pairs from zero,
// the setter of pair n is at 4 + 2n: host objects are pair 6, hence slot 16.
struct ICoreWebView2SettingsVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2Settings);
  UnusedSlot get_IsScriptEnabled, put_IsScriptEnabled, get_IsWebMessageEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(ICoreWebView2Settings* self, BOOL value);
  UnusedSlot get_AreDefaultScriptDialogsEnabled, put_AreDefaultScriptDialogsEnabled;
  // BOOL is a 4-byte integer, not C++ bool. A getter writes all 4 bytes, so the variable behind
  // the pointer must be a BOOL.
  HRESULT(STDMETHODCALLTYPE* get_IsStatusBarEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_AreDefaultContextMenusEnabled)(ICoreWebView2Settings* self,
                                                               BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(ICoreWebView2Settings* self,
                                                               BOOL value);
  UnusedSlot get_AreHostObjectsAllowed;
  HRESULT(STDMETHODCALLTYPE* put_AreHostObjectsAllowed)(ICoreWebView2Settings* self, BOOL value);
  HRESULT(STDMETHODCALLTYPE* get_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(ICoreWebView2Settings* self, BOOL value);
  UnusedSlot get_IsBuiltInErrorPageEnabled, put_IsBuiltInErrorPageEnabled;
};
PELMOR_WV2_INTERFACE(ICoreWebView2Settings, "E562E4F0-D7FA-43AC-8D71-C05150499F00");
static_assert(slot_count<ICoreWebView2SettingsVtbl> == 21);
PELMOR_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsWebMessageEnabled, 6);
// The setter the host calls comes directly after this getter, at slot 10.
PELMOR_WV2_SLOT(ICoreWebView2SettingsVtbl, get_IsStatusBarEnabled, 9);
PELMOR_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDevToolsEnabled, 12);
PELMOR_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreDefaultContextMenusEnabled, 14);
PELMOR_WV2_SLOT(ICoreWebView2SettingsVtbl, put_AreHostObjectsAllowed, 16);
PELMOR_WV2_SLOT(ICoreWebView2SettingsVtbl, put_IsZoomControlEnabled, 18);

// The view itself. Events come as an add_ and a remove_ slot; the remove_ slots are kept unused
// because the host drops its handlers by closing the controller. With 58 slots after IUnknown's
// three this is the longest table here, and the one where a missing name would shift the most
// calls.
struct ICoreWebView2Vtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2);
  HRESULT(STDMETHODCALLTYPE* get_Settings)(ICoreWebView2* self, ICoreWebView2Settings** settings);
  HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2* self, LPCWSTR uri);
  UnusedSlot NavigateToString;
  // The view takes its own reference to the handler, so the caller may release its reference once
  // this returns. The token identifies the registration for the matching remove_ slot.
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(
      ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* handler,
      EventRegistrationToken* token);
  // Nine slots, 8 to 16, so that the frame variant of the event lands on 17.
  UnusedSlot remove_NavigationStarting, add_ContentLoading, remove_ContentLoading,
      add_SourceChanged, remove_SourceChanged, add_HistoryChanged, remove_HistoryChanged,
      add_NavigationCompleted, remove_NavigationCompleted;
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)(
      ICoreWebView2* self, ICoreWebView2NavigationStartingEventHandler* handler,
      EventRegistrationToken* token);
  UnusedSlot remove_FrameNavigationStarting, add_FrameNavigationCompleted,
      remove_FrameNavigationCompleted, add_ScriptDialogOpening, remove_ScriptDialogOpening,
      add_PermissionRequested, remove_PermissionRequested;
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(ICoreWebView2* self,
                                               ICoreWebView2ProcessFailedEventHandler* handler,
                                               EventRegistrationToken* token);
  UnusedSlot remove_ProcessFailed, AddScriptToExecuteOnDocumentCreated,
      RemoveScriptToExecuteOnDocumentCreated;
  // Returns once the script has been handed over. Whether it ran is reported to the handler.
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(ICoreWebView2* self, LPCWSTR script,
                                           ICoreWebView2ExecuteScriptCompletedHandler* handler);
  UnusedSlot CapturePreview, Reload;
  // The message must already be valid JSON; the page receives it as a parsed value. It works only
  // while web messages are enabled in the settings.
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(ICoreWebView2* self, LPCWSTR message);
  UnusedSlot PostWebMessageAsString, add_WebMessageReceived, remove_WebMessageReceived,
      CallDevToolsProtocolMethod, get_BrowserProcessId, get_CanGoBack, get_CanGoForward, GoBack,
      GoForward, GetDevToolsProtocolEventReceiver, Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(
      ICoreWebView2* self, ICoreWebView2NewWindowRequestedEventHandler* handler,
      EventRegistrationToken* token);
  UnusedSlot remove_NewWindowRequested, add_DocumentTitleChanged, remove_DocumentTitleChanged,
      get_DocumentTitle, AddHostObjectToScript, RemoveHostObjectFromScript, OpenDevToolsWindow,
      add_ContainsFullScreenElementChanged, remove_ContainsFullScreenElementChanged,
      get_ContainsFullScreenElement;
  // Subscribing is not enough: the event is raised only for requests that match a filter added
  // through AddWebResourceRequestedFilter, so the two are used together.
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)(
      ICoreWebView2* self, ICoreWebView2WebResourceRequestedEventHandler* handler,
      EventRegistrationToken* token);
  UnusedSlot remove_WebResourceRequested;
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)(
      ICoreWebView2* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
  UnusedSlot RemoveWebResourceRequestedFilter, add_WindowCloseRequested,
      remove_WindowCloseRequested;
};
PELMOR_WV2_INTERFACE(ICoreWebView2, "76ECEACB-0462-4D94-AC83-423A6793775E");
// The last name above is at index 60, and indices start at 0, so the count is 61. This check
// catches a missing or extra name after slot 57, which the position checks below cannot see.
static_assert(slot_count<ICoreWebView2Vtbl> == 61);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, get_Settings, 3);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, get_Source, 4);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, Navigate, 5);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, add_NavigationStarting, 7);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, add_FrameNavigationStarting, 17);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, add_ProcessFailed, 25);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, ExecuteScript, 29);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, PostWebMessageAsJson, 32);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, add_NewWindowRequested, 44);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, add_WebResourceRequested, 55);
PELMOR_WV2_SLOT(ICoreWebView2Vtbl, AddWebResourceRequestedFilter, 57);

// Raised before the navigation takes place, which is why put_Cancel can still stop it. The
// decision has to be made inside the handler, since there is no deferral among these slots.
struct ICoreWebView2NavigationStartingEventArgsVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2NavigationStartingEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri);
  UnusedSlot get_IsUserInitiated, get_IsRedirected, get_RequestHeaders, get_Cancel;
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs* self,
                                        BOOL cancel);
  UnusedSlot get_NavigationId;
};
PELMOR_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs,
                     "5B495469-E119-438A-9B18-7604F25F2E49");
static_assert(slot_count<ICoreWebView2NavigationStartingEventArgsVtbl> == 10);
PELMOR_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, get_Uri, 3);
PELMOR_WV2_SLOT(ICoreWebView2NavigationStartingEventArgsVtbl, put_Cancel, 8);

// The host answers this event by setting Handled while leaving put_NewWindow uncalled, which is
// why only get_Uri and put_Handled have typed slots.
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2NewWindowRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri);
  UnusedSlot put_NewWindow, get_NewWindow;
  HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs* self,
                                         BOOL handled);
  UnusedSlot get_Handled, get_IsUserInitiated, GetDeferral, get_WindowFeatures;
};
PELMOR_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs,
                     "34ACB11C-FC37-4418-9132-F9C21D1EAFB9");
static_assert(slot_count<ICoreWebView2NewWindowRequestedEventArgsVtbl> == 11);
PELMOR_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, get_Uri, 3);
PELMOR_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgsVtbl, put_Handled, 6);

// Only the kind of failure is declared, as a single method in slot 3 that writes an enum value.
struct ICoreWebView2ProcessFailedEventArgsVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2ProcessFailedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ICoreWebView2ProcessFailedEventArgs* self,
                                                   COREWEBVIEW2_PROCESS_FAILED_KIND* kind);
};
PELMOR_WV2_INTERFACE(ICoreWebView2ProcessFailedEventArgs, "8155A9A4-1474-4A86-8CAE-151B0FA6B8CA");
static_assert(slot_count<ICoreWebView2ProcessFailedEventArgsVtbl> == 4);
PELMOR_WV2_SLOT(ICoreWebView2ProcessFailedEventArgsVtbl, get_ProcessFailedKind, 3);

struct ICoreWebView2HttpHeadersCollectionIterator;
// A cursor over headers that starts on the first one. The loop is get_HasCurrentHeader, then
// GetCurrentHeader and MoveNext in turn until MoveNext reports that none is left.
struct ICoreWebView2HttpHeadersCollectionIteratorVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2HttpHeadersCollectionIterator);
  // Both strings are separate allocations, and the caller frees each of them.
  HRESULT(STDMETHODCALLTYPE* GetCurrentHeader)(ICoreWebView2HttpHeadersCollectionIterator* self,
                                              LPWSTR* name, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* get_HasCurrentHeader)(
      ICoreWebView2HttpHeadersCollectionIterator* self, BOOL* has_current);
  HRESULT(STDMETHODCALLTYPE* MoveNext)(ICoreWebView2HttpHeadersCollectionIterator* self,
                                      BOOL* has_next);
};
PELMOR_WV2_INTERFACE(ICoreWebView2HttpHeadersCollectionIterator,
                     "0702FC30-F43B-47BB-AB52-A42CB552AD9F");
static_assert(slot_count<ICoreWebView2HttpHeadersCollectionIteratorVtbl> == 6);
// With GetCurrentHeader held at 3 and MoveNext at 5, the one slot between them can only be 4, so
// get_HasCurrentHeader is held in place as well.
PELMOR_WV2_SLOT(ICoreWebView2HttpHeadersCollectionIteratorVtbl, GetCurrentHeader, 3);
PELMOR_WV2_SLOT(ICoreWebView2HttpHeadersCollectionIteratorVtbl, MoveNext, 5);

struct ICoreWebView2HttpRequestHeaders;
// The host walks all headers and never looks one up by name, so the five lookup and change
// methods, slots 3 to 7, stay untyped and GetIterator is at 8.
struct ICoreWebView2HttpRequestHeadersVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2HttpRequestHeaders);
  UnusedSlot GetHeader, GetHeaders, Contains, SetHeader, RemoveHeader;
  HRESULT(STDMETHODCALLTYPE* GetIterator)(ICoreWebView2HttpRequestHeaders* self,
                                         ICoreWebView2HttpHeadersCollectionIterator** iterator);
};
PELMOR_WV2_INTERFACE(ICoreWebView2HttpRequestHeaders, "E86CAC0E-5523-465C-B536-8FB9FC8C8C60");
static_assert(slot_count<ICoreWebView2HttpRequestHeadersVtbl> == 9);
PELMOR_WV2_SLOT(ICoreWebView2HttpRequestHeadersVtbl, GetIterator, 8);

struct ICoreWebView2WebResourceRequest;
// Three getter and setter pairs and a lone getter for the headers: 3 + 6 + 1 = 10 slots. Getters
// therefore sit on the odd indices 3, 5, 7 and 9.
struct ICoreWebView2WebResourceRequestVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2WebResourceRequest);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest* self, LPWSTR* uri);
  UnusedSlot put_Uri;
  HRESULT(STDMETHODCALLTYPE* get_Method)(ICoreWebView2WebResourceRequest* self, LPWSTR* method);
  UnusedSlot put_Method;
  // The stream may come back null for a request without a body, so a null result is not in itself
  // a failure.
  HRESULT(STDMETHODCALLTYPE* get_Content)(ICoreWebView2WebResourceRequest* self,
                                         IStream** content);
  UnusedSlot put_Content;
  HRESULT(STDMETHODCALLTYPE* get_Headers)(ICoreWebView2WebResourceRequest* self,
                                         ICoreWebView2HttpRequestHeaders** headers);
};
PELMOR_WV2_INTERFACE(ICoreWebView2WebResourceRequest, "97055CD4-512C-4264-8B5F-E3F446CEA6A5");
static_assert(slot_count<ICoreWebView2WebResourceRequestVtbl> == 10);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Uri, 3);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Method, 5);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Content, 7);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestVtbl, get_Headers, 9);

struct ICoreWebView2Deferral;
// Complete is a step of its own, apart from Release. Ref only drops the reference when it goes, so
// whoever took the deferral must also call Complete to let the request finish.
struct ICoreWebView2DeferralVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2Deferral);
  HRESULT(STDMETHODCALLTYPE* Complete)(ICoreWebView2Deferral* self);
};
PELMOR_WV2_INTERFACE(ICoreWebView2Deferral, "C10E7F7B-B585-46F0-A623-8BEFBF3E4EE0");
static_assert(slot_count<ICoreWebView2DeferralVtbl> == 4);
PELMOR_WV2_SLOT(ICoreWebView2DeferralVtbl, Complete, 3);

struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
  PELMOR_WV2_UNKNOWN(ICoreWebView2WebResourceRequestedEventArgs);
  HRESULT(STDMETHODCALLTYPE* get_Request)(ICoreWebView2WebResourceRequestedEventArgs* self,
                                         ICoreWebView2WebResourceRequest** request);
  UnusedSlot get_Response;
  // The response set here is the one the page gets. After a deferral was taken it may be set
  // later, but it has to be set before Complete.
  HRESULT(STDMETHODCALLTYPE* put_Response)(ICoreWebView2WebResourceRequestedEventArgs* self,
                                          ICoreWebView2WebResourceResponse* response);
  // Must be called while the handler is running. Without a deferral the request is settled as soon
  // as the handler returns.
  HRESULT(STDMETHODCALLTYPE* GetDeferral)(ICoreWebView2WebResourceRequestedEventArgs* self,
                                         ICoreWebView2Deferral** deferral);
  UnusedSlot get_ResourceContext;
};
PELMOR_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs,
                     "453E667F-12C7-49D4-BE6D-DDBE7956F57A");
static_assert(slot_count<ICoreWebView2WebResourceRequestedEventArgsVtbl> == 8);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, get_Request, 3);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, put_Response, 5);
PELMOR_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgsVtbl, GetDeferral, 6);

// Every IID above is its own.
static_assert(!same_iid(ICoreWebView2::kIid, ICoreWebView2Controller::kIid) &&
              !same_iid(ICoreWebView2Environment::kIid, ICoreWebView2Settings::kIid));

#undef PELMOR_WV2_HANDLER
#undef PELMOR_WV2_INTERFACE
#undef PELMOR_WV2_SLOT
#undef PELMOR_WV2_UNKNOWN

}  // namespace pelmor::shell::webview2
