// A stand-in EmbeddedBrowserWebView.dll for the loader's tests. Its export answers the completion
// handler at once with ERROR_FILE_NOT_FOUND as an HRESULT and no environment, as a runtime that
// cannot start would, and keeps what it was called with for fake_webview_last_call. Built a
// second time without the export (PELMOR_FAKE_WEBVIEW_NO_EXPORT).
#include <windows.h>

#include <cwchar>

namespace {

struct Handler;
struct HandlerVtbl {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Handler*, REFIID, void**);
  ULONG(STDMETHODCALLTYPE* AddRef)(Handler*);
  ULONG(STDMETHODCALLTYPE* Release)(Handler*);
  HRESULT(STDMETHODCALLTYPE* Invoke)(Handler*, HRESULT, void* environment);
};
struct Handler {
  const HandlerVtbl* vtbl;
};

bool g_check_running = false;
int g_runtime_type = -2;
wchar_t g_folder[MAX_PATH] = {};

}  // namespace

extern "C" {

#ifndef PELMOR_FAKE_WEBVIEW_NO_EXPORT
__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, void* /* options */,
    Handler* handler) {
  g_check_running = check_running_instance;
  g_runtime_type = runtime_type;
  wcsncpy(g_folder, user_data_folder != nullptr ? user_data_folder : L"", MAX_PATH - 1);
  if (handler == nullptr) return E_POINTER;
  handler->vtbl->AddRef(handler);
  handler->vtbl->Invoke(handler, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr);
  handler->vtbl->Release(handler);
  return S_OK;
}
#endif

__declspec(dllexport) void fake_webview_last_call(bool* check_running, int* runtime_type,
                                                  const wchar_t** folder) {
  *check_running = g_check_running;
  *runtime_type = g_runtime_type;
  *folder = g_folder;
}

}  // extern "C"
