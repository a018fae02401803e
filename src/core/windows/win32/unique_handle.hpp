#pragma once

// Ownership of one kernel handle or registry key for the layer's Win32 code.
#include <windows.h>

#include <utility>

namespace pelmor::windows::win32 {

// A kernel handle closed with CloseHandle when it goes: a file, pipe, process, thread, token or
// snapshot. Windows answers "no handle" with null from some calls and INVALID_HANDLE_VALUE from
// others (CreateFileW, CreateToolhelp32Snapshot); both are held as null, so one test of the
// object covers every call.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE value) noexcept
      : value_(value == INVALID_HANDLE_VALUE ? nullptr : value) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset();
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }

  HANDLE get() const { return value_; }
  // Gives the handle up to a new owner.
  HANDLE release() noexcept { return std::exchange(value_, nullptr); }
  explicit operator bool() const { return value_ != nullptr; }

  // For a call that writes a handle into its out-parameter; whatever was held is closed first.
  HANDLE* out() {
    reset();
    return &value_;
  }

  void reset() noexcept {
    if (value_ != nullptr) CloseHandle(value_);
    value_ = nullptr;
  }

  // Closes the handle now and says whether that worked (GetLastError has why not): closing a
  // written file is where some write errors first show.
  bool close() noexcept {
    const HANDLE value = std::exchange(value_, nullptr);
    return value == nullptr || CloseHandle(value) != 0;
  }

 private:
  HANDLE value_ = nullptr;
};

// An open registry key, closed with RegCloseKey when it goes.
class UniqueHKey {
 public:
  UniqueHKey() = default;
  explicit UniqueHKey(HKEY key) noexcept : key_(key) {}
  ~UniqueHKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  UniqueHKey(const UniqueHKey&) = delete;
  UniqueHKey& operator=(const UniqueHKey&) = delete;

  HKEY get() const { return key_; }
  // For a call that writes the key it opened into its out-parameter; whatever was held is
  // closed first.
  HKEY* out() {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = nullptr;
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace pelmor::windows::win32
