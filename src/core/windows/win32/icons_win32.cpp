#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/base64.hpp"
#include "core/log/log.hpp"
#include "core/windows/ico_image.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

constexpr std::string_view kTarget = "pelmor::core::windows::icons";
constexpr int kSize = 32;

WindowsError icon_error(std::string message) { return WindowsError(kEFail, std::move(message)); }

bool usable(HICON icon) { return icon != nullptr && icon != reinterpret_cast<HICON>(-1); }

// The icon drawn at 32 x 32 into a top-down 32-bit section: its BGRA pixels.
base::Result<std::vector<std::byte>, WindowsError> draw_icon(HICON icon, const std::string& path) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return Unexpected(icon_error("Failed to get screen DC"));
  HDC memory = CreateCompatibleDC(screen);
  if (memory == nullptr) {
    ReleaseDC(nullptr, screen);
    return Unexpected(icon_error("Failed to create compatible DC"));
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kSize;
  info.bmiHeader.biHeight = -kSize;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  base::Result<std::vector<std::byte>, WindowsError> result =
      Unexpected(icon_error("CreateDIBSection failed for " + path));
  if (bitmap != nullptr && bits == nullptr) {
    result = Unexpected(icon_error("Failed to allocate icon pixel buffer for " + path));
  } else if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (old == nullptr || old == HGDI_ERROR) {
      result = Unexpected(icon_error("Failed to select bitmap into device context"));
    } else {
      if (!DrawIconEx(memory, 0, 0, icon, kSize, kSize, 0, nullptr, DI_NORMAL)) {
        result = Unexpected(icon_error("Failed to draw icon for " + path));
      } else {
        std::vector<std::byte> pixels(kSize * kSize * 4);
        std::memcpy(pixels.data(), bits, pixels.size());
        result = std::move(pixels);
      }
      SelectObject(memory, old);
    }
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return result;
}

// Up to `limit` bytes of the file from its start; nothing when it cannot be opened or read.
std::optional<std::vector<std::byte>> read_file_start(const std::wstring& path, std::size_t limit) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::vector<std::byte>> bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0) {
    const auto wanted =
        static_cast<std::size_t>(std::min<long long>(size.QuadPart, static_cast<long long>(limit)));
    std::vector<std::byte> data(wanted);
    std::size_t done = 0;
    while (done < wanted) {
      DWORD read = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wanted - done, 1u << 20));
      if (!ReadFile(file, data.data() + done, chunk, &read, nullptr) || read == 0) break;
      done += read;
    }
    if (done == wanted) bytes = std::move(data);
  }
  CloseHandle(file);
  return bytes;
}

// ICO files larger than this are not read whole.
constexpr std::size_t kMaxIcoBytes = std::size_t{64} << 20;

class Win32Icons final : public Icons {
 protected:
  bool path_exists(std::string_view path) override {
    auto wide = to_wide(path);
    return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  base::Result<std::string, WindowsError> extract_icon_png_uncached(std::string_view path,
                                                                    std::int32_t index) override {
    const std::string text(path);
    auto wide = to_wide(path);
    if (!wide) return Unexpected(icon_error("Failed to extract icon for " + text));
    // ICO files are decoded here, whatever their index; the shell is asked about every other.
    const auto head = read_file_start(*wide, 4);
    if (is_ico_file(text,
                    head ? std::span<const std::byte>(*head) : std::span<const std::byte>())) {
      return ico_file_icon_png(text, read_file_start(*wide, kMaxIcoBytes));
    }
    HICON large = nullptr;
    HICON small = nullptr;
    const UINT count = ExtractIconExW(wide->c_str(), index, &large, &small, 1);
    HICON icon = nullptr;
    if (count != 0 && count != UINT(-1) && usable(large)) {
      PELMOR_LOG_DEBUG(kTarget, "Icon extracted using ExtractIconExW", log::field("path", text),
                       log::field("icon_index", static_cast<std::int64_t>(index)));
      icon = large;
    } else {
      if (usable(large)) DestroyIcon(large);
      PELMOR_LOG_DEBUG(kTarget, "ExtractIconExW failed, falling back to SHGetFileInfoW",
                       log::field("path", text),
                       log::field("icon_index", static_cast<std::int64_t>(index)),
                       log::field("icon_count", static_cast<std::int64_t>(count)));
      SHFILEINFOW file{};
      if (SHGetFileInfoW(wide->c_str(), FILE_ATTRIBUTE_NORMAL, &file, sizeof file,
                         SHGFI_ICON | SHGFI_USEFILEATTRIBUTES) != 0 &&
          usable(file.hIcon)) {
        PELMOR_LOG_DEBUG(kTarget, "Icon extracted using SHGetFileInfoW", log::field("path", text));
        icon = file.hIcon;
      } else {
        PELMOR_LOG_WARN(kTarget, "SHGetFileInfoW returned no icon handle",
                        log::field("path", text));
      }
    }
    if (usable(small)) DestroyIcon(small);
    if (icon == nullptr) return Unexpected(icon_error("Failed to extract icon for " + text));
    auto pixels = draw_icon(icon, text);
    DestroyIcon(icon);
    if (!pixels) return Unexpected(pixels.error());
    // BGRA to RGBA; a coloured pixel is opaque whatever alpha drawing left.
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
      std::swap((*pixels)[i], (*pixels)[i + 2]);
      if ((*pixels)[i] != std::byte(0) || (*pixels)[i + 1] != std::byte(0) ||
          (*pixels)[i + 2] != std::byte(0)) {
        (*pixels)[i + 3] = std::byte(255);
      }
    }
    auto png = encode_png_rgba(kSize, kSize, *pixels);
    if (!png) return Unexpected(icon_error("Failed to encode icon PNG"));
    return base::base64_encode(std::span<const std::byte>(*png));
  }
};

}  // namespace

std::unique_ptr<Icons> make_icons() { return std::make_unique<Win32Icons>(); }

}  // namespace pelmor::windows::win32
