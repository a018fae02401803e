#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "core/base/utf.hpp"
#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

constexpr DWORD kShareAllAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// ERROR_REPARSE_POINT_ENCOUNTERED, which MinGW does not define.
constexpr DWORD kErrorReparsePointEncountered = 4395;
// FileDispositionInfoEx and its flags: delete, POSIX semantics (the name goes at once) and
// ignore the read-only attribute.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr ULONG kDispositionDeleteIgnoringReadOnly = 0x1 | 0x2 | 0x10;
struct DispositionInfoEx {
  ULONG flags;
};

std::uint64_t combine(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::uint64_t filetime(const FILETIME& time) {
  return combine(time.dwHighDateTime, time.dwLowDateTime);
}

bool has_extended_prefix(std::wstring_view path) { return path.starts_with(L"\\\\?\\"); }

// A path as Windows takes it: from kLongPathUnits units on, made absolute and given the
// extended-length prefix ("\\?\UNC\" for a share), which lifts the 260-unit limit.
struct WidePath {
  std::wstring text;
  bool prefixed = false;  // by us
};

base::Result<WidePath, WindowsError> to_windows_path(std::wstring path) {
  if (path.size() < kLongPathUnits || has_extended_prefix(path) || path.starts_with(L"\\\\.\\")) {
    return WidePath{std::move(path)};
  }
  std::wstring full(path.size() + 16, L'\0');
  for (;;) {
    DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return Unexpected(last_error());
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.starts_with(L"\\\\")) return WidePath{L"\\\\?\\UNC\\" + full.substr(2), true};
  return WidePath{L"\\\\?\\" + full, true};
}

base::Result<WidePath, WindowsError> windows_path(std::string_view path) {
  auto wide = to_wide(path);
  if (!wide) return Unexpected(wide.error());
  return to_windows_path(std::move(*wide));
}

// Takes our own prefix back off a path Windows handed back.
std::wstring without_our_prefix(std::wstring path, bool prefixed) {
  if (!prefixed || !has_extended_prefix(path)) return path;
  if (path.size() >= 8 &&
      CompareStringOrdinal(path.c_str() + 4, 4, L"UNC\\", 4, TRUE) == CSTR_EQUAL) {
    return L"\\\\" + path.substr(8);
  }
  return path.substr(4);
}

// The longest path Windows handles, in UTF-16 units with the terminating NUL.
constexpr std::size_t kMaxPathUnits = 32768;

// Calls `call(buffer, size)` of the GetFullPathNameW kind (the length written, or the size
// needed when the buffer is too small, 0 on failure) until the text fits.
template <class Call>
base::Result<std::wstring, WindowsError> grow_text(Call call) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = call(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      // Some answer a short buffer with 234 instead of the size they need: try the longest.
      const DWORD error = GetLastError();
      if ((error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) &&
          buffer.size() < kMaxPathUnits) {
        buffer.resize(kMaxPathUnits);
        continue;
      }
      return Unexpected(windows_error(error));
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    if (length > kMaxPathUnits) return Unexpected(windows_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(length + 1);
  }
}

std::string name_of(const wchar_t* name, bool* replaced) {
  std::u16string units(name, name + wcslen(name));
  if (auto strict = base::utf16_to_utf8(units)) {
    if (replaced) *replaced = false;
    return *strict;
  }
  if (replaced) *replaced = true;
  return base::utf16_to_utf8_lossy(units);
}

class Win32ReadableFile final : public ReadableFile {
 public:
  Win32ReadableFile(UniqueHandle handle, std::uint64_t size)
      : handle_(std::move(handle)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  base::Result<std::size_t, WindowsError> read_at(std::uint64_t offset,
                                                  std::span<std::uint8_t> buffer) override {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buffer.data(), want, &got, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) return std::size_t{0};
      return Unexpected(windows_error(error));
    }
    return std::size_t{got};
  }

  base::Result<std::string, WindowsError> final_path() override {
    auto path = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(handle_.get(), buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!path) return Unexpected(path.error());
    return from_wide(*path);
  }

 private:
  UniqueHandle handle_;
  std::uint64_t size_ = 0;
};

