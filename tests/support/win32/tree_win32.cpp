#include <windows.h>

#include <string>

#include "support/tree.hpp"

namespace pelmor::testing {

namespace fs = std::filesystem;

namespace {

std::error_code last_tree_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A folder that is really here, not a link or junction to one.
bool is_real_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

struct Child {
  fs::path path;
  DWORD attributes;
};

// The entries of `folder`, read whole before any of them is touched.
std::vector<Child> children_of(const fs::path& folder) {
  std::vector<Child> children;
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return children;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") children.push_back({folder / name, data.dwFileAttributes});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return children;
}

std::error_code remove_entry(const fs::path& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  std::error_code first;
  if (is_real_folder(attributes)) {
    for (const Child& child : children_of(path)) {
      const std::error_code error = remove_entry(child.path, child.attributes);
      if (error && !first) first = error;
    }
  }
  // A folder, or a link or junction to one, goes with RemoveDirectory; the rest with DeleteFile.
  const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                           ? RemoveDirectoryW(path.c_str()) != 0
                           : DeleteFileW(path.c_str()) != 0;
  if (!removed && !is_missing(GetLastError()) && !first) first = last_tree_error();
  return first;
}

void collect(const fs::path& folder, std::vector<fs::path>& out) {
  for (Child& child : children_of(folder)) {
    out.push_back(child.path);
    if (is_real_folder(child.attributes)) collect(child.path, out);
  }
}

}  // namespace

std::error_code remove_tree(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return is_missing(GetLastError()) ? std::error_code() : last_tree_error();
  }
  return remove_entry(path, attributes);
}

std::vector<fs::path> entries_under(const fs::path& folder) {
  std::vector<fs::path> out;
  collect(folder, out);
  return out;
}

}  // namespace pelmor::testing
