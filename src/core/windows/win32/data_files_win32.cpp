// The data-file steps on Windows. std::filesystem of MinGW's libstdc++ follows junctions and
// symbolic links when it asks what a path is, so its remove_all would empty the folder a
// junction points to; here a reparse point is looked at itself.
#include "core/windows/win32/data_files_win32.hpp"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/thread_local.hpp"
#include "core/windows/data_files.hpp"
#include "core/windows/win32/unique_handle.hpp"

namespace pelmor::windows {
namespace {

std::error_code last_error_code() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

std::error_code write_all(HANDLE file, std::string_view bytes) {
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(bytes.size() < kChunk ? bytes.size() : kChunk);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr)) return last_error_code();
    bytes.remove_prefix(written);
  }
  return {};
}

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A reparse point whose tag is a name surrogate (symbolic link, junction, and the like) stands
// for another place; other reparse points (cloud placeholders, deduplicated files) are the
// entry itself.
base::Result<bool, std::error_code> is_name_surrogate(const std::filesystem::path& path) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(path.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return base::Unexpected(last_error_code());
  FindClose(find);
  return IsReparseTagNameSurrogate(data.dwReserved0) != 0;
}

// How many names the opened file has.
base::Result<DWORD, std::error_code> link_count(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (!GetFileInformationByHandle(file, &information)) return base::Unexpected(last_error_code());
  return information.nNumberOfLinks;
}

// Opens `path` by `request` without following a link there (FILE_FLAG_OPEN_REPARSE_POINT opens
// the link itself, which is then refused), and keeps it only when it is a plain file on a disk.
// `created`, when given, tells whether the open made the file (read right after the open: later
// calls may reset the last error).
base::Result<win32::UniqueHandle, std::error_code> open_plain_file(
    const std::filesystem::path& path, const CreateRequest& request, bool* created = nullptr) {
  win32::UniqueHandle file(CreateFileW(path.c_str(), request.access, request.share, nullptr,
                                       request.disposition, request.flags, nullptr));
  if (created != nullptr) {
    *created = file && (request.disposition == CREATE_NEW || request.disposition == CREATE_ALWAYS ||
                        request.disposition == OPEN_ALWAYS) &&
               GetLastError() != ERROR_ALREADY_EXISTS;
  }
  if (!file) {
    const DWORD code = GetLastError();
    if (is_missing(code)) {
      return base::Unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    // A folder opens only with backup semantics; without them it is refused as denied.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return base::Unexpected(make_error_code(DataFileError::kNotRegularFile));
    }
    return base::Unexpected(std::error_code(static_cast<int>(code), std::system_category()));
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof(info))) {
    return base::Unexpected(last_error_code());
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(info.ReparseTag)) {
    return base::Unexpected(make_error_code(DataFileError::kLink));
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      GetFileType(file.get()) != FILE_TYPE_DISK) {
    return base::Unexpected(make_error_code(DataFileError::kNotRegularFile));
  }
  auto links = link_count(file.get());
  if (!links) return base::Unexpected(links.error());
  if (*links > 1) return base::Unexpected(make_error_code(DataFileError::kHardLink));
  return file;
}

}  // namespace