// WriteFile until every byte is written.
base::Result<void, WindowsError> write_every_byte(HANDLE handle,
                                                  std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return Unexpected(last_error());
    if (written == 0) return Unexpected(windows_error(ERROR_WRITE_FAULT));
    bytes = bytes.subspan(written);
  }
  return {};
}

// The native calls that take a name relative to a folder's handle, from ntdll (loaded in every
// process). The Win32 wrappers make a relative name absolute against the current folder, so
// only these keep it relative.
struct NtIoStatus {
  union {
    LONG status;
    void* pointer;
  };
  ULONG_PTR information;
};
struct NtUnicodeText {
  USHORT length;
  USHORT maximum_length;
  wchar_t* buffer;
};
struct NtObjectAttributes {
  ULONG length;
  HANDLE root_directory;
  NtUnicodeText* object_name;
  ULONG attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};
// FILE_RENAME_INFORMATION.
struct NtRenameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;
  wchar_t file_name[1];
};

class NativeCalls {
 public:
  using SetInformationFileCall = LONG(WINAPI*)(HANDLE, NtIoStatus*, void*, ULONG, ULONG);
  using CreateFileCall = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, NtObjectAttributes*, NtIoStatus*,
                                   LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
  using StatusToErrorCall = ULONG(WINAPI*)(LONG);

  static const NativeCalls& get() {
    static const NativeCalls calls;
    return calls;
  }

  SetInformationFileCall set_information_file = nullptr;
  CreateFileCall create_file = nullptr;
  StatusToErrorCall status_to_error = nullptr;

  bool available() const { return set_information_file && create_file && status_to_error; }
  WindowsError error_of(LONG status) const { return windows_error(status_to_error(status)); }

 private:
  NativeCalls() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return;
    set_information_file = reinterpret_cast<SetInformationFileCall>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
    create_file = reinterpret_cast<CreateFileCall>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
    status_to_error = reinterpret_cast<StatusToErrorCall>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  }
};

constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kObjectCaseInsensitive = 0x40;
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;
// FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT: a file (a
// folder is 5), read and written as CreateFileW's handles are, its own reparse point not followed.
constexpr ULONG kOpenFileOptions = 0x40 | 0x20 | 0x200000;
// FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT: whatever
// entry has the name, a folder included, as itself.
constexpr ULONG kOpenEntryOptions = 0x20 | 0x4000 | 0x200000;
// FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
// FILE_OPEN_REPARSE_POINT.
constexpr ULONG kCreateFolderOptions = 0x1 | 0x20 | 0x4000 | 0x200000;
// What an open folder is asked for: listing, reading and setting its attributes.
constexpr DWORD kOpenFolderAccess =
    FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

base::Result<std::string, WindowsError> final_path_of(HANDLE handle) {
  auto path = grow_text([&](wchar_t* buffer, DWORD size) {
    return GetFinalPathNameByHandleW(handle, buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
  if (!path) return Unexpected(path.error());
  return from_wide(*path);
}

// The names (hard links) of the file an open handle holds, from the handle itself: a name made or
// dropped on the way to it changes nothing here.
base::Result<std::uint32_t, WindowsError> link_count_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return Unexpected(last_error());
  return static_cast<std::uint32_t>(info.nNumberOfLinks);
}

// One path component in UTF-16, as the relative calls take it.
base::Result<std::wstring, WindowsError> component_name(std::string_view name) {
  if (!is_single_path_component(name)) return Unexpected(windows_error(ERROR_INVALID_NAME));
  auto wide = to_wide(name);
  if (!wide) return Unexpected(wide.error());
  if (wide->size() * sizeof(wchar_t) > 0xFFFE) return Unexpected(windows_error(ERROR_INVALID_NAME));
  return std::move(*wide);
}

// What an opened folder handle holds: a folder, not a link or junction.
base::Result<void, WindowsError> check_folder_handle(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return Unexpected(last_error());
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (tag.ReparseTag & kReparseTagNameSurrogate) != 0) {
    return Unexpected(windows_error(kErrorReparsePointEncountered));
  }
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Unexpected(windows_error(ERROR_DIRECTORY));
  }
  return {};
}

