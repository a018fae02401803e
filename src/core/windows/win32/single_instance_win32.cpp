#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <string>

#include "core/base/try.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

constexpr DWORD kReadChunk = 4096;
constexpr DWORD kInputBuffer = 16384;

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HANDLE handle_;
};

// The access list "the current user, full access, nothing inherited", as a security descriptor
// that LocalFree releases.
base::Result<PSECURITY_DESCRIPTOR, WindowsError> current_user_only_descriptor() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return Unexpected(last_error());
  }
  Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return Unexpected(last_error());
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
    return Unexpected(last_error());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  LPWSTR sid_text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &sid_text)) return Unexpected(last_error());
  std::wstring sddl = L"D:P(A;;GA;;;";
  sddl += sid_text;
  sddl += L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return Unexpected(last_error());
  }
  return descriptor;
}

// Waits for an overlapped operation on `handle` for at most `timeout_ms` (INFINITE: no limit);
// false after a timeout, with the operation cancelled and finished.
bool finish_overlapped(HANDLE handle, OVERLAPPED& overlapped, DWORD timeout_ms, DWORD& transferred,
                       DWORD& error) {
  const DWORD waited = WaitForSingleObject(overlapped.hEvent, timeout_ms);
  if (waited == WAIT_TIMEOUT) {
    CancelIoEx(handle, &overlapped);
    GetOverlappedResult(handle, &overlapped, &transferred, TRUE);
    return false;
  }
  error = GetOverlappedResult(handle, &overlapped, &transferred, FALSE) ? 0 : GetLastError();
  return true;
}

class Win32Connection final : public ActivationConnection {
 public:
  Win32Connection(HANDLE pipe, HANDLE event) : pipe_(pipe), event_(event) {}
  ~Win32Connection() override { DisconnectNamedPipe(pipe_.get()); }

  ActivationRead read_all(std::size_t limit, std::chrono::milliseconds timeout) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    std::string bytes;
    char chunk[kReadChunk];
    for (;;) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return {ActivationRead::Kind::kTimedOut, {}, 0};
      OVERLAPPED overlapped{};
      overlapped.hEvent = event_.get();
      ResetEvent(event_.get());
      DWORD transferred = 0;
      DWORD error = 0;
      if (!ReadFile(pipe_.get(), chunk, kReadChunk, &transferred, &overlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING) {
          if (!finish_overlapped(pipe_.get(), overlapped, static_cast<DWORD>(deadline - now),
                                 transferred, error)) {
            return {ActivationRead::Kind::kTimedOut, {}, 0};
          }
        }
      }
      if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) break;
      if (error != 0) return {ActivationRead::Kind::kFailed, {}, error};
      if (transferred == 0) break;
      if (bytes.size() + transferred > limit) return {ActivationRead::Kind::kTooLarge, {}, 0};
      bytes.append(chunk, transferred);
    }
    if (bytes.empty()) return {ActivationRead::Kind::kNothing, {}, 0};
    return {ActivationRead::Kind::kData, std::move(bytes), 0};
  }

 private:
  Handle pipe_;
  Handle event_;
};

class Win32SingleInstance final : public SingleInstance {
 public:
  MutexAcquisition acquire_mutex(std::string_view name) override {
    auto wide = to_wide(name);
    if (!wide) return MutexAcquisition::kUnavailable;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, wide->c_str());
    if (mutex == nullptr) return MutexAcquisition::kUnavailable;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return MutexAcquisition::kAlreadyRunning;
    }
    // Held for the life of the process; Windows releases it at the end.
    return MutexAcquisition::kFirst;
  }

  std::uint32_t session_id() override {
    DWORD id = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &id)) return 0;
    return id;
  }

  std::string current_directory() override {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    const DWORD written = GetCurrentDirectoryW(size, buffer.data());
    if (written == 0 || written >= size) return {};
    buffer.resize(written);
    return from_wide(buffer);
  }

  base::Result<void, WindowsError> send_once(std::string_view pipe, std::string_view bytes,
                                             std::chrono::milliseconds wait) override {
    auto wide = PELMOR_TRY(to_wide(pipe));
    if (!WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(wait.count()))) {
      return Unexpected(last_error());
    }
    Handle file(CreateFileW(wide.c_str(), FILE_GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return Unexpected(last_error());
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return Unexpected(last_error());
    }
    if (written != bytes.size()) return Unexpected(windows_error(ERROR_WRITE_FAULT));
    return {};
  }

  base::Result<std::unique_ptr<ActivationConnection>, ListenError> listen(
      std::string_view pipe) override {
    auto wide = to_wide(pipe);
    if (!wide) return Unexpected(ListenError{true, wide.error()});
    auto descriptor = current_user_only_descriptor();
    if (!descriptor) return Unexpected(ListenError{true, descriptor.error()});
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), *descriptor, FALSE};
    // Only the first instance of the name: a pipe someone else made first is never served.
    HANDLE raw = CreateNamedPipeW(
        wide->c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kInputBuffer, 0, &attributes);
    const DWORD create_error = GetLastError();
    LocalFree(*descriptor);
    if (raw == INVALID_HANDLE_VALUE) {
      return Unexpected(ListenError{true, windows_error(create_error)});
    }
    Handle pipe_handle(raw);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return Unexpected(ListenError{false, last_error()});
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    if (!ConnectNamedPipe(pipe_handle.get(), &overlapped)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        DWORD transferred = 0;
        finish_overlapped(pipe_handle.get(), overlapped, INFINITE, transferred, error);
      }
      // A client that connected before the wait began counts as connected.
      if (error != 0 && error != ERROR_PIPE_CONNECTED) {
        return Unexpected(ListenError{false, windows_error(error)});
      }
    }
    return std::unique_ptr<ActivationConnection>(
        std::make_unique<Win32Connection>(pipe_handle.release(), event.release()));
  }
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance() {
  return std::make_unique<Win32SingleInstance>();
}

}  // namespace pelmor::windows::win32