CreateRequest temporary_file_request() {
  // CREATE_NEW fails on any entry of the name, a link (even a dangling one) included.
  return {GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
}

CreateRequest shared_read_request() {
  return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
}

CreateRequest append_request() {
  return {FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
}

CreateRequest lock_file_request() {
  return {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT};
}

std::error_code replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                             std::string_view bytes) {
  const CreateRequest request = temporary_file_request();
  win32::UniqueHandle file(CreateFileW(temp.c_str(), request.access, request.share, nullptr,
                                       request.disposition, request.flags, nullptr));
  if (!file) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
      return std::make_error_code(std::errc::file_exists);
    }
    return {static_cast<int>(code), std::system_category()};
  }
  if (auto error = write_all(file.get(), bytes)) return error;
  if (!FlushFileBuffers(file.get())) return last_error_code();
  if (!file.close()) return last_error_code();
  // Windows refuses to replace a file that someone holds open (our own reader for a moment, a
  // virus scanner for a little longer). They let go soon: try again for about a second.
  constexpr int kAttempts = 40;
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD code = GetLastError();
    // A folder in the file's place is refused the same way, and waiting will not change it.
    const DWORD target_attributes = GetFileAttributesW(target.c_str());
    const bool folder = target_attributes != INVALID_FILE_ATTRIBUTES &&
                        (target_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool held = !folder && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION);
    if (!held || attempt == kAttempts) {
      return {static_cast<int>(code), std::system_category()};
    }
    Sleep(25);
  }
}

base::Result<SharedReadFile, std::error_code> SharedReadFile::open(
    const std::filesystem::path& path) {
  auto file = open_plain_file(path, shared_read_request());
  if (!file) return base::Unexpected(file.error());
  return SharedReadFile(reinterpret_cast<std::intptr_t>(file->release()));
}

base::Result<std::string, std::error_code> SharedReadFile::read_all() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
      return base::Unexpected(last_error_code());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

SharedReadFile::~SharedReadFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Result<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
  auto file = open_plain_file(path, append_request());
  if (!file) return base::Unexpected(file.error());
  return AppendFile(reinterpret_cast<std::intptr_t>(file->release()));
}

std::error_code AppendFile::write(std::string_view bytes) {
  return write_all(reinterpret_cast<HANDLE>(handle_), bytes);
}

base::Result<std::uint64_t, std::error_code> AppendFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) {
    return base::Unexpected(last_error_code());
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Result<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file) {
  auto file = open_plain_file(lock_file, lock_file_request());
  if (!file) return base::Unexpected(file.error());
  OVERLAPPED at{};  // the first byte
  if (!LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    return base::Unexpected(last_error_code());
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file->release()));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  // Closing the handle lets go of the lock.
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

base::Result<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    if (is_missing(code)) return EntryKind::kMissing;
    return base::Unexpected(std::error_code(static_cast<int>(code), std::system_category()));
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    auto surrogate = is_name_surrogate(path);
    if (!surrogate) return base::Unexpected(surrogate.error());
    if (*surrogate) return EntryKind::kLink;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory : EntryKind::kOther;
}

std::error_code remove_entry(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return is_missing(code) ? std::error_code()
                            : std::error_code(static_cast<int>(code), std::system_category());
  }
  // A junction or a link to a folder is a directory entry: RemoveDirectoryW removes the link and
  // leaves its target alone.
  const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str())
                                                                    : DeleteFileW(path.c_str());
  if (!removed && !is_missing(GetLastError())) return last_error_code();
  return {};
}

struct VerifiedFolder::Handle {
  Handle(win32::UniqueHandle kept, std::filesystem::path real) noexcept
      : handle(std::move(kept)), real_path(std::move(real)) {}
  win32::UniqueHandle handle;
  std::filesystem::path real_path;  // the final path, "\\?\C:\..."
};

namespace {

std::error_code code_of(DWORD code) {
  if (is_missing(code)) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {static_cast<int>(code), std::system_category()};
}

base::Result<std::filesystem::path, std::error_code> final_path_of(HANDLE handle) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetFinalPathNameByHandleW(handle, buffer.data(),
                                                 static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return base::Unexpected(last_error_code());
    if (size < buffer.size()) {
      buffer.resize(size);
      return std::filesystem::path(buffer);
    }
    buffer.resize(size + 1);
  }
}