// NtCreateFile of `name` relative to the folder `root`.
base::Result<UniqueHandle, WindowsError> create_relative(HANDLE root, std::wstring& name,
                                                         ACCESS_MASK access, ULONG share,
                                                         ULONG disposition, ULONG options) {
  const NativeCalls& nt = NativeCalls::get();
  if (!nt.available()) return Unexpected(windows_error(ERROR_NOT_SUPPORTED));
  NtUnicodeText text{static_cast<USHORT>(name.size() * sizeof(wchar_t)),
                     static_cast<USHORT>(name.size() * sizeof(wchar_t)), name.data()};
  NtObjectAttributes attributes{sizeof(NtObjectAttributes), root,    &text,
                                kObjectCaseInsensitive,     nullptr, nullptr};
  NtIoStatus io{};
  HANDLE made = nullptr;
  const LONG status =
      nt.create_file(&made, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                     disposition, options, nullptr, 0);
  if (status < 0) return Unexpected(nt.error_of(status));
  return UniqueHandle(made);
}

// Renames the entry `item` holds to `name` in the folder `root`, relative to its handle
// (FileRenameInformation with it as the root): what moves is the entry the handle holds, and it
// lands in the folder that handle holds.
base::Result<void, WindowsError> rename_relative(HANDLE item, HANDLE root, const std::wstring& name,
                                                 bool replace) {
  const NativeCalls& nt = NativeCalls::get();
  if (!nt.available()) return Unexpected(windows_error(ERROR_NOT_SUPPORTED));
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  const std::size_t size =
      std::max(sizeof(NtRenameInformation), offsetof(NtRenameInformation, file_name) + name_bytes);
  std::vector<ULONGLONG> buffer((size + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG));
  auto* info = reinterpret_cast<NtRenameInformation*>(buffer.data());
  info->replace_if_exists = replace ? TRUE : FALSE;
  info->root_directory = root;
  info->file_name_length = static_cast<ULONG>(name_bytes);
  // The name runs past the declared one-unit array, in the buffer sized for it.
  auto* name_at =
      reinterpret_cast<std::byte*>(buffer.data()) + offsetof(NtRenameInformation, file_name);
  std::memcpy(name_at, name.data(), name_bytes);
  NtIoStatus io{};
  const LONG status =
      nt.set_information_file(item, &io, info, static_cast<ULONG>(size), kFileRenameInformation);
  if (status < 0) return Unexpected(nt.error_of(status));
  return {};
}

// The volume and file index of an open entry: the same file whatever name reached it.
base::Result<std::pair<DWORD, std::uint64_t>, WindowsError> file_identity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return Unexpected(last_error());
  return std::pair{info.dwVolumeSerialNumber, combine(info.nFileIndexHigh, info.nFileIndexLow)};
}

class Win32OpenFolder final : public OpenFolder {
 public:
  explicit Win32OpenFolder(UniqueHandle handle) : handle_(std::move(handle)) {}

  HANDLE handle() const { return handle_.get(); }

  base::Result<std::string, WindowsError> final_path() override {
    return final_path_of(handle_.get());
  }

  base::Result<std::unique_ptr<OpenFolder>, WindowsError> create_folder(
      std::string_view name) override {
    auto wide = component_name(name);
    if (!wide) return Unexpected(wide.error());
    // Made new (never an existing entry opened), and its own reparse point never followed.
    auto made = create_relative(handle_.get(), *wide, kOpenFolderAccess, kShareAllAccess,
                                kFileCreate, kCreateFolderOptions);
    if (!made) return Unexpected(made.error());
    return std::unique_ptr<OpenFolder>(std::make_unique<Win32OpenFolder>(std::move(*made)));
  }

