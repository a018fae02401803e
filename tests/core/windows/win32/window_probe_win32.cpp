// pelmor_window_probe.exe TITLE [BUTTON]: a test tool that waits up to ten seconds for a visible
// top-level window titled TITLE, prints the text of each of its static controls on a line of its
// own, and presses the button whose text (without its '&' marks) is BUTTON.
// Exit codes: 0 done, 2 no such window, 3 no such button, 64 bad arguments.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring text_of(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

std::wstring without_marks(std::wstring text) {
  std::erase(text, L'&');
  return text;
}

void print_utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  std::printf("%s\n", out.c_str());
}

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK match_title(HWND hwnd, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  if (IsWindowVisible(hwnd) && text_of(hwnd) == search->title) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM context) {
  reinterpret_cast<std::vector<HWND>*>(context)->push_back(hwnd);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pelmor_window_probe TITLE [BUTTON]\n");
    return 64;
  }
  Search search{argv[1]};
  for (int attempt = 0; attempt < 100 && search.found == nullptr; ++attempt) {
    EnumWindows(&match_title, reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) Sleep(100);
  }
  if (search.found == nullptr) return 2;
  std::vector<HWND> children;
  EnumChildWindows(search.found, &collect, reinterpret_cast<LPARAM>(&children));
  HWND button = nullptr;
  for (HWND child : children) {
    const std::wstring kind = class_of(child);
    const std::wstring text = text_of(child);
    if (_wcsicmp(kind.c_str(), L"Static") == 0 && !text.empty()) print_utf8(text);
    if (argc == 3 && _wcsicmp(kind.c_str(), L"Button") == 0 && without_marks(text) == argv[2]) {
      button = child;
    }
  }
  std::fflush(stdout);
  if (argc == 2) return 0;
  if (button == nullptr) return 3;
  PostMessageW(button, BM_CLICK, 0, 0);
  return 0;
}