bool same_text(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the entry opened as `handle` is the entry `name` of the folder whose final path is
// `folder`: a folder swapped for a junction after it was checked gives another final path.
bool is_entry_of(HANDLE handle, const std::filesystem::path& folder,
                 const std::filesystem::path& name) {
  auto final_path = final_path_of(handle);
  if (!final_path) return false;
  return same_text(final_path->wstring(), (folder / name).wstring());
}

// Deletes the entry opened as `handle` (with DELETE access) through that handle.
bool delete_by_handle(HANDLE handle) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

// Undoes the creation of a file that ended up beyond a swapped folder: it is opened again by the
// final path it got, and deleted through that handle only when it is still the same file.
void delete_created_file(HANDLE created) {
  BY_HANDLE_FILE_INFORMATION ours{};
  auto where = final_path_of(created);
  if (!where || !GetFileInformationByHandle(created, &ours)) return;
  win32::UniqueHandle again(CreateFileW(where->c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
  BY_HANDLE_FILE_INFORMATION theirs{};
  if (!again || !GetFileInformationByHandle(again.get(), &theirs)) return;
  if (ours.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
      ours.nFileIndexHigh == theirs.nFileIndexHigh && ours.nFileIndexLow == theirs.nFileIndexLow) {
    (void)delete_by_handle(again.get());
  }
}

// Whether `disposition` may make a new file.
bool may_create(DWORD disposition) {
  return disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
}

// The entry `name` of a checked folder, opened by `request` as open_plain_file does, and kept
// only when its final path shows it in that folder. One created beyond a swapped folder is
// deleted again.
base::Result<win32::UniqueHandle, std::error_code> open_plain_in(
    const VerifiedFolder& folder, const std::filesystem::path& name, const CreateRequest& request) {
  bool created = false;
  auto file = open_plain_file(folder.real_path() / name, request, &created);
  if (!file) return file;
  if (!is_entry_of(file->get(), folder.real_path(), name)) {
    if (created) delete_created_file(file->get());
    return base::Unexpected(make_error_code(DataFileError::kLink));
  }
  return file;
}

// An entry itself (a link is not followed), for a rename, a deletion or a look.
base::Result<win32::UniqueHandle, std::error_code> open_entry_in(const VerifiedFolder& folder,
                                                                 const std::filesystem::path& name,
                                                                 DWORD access) {
  win32::UniqueHandle entry(
      CreateFileW((folder.real_path() / name).c_str(), access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!entry) return base::Unexpected(code_of(GetLastError()));
  if (!is_entry_of(entry.get(), folder.real_path(), name)) {
    return base::Unexpected(make_error_code(DataFileError::kLink));
  }
  return entry;
}

// Renames the entry opened as `entry` (with DELETE access) to `to` in the folder `folder`: the
// new name is given relative to the folder's kept handle, never as a path to resolve again.
// The NT rename call: SetFileInformationByHandle turns a relative new name into a path of the
// current folder on some systems (Wine), where the name must stay relative to `RootDirectory`.
struct RenameInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;
  WCHAR file_name[1];
};
struct StatusBlock {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};
using SetInformationFile = LONG(WINAPI*)(HANDLE, StatusBlock*, PVOID, ULONG, int);
using StatusToError = ULONG(WINAPI*)(LONG);
constexpr int kFileRenameInformation = 10;

DWORD rename_code(HANDLE entry, HANDLE folder, const std::filesystem::path& to, bool replace) {
  static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  static const auto set_information = reinterpret_cast<SetInformationFile>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtSetInformationFile")));
  static const auto to_error = reinterpret_cast<StatusToError>(
      reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
  if (set_information == nullptr || to_error == nullptr) return ERROR_PROC_NOT_FOUND;
  const std::wstring name = to.wstring();
  std::vector<std::byte> buffer(sizeof(RenameInformation) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<RenameInformation*>(buffer.data());
  info->replace_if_exists = replace ? TRUE : FALSE;
  info->root_directory = folder;
  info->file_name_length = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(info->file_name, name.data(), name.size() * sizeof(wchar_t));
  StatusBlock status{};
  const LONG result = set_information(entry, &status, info, static_cast<ULONG>(buffer.size()),
                                      kFileRenameInformation);
  return result >= 0 ? ERROR_SUCCESS : to_error(result);
}

std::error_code rename_by_handle(HANDLE entry, HANDLE folder, const std::filesystem::path& to,
                                 bool replace) {
  const DWORD code = rename_code(entry, folder, to, replace);
  return code == ERROR_SUCCESS ? std::error_code() : code_of(code);
}

base::Result<win32::UniqueHandle, std::error_code> open_folder_handle(
    const std::filesystem::path& path, bool follow_link = false) {
  win32::UniqueHandle folder(CreateFileW(
      path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | (follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
  if (!folder) return base::Unexpected(code_of(GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(folder.get(), FileAttributeTagInfo, &info, sizeof(info))) {
    return base::Unexpected(last_error_code());
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(info.ReparseTag)) {
    return base::Unexpected(make_error_code(DataFileError::kLink));
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return base::Unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  return folder;
}

}  // namespace

VerifiedFolder::VerifiedFolder(std::shared_ptr<const Handle> handle, std::filesystem::path path)
    : handle_(std::move(handle)), path_(std::move(path)) {}

base::Result<VerifiedFolder, std::error_code> VerifiedFolder::open(
    const std::filesystem::path& folder, bool follow_link) {
  auto handle = open_folder_handle(folder, follow_link);
  if (!handle) return base::Unexpected(handle.error());
  auto real = final_path_of(handle->get());
  if (!real) return base::Unexpected(real.error());
  return VerifiedFolder(std::make_shared<const Handle>(std::move(*handle), std::move(*real)),
                        folder);
}

base::Result<VerifiedFolder, std::error_code> VerifiedFolder::child(
    const std::filesystem::path& name, bool create) const {
  const std::filesystem::path expected = real_path() / name;
  bool created = false;
  if (create) {
    // Made only while this folder still is where it was checked: a folder made beyond a
    // swapped one is removed again below.
    if (CreateDirectoryW(expected.c_str(), nullptr)) {
      created = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return base::Unexpected(code_of(GetLastError()));
    }
  }
  auto handle = open_folder_handle(expected);
  if (!handle) return base::Unexpected(handle.error());
  auto real = final_path_of(handle->get());
  if (!real) return base::Unexpected(real.error());
  if (!same_text(real->wstring(), expected.wstring())) {
    if (created) {
      handle->reset();
      (void)RemoveDirectoryW(real->c_str());
    }
    return base::Unexpected(make_error_code(DataFileError::kLink));
  }
  return VerifiedFolder(std::make_shared<const Handle>(std::move(*handle), std::move(*real)),
                        path_ / name);
}

const std::filesystem::path& VerifiedFolder::path() const { return path_; }

std::intptr_t VerifiedFolder::native_handle() const {
  return reinterpret_cast<std::intptr_t>(handle_->handle.get());
}

const std::filesystem::path& VerifiedFolder::real_path() const { return handle_->real_path; }

base::Result<SharedReadFile, std::error_code> VerifiedFolder::read(
    const std::filesystem::path& name) const {
  auto file = open_plain_in(*this, name, shared_read_request());
  if (!file) return base::Unexpected(file.error());
  return SharedReadFile(reinterpret_cast<std::intptr_t>(file->release()));
}

base::Result<AppendFile, std::error_code> VerifiedFolder::append(
    const std::filesystem::path& name) const {
  auto file = open_plain_in(*this, name, append_request());
  if (!file) return base::Unexpected(file.error());
  return AppendFile(reinterpret_cast<std::intptr_t>(file->release()));
}

base::Result<FileLock, std::error_code> VerifiedFolder::lock(
    const std::filesystem::path& name) const {
  auto file = open_plain_in(*this, name, lock_file_request());
  if (!file) return base::Unexpected(file.error());
  OVERLAPPED at{};  // the first byte
  if (!LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    return base::Unexpected(last_error_code());
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file->release()));
}

base::Result<std::optional<FileLock>, std::error_code> VerifiedFolder::try_lock(
    const std::filesystem::path& name) const {
  auto file = open_plain_in(*this, name, lock_file_request());
  if (!file) return base::Unexpected(file.error());
  OVERLAPPED at{};  // the first byte
  if (!LockFileEx(file->get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    if (GetLastError() == ERROR_LOCK_VIOLATION) return std::optional<FileLock>();
    return base::Unexpected(last_error_code());
  }
  return std::optional<FileLock>(FileLock(reinterpret_cast<std::intptr_t>(file->release())));
}

std::error_code VerifiedFolder::replace(const std::filesystem::path& target,
                                        const std::filesystem::path& temp,
                                        std::string_view bytes) const {
  CreateRequest request = temporary_file_request();
  request.access |= DELETE;  // renamed through its handle
  win32::UniqueHandle file(CreateFileW((real_path() / temp).c_str(), request.access, request.share,
                                       nullptr, request.disposition, request.flags, nullptr));
  if (!file) return code_of(GetLastError());
  if (!is_entry_of(file.get(), real_path(), temp)) {
    (void)delete_by_handle(file.get());
    return make_error_code(DataFileError::kLink);
  }
  auto error = write_all(file.get(), bytes);
  if (!error && !FlushFileBuffers(file.get())) error = last_error_code();
  // Windows refuses to replace a file that someone holds open (our own reader for a moment, a
  // virus scanner for a little longer). They let go soon: try again for about a second.
  constexpr int kAttempts = 40;
  for (int attempt = 1; !error; ++attempt) {
    const DWORD code = rename_code(file.get(), handle_->handle.get(), target, true);
    if (code == ERROR_SUCCESS) return {};
    auto there = kind(target);
    const bool folder = there && *there == EntryKind::kDirectory;
    const bool held = !folder && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION);
    if (!held || attempt == kAttempts) {
      error = code_of(code);
      break;
    }
    Sleep(25);
  }
  (void)delete_by_handle(file.get());
  return error;
}

base::Result<EntryKind, std::error_code> VerifiedFolder::kind(
    const std::filesystem::path& name) const {
  auto entry = open_entry_in(*this, name, 0);
  if (!entry) {
    if (entry.error() == std::errc::no_such_file_or_directory) return EntryKind::kMissing;
    return base::Unexpected(entry.error());
  }
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(entry->get(), FileAttributeTagInfo, &info, sizeof(info))) {
    return base::Unexpected(last_error_code());
  }
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(info.ReparseTag)) {
    return EntryKind::kLink;
  }
  return (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::kDirectory
                                                                : EntryKind::kOther;
}

std::error_code VerifiedFolder::rename(const std::filesystem::path& from,
                                       const std::filesystem::path& to, bool replace) const {
  auto entry = open_entry_in(*this, from, DELETE);
  if (!entry) return entry.error();
  return rename_by_handle(entry->get(), handle_->handle.get(), to, replace);
}

std::error_code VerifiedFolder::remove(const std::filesystem::path& name) const {
  auto entry = open_entry_in(*this, name, DELETE);
  if (!entry) {
    return entry.error() == std::errc::no_such_file_or_directory ? std::error_code()
                                                                  : entry.error();
  }
  if (!delete_by_handle(entry->get())) return last_error_code();
  return {};
}

base::Result<std::vector<std::filesystem::path>, std::error_code> VerifiedFolder::list() const {
  // Only names: each step on one of them checks where it lands.
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW((real_path() / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return base::Unexpected(code_of(GetLastError()));
  std::vector<std::filesystem::path> names;
  do {
    const std::wstring_view name = data.cFileName;
    if (name != L"." && name != L"..") names.emplace_back(name);
  } while (FindNextFileW(find, &data));
  const DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return base::Unexpected(code_of(code));
  return names;
}

base::Result<std::uint64_t, std::error_code> VerifiedFolder::file_size(
    const std::filesystem::path& name) const {
  auto entry = open_entry_in(*this, name, 0);
  if (!entry) return base::Unexpected(entry.error());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(entry->get(), &size)) return base::Unexpected(last_error_code());
  return static_cast<std::uint64_t>(size.QuadPart);
}

namespace {

// Per thread, as SQLite opens on the thread that asked; a path has a destructor, so not a plain
// thread_local (MinGW runs such destructors on freed memory at thread exit).
base::ThreadLocal<std::optional<RefusedOpen>> refused_sqlite_open;

// SQLite's "CreateFileW" with FILE_FLAG_OPEN_REPARSE_POINT added, so a link at the file is opened
// itself and refused, as is a plain file of more than one name. The file is opened in its
// verified folder's real path and kept only when its final path shows it there, so a folder
// swapped for a junction after it was checked is not followed. ERROR_CANT_ACCESS_FILE is a
// failure SQLite does not wait out (it retries a denied access for a while).
HANDLE WINAPI create_file_for_sqlite(LPCWSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                     DWORD flags, HANDLE template_file) {
  const std::filesystem::path given(name);
  auto folder = verified_folder(given.parent_path(), false);
  if (!folder) {
    if (folder.error() == DataFileError::kLink) {
      refused_sqlite_open.get() = RefusedOpen{given.parent_path(), folder.error()};
      SetLastError(ERROR_CANT_ACCESS_FILE);
    } else {
      SetLastError(ERROR_PATH_NOT_FOUND);
    }
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file =
      CreateFileW((folder->real_path() / given.filename()).c_str(), access, share, security,
                  disposition, flags | FILE_FLAG_OPEN_REPARSE_POINT, template_file);
  if (file == INVALID_HANDLE_VALUE) return file;
  const DWORD created = GetLastError();  // ERROR_ALREADY_EXISTS tells an opened file apart
  std::optional<DataFileError> refusal;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof(info)) &&
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(info.ReparseTag)) {
    refusal = DataFileError::kLink;
  } else if (!is_entry_of(file, folder->real_path(), given.filename())) {
    refusal = DataFileError::kLink;
    if (may_create(disposition) && created != ERROR_ALREADY_EXISTS) delete_created_file(file);
  } else if (auto links = link_count(file); links && *links > 1) {
    refusal = DataFileError::kHardLink;
  }
  if (!refusal) {
    SetLastError(created);
    return file;
  }
  CloseHandle(file);
  refused_sqlite_open.get() = RefusedOpen{given, make_error_code(*refusal)};
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

namespace {

// SQLite's "DeleteFileW": the entry in the file's verified folder, deleted through its own handle
// only when its final path shows it there.
BOOL WINAPI delete_file_for_sqlite(LPCWSTR name) {
  const std::filesystem::path given(name);
  auto folder = verified_folder(given.parent_path(), false);
  if (!folder) {
    SetLastError(folder.error() == DataFileError::kLink ? ERROR_CANT_ACCESS_FILE
                                                         : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  auto entry = open_entry_in(*folder, given.filename(), DELETE);
  if (!entry) {
    SetLastError(entry.error() == std::errc::no_such_file_or_directory ? ERROR_FILE_NOT_FOUND
                                                                        : ERROR_CANT_ACCESS_FILE);
    return FALSE;
  }
  return delete_by_handle(entry->get());
}

}  // namespace

std::vector<SqliteSystemCall> sqlite_system_calls() {
  return {{"CreateFileW", reinterpret_cast<void (*)()>(&create_file_for_sqlite)},
          {"DeleteFileW", reinterpret_cast<void (*)()>(&delete_file_for_sqlite)}};
}

std::optional<RefusedOpen> take_refused_sqlite_open() {
  return std::exchange(refused_sqlite_open.get(), std::nullopt);
}

}  // namespace pelmor::windows