  base::Result<void, WindowsError> set_attributes(std::uint32_t attributes) override {
    FILE_BASIC_INFO info{};
    // 0 would leave the attributes as they are, so "normal" always rides along, as
    // SetFileAttributesW does it.
    info.FileAttributes = attributes | FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle_.get(), FileBasicInfo, &info, sizeof info)) {
      return Unexpected(last_error());
    }
    return {};
  }

  base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_file_for_read(
      std::string_view name) override {
    auto wide = component_name(name);
    if (!wide) return Unexpected(wide.error());
    auto opened = create_relative(handle_.get(), *wide, GENERIC_READ | SYNCHRONIZE, kShareAllAccess,
                                  kFileOpen, kOpenFileOptions);
    if (!opened) return Unexpected(opened.error());
    UniqueHandle handle = std::move(*opened);
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return Unexpected(last_error());
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      if ((tag.ReparseTag & kReparseTagNameSurrogate) != 0) {
        return Unexpected(windows_error(kErrorReparsePointEncountered));
      }
      // Another kind of reparse point (a cloud placeholder, a deduplicated file) is the file
      // itself: open it again so its data is read, and keep that handle only when it holds the
      // very file the first one did (not a link put at the name in between).
      auto again = create_relative(handle_.get(), *wide, GENERIC_READ | SYNCHRONIZE,
                                   kShareAllAccess, kFileOpen, kOpenFileOptions & ~0x200000UL);
      if (!again) return Unexpected(again.error());
      auto first = file_identity(handle.get());
      auto second = file_identity(again->get());
      if (!first) return Unexpected(first.error());
      if (!second) return Unexpected(second.error());
      if (*first != *second) return Unexpected(windows_error(kErrorReparsePointEncountered));
      handle = std::move(*again);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return Unexpected(last_error());
    return std::unique_ptr<ReadableFile>(std::make_unique<Win32ReadableFile>(
        std::move(handle), static_cast<std::uint64_t>(size.QuadPart)));
  }

  base::Result<void, WindowsError> replace_file(std::string_view name,
                                                std::span<const std::uint8_t> bytes) override {
    auto target = component_name(name);
    if (!target) return Unexpected(target.error());
    // The refusals MoveFileExW gives for the name, asked first so that no new file is made for
    // nothing: the entry at the name itself, a link not followed.
    if (auto there = create_relative(handle_.get(), *target, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     kShareAllAccess, kFileOpen, kOpenEntryOptions)) {
      FILE_BASIC_INFO basic{};
      if (!GetFileInformationByHandleEx(there->get(), FileBasicInfo, &basic, sizeof basic)) {
        return Unexpected(last_error());
      }
      const bool link = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ||
          ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link)) {
        return Unexpected(windows_error(ERROR_ACCESS_DENIED));
      }
    } else if (const DWORD code = there.error().win32_code();
               code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
      return Unexpected(there.error());
    }
    auto temporary_text = temporary_name_beside(name);
    if (!temporary_text) return Unexpected(temporary_text.error());
    auto temporary = component_name(*temporary_text);
    if (!temporary) return Unexpected(temporary.error());
    // Made new in this folder, with the right to be renamed and deleted through its handle.
    auto staged = create_relative(handle_.get(), *temporary, GENERIC_WRITE | DELETE | SYNCHRONIZE,
                                  0, kFileCreate, kOpenFileOptions);
    if (!staged) return Unexpected(staged.error());
    auto done = write_every_byte(staged->get(), bytes);
    if (done && !FlushFileBuffers(staged->get())) done = Unexpected(last_error());
    if (done) done = rename_relative(staged->get(), handle_.get(), *target, true);
    if (!done) {
      FILE_DISPOSITION_INFO gone{};
      gone.DeleteFile = TRUE;
      (void)SetFileInformationByHandle(staged->get(), FileDispositionInfo, &gone, sizeof gone);
      return done;
    }
    return {};
  }

 private:
  UniqueHandle handle_;
};

class Win32DeletableItem final : public DeletableItem {
 public:
  explicit Win32DeletableItem(UniqueHandle handle) : handle_(std::move(handle)) {}

