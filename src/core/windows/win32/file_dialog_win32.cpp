#include <windows.h>

// After windows.h, which they rely on.
#include <shobjidl.h>

#include "core/base/utf.hpp"
#include "core/windows/win32/com_object.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// {DC1C5A9C-E88A-4DDE-A5A1-60F82A20AEF7}
constexpr GUID kClsidFileOpenDialog = {
    0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};
// {D57C7288-D4AD-4768-BE02-9D969532D960}
constexpr GUID kIidFileOpenDialog = {
    0xd57c7288, 0xd4ad, 0x4768, {0xbe, 0x02, 0x9d, 0x96, 0x95, 0x32, 0xd9, 0x60}};

// The file-system path of a chosen item, strictly decoded.
base::Result<std::string, WindowsError> item_path(IShellItem* item) {
  wchar_t* name = nullptr;
  HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
  if (FAILED(hr)) return Unexpected(com_error(hr));
  std::u16string units;
  if (name) units.assign(reinterpret_cast<const char16_t*>(name), wcslen(name));
  CoTaskMemFree(name);
  auto text = base::utf16_to_utf8(units);
  if (!text) return Unexpected(windows_error(hresult_from_win32(kErrorNoUnicodeTranslation)));
  return std::move(*text);
}

// The dialog made and set up for the request, not yet shown. The options it holds afterwards are
// read back: one that dropped the shortcut option would hand back a link's target, so it is
// refused before anything is shown.
base::Result<ComPtr<IFileOpenDialog>, WindowsError> prepared_dialog(
    const FilePickRequest& request) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT hr = CoCreateInstance(kClsidFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                kIidFileOpenDialog, dialog.put_void());
  if (FAILED(hr)) return Unexpected(com_error(hr));
  if (!dialog) return Unexpected(WindowsError());
  FILEOPENDIALOGOPTIONS options = 0;
  if (hr = dialog->GetOptions(&options); FAILED(hr)) return Unexpected(com_error(hr));
  const std::uint32_t wanted = file_dialog_options(options, request);
  hr = dialog->SetOptions(wanted);
  if (FAILED(hr)) return Unexpected(com_error(hr));
  if (hr = dialog->GetOptions(&options); FAILED(hr)) return Unexpected(com_error(hr));
  if ((options & wanted) != wanted) {
    return Unexpected(layer_error(kEFail, "The file dialog did not keep the options it was given"));
  }
  return dialog;
}

base::Result<std::uint32_t, WindowsError> read_prepared_options(const FilePickRequest& request) {
  auto dialog = prepared_dialog(request);
  if (!dialog) return Unexpected(std::move(dialog.error()));
  FILEOPENDIALOGOPTIONS options = 0;
  if (HRESULT hr = (*dialog)->GetOptions(&options); FAILED(hr)) return Unexpected(com_error(hr));
  return static_cast<std::uint32_t>(options);
}

base::Result<FilePickResult, WindowsError> show_dialog(const FilePickRequest& request) {
  auto prepared = prepared_dialog(request);
  if (!prepared) return Unexpected(std::move(prepared.error()));
  ComPtr<IFileOpenDialog> dialog = std::move(*prepared);
  HRESULT hr = dialog->Show(nullptr);
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return FilePickResult();
  if (FAILED(hr)) return Unexpected(com_error(hr));
  std::vector<std::string> paths;
  if (!request.multiple) {
    ComPtr<IShellItem> item;
    if (hr = dialog->GetResult(item.put()); FAILED(hr)) return Unexpected(com_error(hr));
    if (!item) return Unexpected(WindowsError());
    auto path = item_path(item.get());
    if (!path) return Unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
    return FilePickResult(std::move(paths));
  }
  ComPtr<IShellItemArray> items;
  if (hr = dialog->GetResults(items.put()); FAILED(hr)) return Unexpected(com_error(hr));
  if (!items) return Unexpected(WindowsError());
  DWORD count = 0;
  if (hr = items->GetCount(&count); FAILED(hr)) return Unexpected(com_error(hr));
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    if (hr = items->GetItemAt(i, item.put()); FAILED(hr)) return Unexpected(com_error(hr));
    if (!item) return Unexpected(WindowsError());
    auto path = item_path(item.get());
    if (!path) return Unexpected(std::move(path.error()));
    paths.push_back(std::move(*path));
  }
  return FilePickResult(std::move(paths));
}

// A job of the dialog's apartment thread, its failure to run there as the layer's error.
template <class T, class Job>
base::Result<T, WindowsError> on_dialog_thread(Job job) {
  auto ran = file_dialog_worker().run_for(std::move(job));
  if (ran) return std::move(*ran);
  const StaFailure& failure = ran.error();
  switch (failure.kind) {
    case StaFailure::Kind::kStartHresult:
      return Unexpected(windows_error(failure.hresult));
    case StaFailure::Kind::kStartThread:
      return Unexpected(layer_error(kEFail, failure.text));
    default:
      return Unexpected(layer_error(kEFail, "File dialog thread panicked"));
  }
}

class RealFileDialog final : public FileDialog {
 public:
  base::Result<FilePickResult, WindowsError> pick(const FilePickRequest& request) override {
    return on_dialog_thread<FilePickResult>([&request] { return show_dialog(request); });
  }
};

}  // namespace

base::Result<std::uint32_t, WindowsError> file_dialog_prepared_options(
    const FilePickRequest& request) {
  return on_dialog_thread<std::uint32_t>([&request] { return read_prepared_options(request); });
}

std::unique_ptr<FileDialog> make_file_dialog() { return std::make_unique<RealFileDialog>(); }

}  // namespace pelmor::windows::win32
