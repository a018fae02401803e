#include <windows.h>

#include <utility>

#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

DWORD local_pipe_wait_ms(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) return 0;
  if (timeout.count() >= static_cast<long long>(INFINITE)) return INFINITE - 1;
  return static_cast<DWORD>(timeout.count());
}

class Win32LocalPipe final : public LocalPipe {
 public:
  Win32LocalPipe(UniqueHandle pipe, UniqueHandle event)
      : pipe_(std::move(pipe)), event_(std::move(event)) {}

  base::Result<void, WindowsError> write(std::string_view bytes,
                                         std::chrono::milliseconds timeout) override {
    while (!bytes.empty()) {
      const DWORD chunk = bytes.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(bytes.size());
      auto written = transfer(false, const_cast<char*>(bytes.data()), chunk, timeout);
      if (!written) return Unexpected(std::move(written.error()));
      if (*written == 0) return Unexpected(windows_error(WAIT_TIMEOUT));
      bytes.remove_prefix(*written);
    }
    return {};
  }

  base::Result<std::string, WindowsError> read(std::size_t max_bytes,
                                               std::chrono::milliseconds timeout) override {
    std::string buffer(max_bytes > 0x10000 ? 0x10000 : max_bytes, '\0');
    if (buffer.empty()) return std::string();
    auto got = transfer(true, buffer.data(), static_cast<DWORD>(buffer.size()), timeout);
    if (!got) return Unexpected(std::move(got.error()));
    buffer.resize(*got);
    return buffer;
  }

 private:
  // One overlapped ReadFile or WriteFile, waited for at most `timeout`; a transfer still pending
  // then is cancelled and counts what it moved before the cancel took (usually 0).
  base::Result<DWORD, WindowsError> transfer(bool reading, char* data, DWORD size,
                                             std::chrono::milliseconds timeout) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    ResetEvent(event_.get());
    DWORD moved = 0;
    const BOOL done = reading ? ReadFile(pipe_.get(), data, size, nullptr, &overlapped)
                              : WriteFile(pipe_.get(), data, size, nullptr, &overlapped);
    if (!done) {
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA) {
        // A message longer than the buffer: what fitted is read, the rest comes next.
      } else if (error != ERROR_IO_PENDING) {
        return Unexpected(windows_error(error));
      } else if (WaitForSingleObject(event_.get(), local_pipe_wait_ms(timeout)) != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &overlapped);
      }
    }
    if (!GetOverlappedResult(pipe_.get(), &overlapped, &moved, TRUE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return moved;
      if (error != ERROR_MORE_DATA) return Unexpected(windows_error(error));
    }
    return moved;
  }

  UniqueHandle pipe_;
  UniqueHandle event_;
};

class Win32LocalPipes final : public LocalPipes {
 public:
  base::Result<std::unique_ptr<LocalPipe>, WindowsError> open(std::string_view name) override {
    auto wide = to_wide("\\\\.\\pipe\\" + std::string(name));
    if (!wide) return Unexpected(std::move(wide.error()));
    UniqueHandle pipe(CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe) return Unexpected(last_error());
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return Unexpected(last_error());
    return std::unique_ptr<LocalPipe>(
        std::make_unique<Win32LocalPipe>(std::move(pipe), std::move(event)));
  }
};

}  // namespace

std::unique_ptr<LocalPipes> make_local_pipes() { return std::make_unique<Win32LocalPipes>(); }

}  // namespace pelmor::windows::win32