  base::Result<void, WindowsError> move_into(OpenFolder& folder, std::string_view name) override {
    auto* into = dynamic_cast<Win32OpenFolder*>(&folder);
    if (into == nullptr) return Unexpected(windows_error(ERROR_INVALID_PARAMETER));
    auto wide = component_name(name);
    if (!wide) return Unexpected(wide.error());
    return rename_relative(handle_.get(), into->handle(), *wide, false);
  }

  base::Result<std::string, WindowsError> final_path() override {
    auto path = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(handle_.get(), buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!path) return Unexpected(path.error());
    return from_wide(*path);
  }

  base::Result<void, WindowsError> remove(DeleteMode mode) override {
    BOOL set = FALSE;
    if (mode == DeleteMode::ignore_read_only) {
      DispositionInfoEx info{kDispositionDeleteIgnoringReadOnly};
      set = SetFileInformationByHandle(handle_.get(), kFileDispositionInfoEx, &info, sizeof info);
    } else {
      FILE_DISPOSITION_INFO info{};
      info.DeleteFile = TRUE;
      set = SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &info, sizeof info);
    }
    if (!set) return Unexpected(last_error());
    // Without POSIX semantics the name goes when the last handle closes.
    handle_.reset();
    return {};
  }

  base::Result<std::uint32_t, WindowsError> link_count() override {
    return link_count_of(handle_.get());
  }

 private:
  UniqueHandle handle_;
};

class Win32WritableFile final : public WritableFile {
 public:
  explicit Win32WritableFile(UniqueHandle handle) : handle_(std::move(handle)) {}

  base::Result<std::string, WindowsError> final_path() override {
    auto path = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(handle_.get(), buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!path) return Unexpected(path.error());
    return from_wide(*path);
  }

