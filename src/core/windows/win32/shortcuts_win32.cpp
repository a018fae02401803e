#include <windows.h>

// After windows.h, which they rely on.
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/windows/win32/com_object.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;
using ShortcutStep = ShortcutReadError::Step;

// {00021401-0000-0000-C000-000000000046}
constexpr GUID kClsidShellLink = {
    0x00021401, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214F9-0000-0000-C000-000000000046}
constexpr GUID kIidShellLinkW = {
    0x000214f9, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0000010B-0000-0000-C000-000000000046}
constexpr GUID kIidPersistFile = {
    0x0000010b, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The longest path a shell link can hold, in UTF-16 units.
constexpr std::size_t kTargetCapacity = 32768;

class RealShortcuts final : public Shortcuts {
 public:
  bool is_file(std::string_view path) override {
    auto wide = to_wide(path);
    if (!wide) return false;
    // status() follows a symbolic link to what it names, as the check should.
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::status(*wide, error));
  }

  base::Result<std::string, ShortcutReadError> read_target(std::string_view path) override {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkW,
                                  link.put_void());
    if (FAILED(hr)) return Unexpected(ShortcutReadError{ShortcutStep::create, com_error(hr)});
    if (!link) return Unexpected(ShortcutReadError{ShortcutStep::create, WindowsError()});
    ComPtr<IPersistFile> file;
    hr = link->QueryInterface(kIidPersistFile, file.put_void());
    if (FAILED(hr)) return Unexpected(ShortcutReadError{ShortcutStep::persist_file, com_error(hr)});
    if (!file) {
      return Unexpected(ShortcutReadError{ShortcutStep::persist_file, windows_error(E_POINTER)});
    }
    auto wide = to_wide(path);
    if (!wide) return Unexpected(ShortcutReadError{ShortcutStep::load, std::move(wide.error())});
    hr = file->Load(wide->c_str(), STGM_READ);
    if (FAILED(hr)) return Unexpected(ShortcutReadError{ShortcutStep::load, com_error(hr)});
    std::vector<wchar_t> target(kTargetCapacity, L'\0');
    // No Resolve: the stored path is the answer, even when its target is gone, and no window can
    // appear.
    hr = link->GetPath(target.data(), static_cast<int>(target.size()), nullptr, 0);
    if (FAILED(hr)) return Unexpected(ShortcutReadError{ShortcutStep::get_path, com_error(hr)});
    std::string text = from_wide_buffer(target.data(), target.size());
    if (text.empty()) return Unexpected(ShortcutReadError{ShortcutStep::empty, WindowsError()});
    return text;
  }
};

}  // namespace

std::unique_ptr<Shortcuts> make_shortcuts() { return std::make_unique<RealShortcuts>(); }

}  // namespace pelmor::windows::win32
