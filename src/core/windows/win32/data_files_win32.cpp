// The data-file steps on Windows. std::filesystem of MinGW's libstdc++ follows junctions and
// symbolic links when it asks what a path is, so its remove_all would empty the folder a
// junction points to; here a reparse point is looked at itself.
#include "core/windows/win32/data_files_win32.hpp"

#include <windows.h>

#include <string_view>
#include <utility>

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
base::Result<win32::UniqueHandle, std::error_code> open_plain_file(
    const std::filesystem::path& path, const CreateRequest& request) {
  win32::UniqueHandle file(CreateFileW(path.c_str(), request.access, request.share, nullptr,
                                       request.disposition, request.flags, nullptr));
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

namespace {

// Per thread, as SQLite opens on the thread that asked; a path has a destructor, so not a plain
// thread_local (MinGW runs such destructors on freed memory at thread exit).
base::ThreadLocal<std::optional<RefusedOpen>> refused_sqlite_open;

// SQLite's "CreateFileW" with FILE_FLAG_OPEN_REPARSE_POINT added, so a link at the file is opened
// itself, and then refused with a plain file of more than one name. ERROR_CANT_ACCESS_FILE is a
// failure SQLite does not wait out (it retries a denied access for a while).
HANDLE WINAPI create_file_for_sqlite(LPCWSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                     DWORD flags, HANDLE template_file) {
  const HANDLE file = CreateFileW(name, access, share, security, disposition,
                                  flags | FILE_FLAG_OPEN_REPARSE_POINT, template_file);
  if (file == INVALID_HANDLE_VALUE) return file;
  const DWORD created = GetLastError();  // ERROR_ALREADY_EXISTS tells an opened file apart
  std::optional<DataFileError> refusal;
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof(info)) &&
      (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      IsReparseTagNameSurrogate(info.ReparseTag)) {
    refusal = DataFileError::kLink;
  } else if (auto links = link_count(file); links && *links > 1) {
    refusal = DataFileError::kHardLink;
  }
  if (!refusal) {
    SetLastError(created);
    return file;
  }
  CloseHandle(file);
  refused_sqlite_open.get() = RefusedOpen{std::filesystem::path(name), make_error_code(*refusal)};
  SetLastError(ERROR_CANT_ACCESS_FILE);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

SqliteOpenCall sqlite_open_call() {
  return {"CreateFileW", reinterpret_cast<void (*)()>(&create_file_for_sqlite)};
}

std::optional<RefusedOpen> take_refused_sqlite_open() {
  return std::exchange(refused_sqlite_open.get(), std::nullopt);
}

}  // namespace pelmor::windows