  base::Result<void, WindowsError> write(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      constexpr std::size_t kMostPerCall = 1u << 30;
      const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kMostPerCall));
      DWORD written = 0;
      if (!WriteFile(handle_.get(), bytes.data(), chunk, &written, nullptr)) {
        return Unexpected(last_error());
      }
      if (written == 0) return Unexpected(windows_error(ERROR_WRITE_FAULT));
      bytes = bytes.subspan(written);
    }
    return {};
  }

  base::Result<void, WindowsError> flush() override {
    if (!FlushFileBuffers(handle_.get())) return Unexpected(last_error());
    return {};
  }

  base::Result<void, WindowsError> truncate(std::uint64_t size) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_.get())) {
      return Unexpected(last_error());
    }
    return {};
  }

  base::Result<std::uint32_t, WindowsError> link_count() override {
    return link_count_of(handle_.get());
  }

 private:
  UniqueHandle handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32FileSystem final : public FileSystem {
 public:
  base::Result<std::vector<DirectoryEntry>, WindowsError> list_directory(
      std::string_view path) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    std::wstring pattern = *wide;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    auto windows = to_windows_path(std::move(pattern));
    if (!windows) return Unexpected(windows.error());
    WIN32_FIND_DATAW data{};
    FindHandle find(FindFirstFileExW(windows->text.c_str(), FindExInfoStandard, &data,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<DirectoryEntry> entries;
    if (find.get() == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // An empty drive root has not even "." and "..".
      if (error == ERROR_FILE_NOT_FOUND) return entries;
      // A file named as the folder: Windows and Wine answer 3, 123 or 267; it is 267 here.
      auto plain = windows_path(path);
      DWORD attributes = plain ? GetFileAttributesW(plain->text.c_str()) : INVALID_FILE_ATTRIBUTES;
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Unexpected(windows_error(ERROR_DIRECTORY));
      }
      return Unexpected(windows_error(error));
    }
    do {
      const std::wstring_view name(data.cFileName);
      if (name == L"." || name == L"..") continue;
      DirectoryEntry entry;
      entry.name = name_of(data.cFileName, &entry.name_replaced);
      entry.attributes = data.dwFileAttributes;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        entry.reparse_tag = data.dwReserved0;
      entry.size = combine(data.nFileSizeHigh, data.nFileSizeLow);
      entry.created = filetime(data.ftCreationTime);
      entry.accessed = filetime(data.ftLastAccessTime);
      entry.modified = filetime(data.ftLastWriteTime);
      entry.short_name = name_of(data.cAlternateFileName, nullptr);
      entries.push_back(std::move(entry));
    } while (FindNextFileW(find.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) return Unexpected(last_error());
    return entries;
  }

  base::Result<FileMetadata, WindowsError> metadata(std::string_view path,
                                                    LinkMode links) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(windows->text.c_str(), GetFileExInfoStandard, &data)) {
      return Unexpected(last_error());
    }
    if (links == LinkMode::follow && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      UniqueHandle target(CreateFileW(windows->text.c_str(), FILE_READ_ATTRIBUTES, kShareAllAccess,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!target) return Unexpected(last_error());
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(target.get(), &info)) return Unexpected(last_error());
      return FileMetadata{.attributes = info.dwFileAttributes,
                          .size = combine(info.nFileSizeHigh, info.nFileSizeLow),
                          .created = filetime(info.ftCreationTime),
                          .accessed = filetime(info.ftLastAccessTime),
                          .modified = filetime(info.ftLastWriteTime)};
    }
    return FileMetadata{.attributes = data.dwFileAttributes,
                        .size = combine(data.nFileSizeHigh, data.nFileSizeLow),
                        .created = filetime(data.ftCreationTime),
                        .accessed = filetime(data.ftLastAccessTime),
                        .modified = filetime(data.ftLastWriteTime)};
  }

  base::Result<std::string, WindowsError> full_path(std::string_view path) override {
    auto wide = to_wide(path);
    if (!wide) return Unexpected(wide.error());
    auto full = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetFullPathNameW(wide->c_str(), size, buffer, nullptr);
    });
    if (!full) return Unexpected(full.error());
    return from_wide(*full);
  }

  base::Result<std::string, WindowsError> long_path(std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    auto text = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetLongPathNameW(windows->text.c_str(), buffer, size);
    });
    if (!text) return Unexpected(text.error());
    return from_wide(without_our_prefix(std::move(*text), windows->prefixed));
  }

  base::Result<std::string, WindowsError> short_path(std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    auto text = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetShortPathNameW(windows->text.c_str(), buffer, size);
    });
    if (!text) return Unexpected(text.error());
    return from_wide(without_our_prefix(std::move(*text), windows->prefixed));
  }

  base::Result<void, WindowsError> rename_no_replace(std::string_view from,
                                                     std::string_view to) override {
    auto source = windows_path(from);
    if (!source) return Unexpected(source.error());
    auto target = windows_path(to);
    if (!target) return Unexpected(target.error());
    if (!MoveFileExW(source->text.c_str(), target->text.c_str(), 0)) {
      return Unexpected(last_error());
    }
    return {};
  }

  base::Result<std::unique_ptr<OpenFolder>, WindowsError> open_folder(
      std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    UniqueHandle handle(CreateFileW(windows->text.c_str(), kOpenFolderAccess, kShareAllAccess,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
    if (!handle) return Unexpected(last_error());
    if (auto checked = check_folder_handle(handle.get()); !checked) {
      return Unexpected(checked.error());
    }
    return std::unique_ptr<OpenFolder>(std::make_unique<Win32OpenFolder>(std::move(handle)));
  }

  base::Result<void, WindowsError> create_directory(std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    if (!CreateDirectoryW(windows->text.c_str(), nullptr)) return Unexpected(last_error());
    return {};
  }

  base::Result<void, WindowsError> set_attributes(std::string_view path,
                                                  std::uint32_t attributes) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    if (!SetFileAttributesW(windows->text.c_str(), attributes)) return Unexpected(last_error());
    return {};
  }

  base::Result<std::string, WindowsError> resolved_path(std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    // No access asked: the handle only names the entry, so a file held by another program or a
    // folder whose access list refuses reading still resolves.
    UniqueHandle handle(CreateFileW(windows->text.c_str(), 0, kShareAllAccess, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return Unexpected(last_error());
    auto resolved = grow_text([&](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(handle.get(), buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    if (!resolved) return Unexpected(resolved.error());
    return from_wide(*resolved);
  }

  base::Result<void, WindowsError> remove_directory(std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    if (!RemoveDirectoryW(windows->text.c_str())) return Unexpected(last_error());
    return {};
  }

  base::Result<std::unique_ptr<WritableFile>, WindowsError> open_for_overwrite(
      std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    // No sharing: nobody reads the old contents or writes new ones while we overwrite. The link at
    // the path is opened as itself and then refused, so no write lands where it points.
    UniqueHandle handle(CreateFileW(windows->text.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return Unexpected(last_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return Unexpected(last_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return Unexpected(windows_error(kErrorReparsePointEncountered));
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Unexpected(windows_error(ERROR_ACCESS_DENIED));
    }
    return std::unique_ptr<WritableFile>(std::make_unique<Win32WritableFile>(std::move(handle)));
  }

  base::Result<std::unique_ptr<ReadableFile>, WindowsError> open_for_read(std::string_view path,
                                                                          LinkMode links) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    // Backup semantics open a folder too, so it is refused by what it is rather than by the
    // open; without following, the link at the path is opened as itself and then refused.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS |
                        (links == LinkMode::no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    UniqueHandle handle(CreateFileW(windows->text.c_str(), GENERIC_READ, kShareAllAccess, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
    if (!handle) return Unexpected(last_error());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return Unexpected(last_error());
    }
    if (links == LinkMode::no_follow && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (tag.ReparseTag & kReparseTagNameSurrogate) != 0) {
      return Unexpected(windows_error(kErrorReparsePointEncountered));
    }
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Unexpected(windows_error(ERROR_ACCESS_DENIED));
    }
    if (links == LinkMode::no_follow && (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // Another kind of reparse point (a cloud placeholder, a deduplicated file) is the file
      // itself: open it again so its data is read, not its reparse buffer.
      handle = UniqueHandle(CreateFileW(windows->text.c_str(), GENERIC_READ, kShareAllAccess, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!handle) return Unexpected(last_error());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.get(), &size)) return Unexpected(last_error());
    return std::unique_ptr<ReadableFile>(std::make_unique<Win32ReadableFile>(
        std::move(handle), static_cast<std::uint64_t>(size.QuadPart)));
  }

  base::Result<void, WindowsError> replace_file(std::string_view path,
                                                std::span<const std::uint8_t> bytes) override {
    auto target = windows_path(path);
    if (!target) return Unexpected(target.error());
    // MoveFileExW refuses these too; asking first keeps a temporary file from being made for
    // nothing, and answers the same on every Windows.
    const DWORD attributes = GetFileAttributesW(target->text.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      if ((attributes & FILE_ATTRIBUTE_READONLY) ||
          ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !link)) {
        return Unexpected(windows_error(ERROR_ACCESS_DENIED));
      }
    }
    auto temporary = temporary_name_beside(path);
    if (!temporary) return Unexpected(temporary.error());
    auto staged = windows_path(*temporary);
    if (!staged) return Unexpected(staged.error());
    {
      UniqueHandle handle(CreateFileW(staged->text.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!handle) return Unexpected(last_error());
      auto written = write_every_byte(handle.get(), bytes);
      if (written && !FlushFileBuffers(handle.get())) written = Unexpected(last_error());
      if (!written) {
        handle = UniqueHandle();
        DeleteFileW(staged->text.c_str());
        return written;
      }
    }
    if (!MoveFileExW(staged->text.c_str(), target->text.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const WindowsError error = last_error();
      DeleteFileW(staged->text.c_str());
      return Unexpected(error);
    }
    return {};
  }

  base::Result<std::unique_ptr<DeletableItem>, WindowsError> open_for_delete(
      std::string_view path) override {
    auto windows = windows_path(path);
    if (!windows) return Unexpected(windows.error());
    UniqueHandle handle(CreateFileW(
        windows->text.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAllAccess, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return Unexpected(last_error());
    return std::unique_ptr<DeletableItem>(std::make_unique<Win32DeletableItem>(std::move(handle)));
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system() { return std::make_unique<Win32FileSystem>(); }

}  // namespace pelmor::windows::win32
