#include <windows.h>
// After windows.h.
#include <winevt.h>

#include <vector>

#include "core/windows/event_log_channels.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// An event-log handle closed with EvtClose on every path.
class EvtHandle {
 public:
  explicit EvtHandle(EVT_HANDLE handle) : handle_(handle) {}
  ~EvtHandle() {
    if (handle_ != nullptr) EvtClose(handle_);
  }
  EvtHandle(const EvtHandle&) = delete;
  EvtHandle& operator=(const EvtHandle&) = delete;
  EVT_HANDLE get() const { return handle_; }

 private:
  EVT_HANDLE handle_;
};

// The last error of a call that failed; E_FAIL when it failed without setting one, as a stub
// may, so a failure never reads as success. Each call clears the last error first, so a code left
// by an earlier call is never taken for its own.
WindowsError evt_failure() {
  const DWORD status = GetLastError();
  if (status == ERROR_SUCCESS) return layer_error(kEFail, "The event log call failed without an error code");
  return windows_error(status);
}

class Win32EventChannelConfig final : public EventChannelConfig {
 public:
  explicit Win32EventChannelConfig(EVT_HANDLE handle) : handle_(handle) {}

  base::Result<ChannelEnabledProperty, WindowsError> enabled() override {
    EVT_VARIANT variant{};
    DWORD used = 0;
    SetLastError(ERROR_SUCCESS);
    if (!EvtGetChannelConfigProperty(handle_.get(), EvtChannelConfigEnabled, 0, sizeof variant,
                                     &variant, &used)) {
      return Unexpected(evt_failure());
    }
    const std::uint32_t type = variant.Type;
    return ChannelEnabledProperty{type, type == kEvtVarTypeBoolean && variant.BooleanVal != 0};
  }

  base::Result<void, WindowsError> set_enabled(bool enabled) override {
    EVT_VARIANT variant{};
    variant.Type = EvtVarTypeBoolean;
    variant.Count = 0;
    variant.BooleanVal = enabled ? TRUE : FALSE;
    SetLastError(ERROR_SUCCESS);
    if (!EvtSetChannelConfigProperty(handle_.get(), EvtChannelConfigEnabled, 0, &variant)) {
      return Unexpected(evt_failure());
    }
    return {};
  }

  base::Result<void, WindowsError> save() override {
    SetLastError(ERROR_SUCCESS);
    if (!EvtSaveChannelConfig(handle_.get(), 0)) return Unexpected(evt_failure());
    return {};
  }

 private:
  EvtHandle handle_;
};

class Win32EventLogChannels final : public EventLogChannels {
 public:
  base::Result<std::vector<std::string>, WindowsError> list() override {
    SetLastError(ERROR_SUCCESS);
    EvtHandle channels(EvtOpenChannelEnum(nullptr, 0));
    if (channels.get() == nullptr) return Unexpected(evt_failure());
    std::vector<std::string> paths;
    for (;;) {
      DWORD used = 0;
      SetLastError(ERROR_SUCCESS);
      if (EvtNextChannelPath(channels.get(), 0, nullptr, &used)) {
        // Nothing to size: an empty answer ends the walk, any other is passed over.
        if (used == 0) break;
        continue;
      }
      const DWORD status = GetLastError();
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status != ERROR_INSUFFICIENT_BUFFER) return Unexpected(evt_failure());
      std::vector<wchar_t> buffer(static_cast<std::size_t>(used) + 1, L'\0');
      DWORD filled = 0;
      SetLastError(ERROR_SUCCESS);
      if (!EvtNextChannelPath(channels.get(), used, buffer.data(), &filled)) {
        return Unexpected(evt_failure());
      }
      paths.push_back(from_wide_buffer(buffer.data(), buffer.size()));
    }
    return paths;
  }

  base::Result<std::unique_ptr<EventChannelConfig>, WindowsError> open(
      std::string_view channel_path) override {
    auto path = to_wide(channel_path);
    if (!path) return Unexpected(path.error());
    SetLastError(ERROR_SUCCESS);
    EVT_HANDLE handle = EvtOpenChannelConfig(nullptr, path->c_str(), 0);
    if (handle == nullptr) {
      const DWORD status = GetLastError();
      if (status == kErrorEvtInvalidChannelPath || status == kErrorEvtChannelNotFound ||
          status == kErrorEvtInvalidPublisherName) {
        return std::unique_ptr<EventChannelConfig>();
      }
      return Unexpected(evt_failure());
    }
    return std::unique_ptr<EventChannelConfig>(std::make_unique<Win32EventChannelConfig>(handle));
  }
};

}  // namespace

std::unique_ptr<EventLogChannels> make_event_log_channels() {
  return std::make_unique<Win32EventLogChannels>();
}

}  // namespace pelmor::windows::win32
