#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The codes with which opening a channel's configuration says that there is no such channel:
// ERROR_EVT_INVALID_CHANNEL_PATH, ERROR_EVT_CHANNEL_NOT_FOUND and
// ERROR_EVT_INVALID_PUBLISHER_NAME.
inline constexpr std::uint32_t kErrorEvtInvalidChannelPath = 15000;
inline constexpr std::uint32_t kErrorEvtChannelNotFound = 15007;
inline constexpr std::uint32_t kErrorEvtInvalidPublisherName = 15036;

// EvtVarTypeBoolean: the type the enabled property of a channel has.
inline constexpr std::uint32_t kEvtVarTypeBoolean = 13;

// The enabled property of a channel as EvtGetChannelConfigProperty answered it: the variant's
// type and, for a boolean, whether it is set (false for any other type).
struct ChannelEnabledProperty {
  std::uint32_t type = kEvtVarTypeBoolean;
  bool value = false;
  friend bool operator==(const ChannelEnabledProperty&, const ChannelEnabledProperty&) = default;
};

// One channel's open configuration (EvtOpenChannelConfig); closed with EvtClose when dropped.
class EventChannelConfig {
 public:
  virtual ~EventChannelConfig() = default;
  // EvtGetChannelConfigProperty of EvtChannelConfigEnabled.
  virtual base::Result<ChannelEnabledProperty, WindowsError> enabled() = 0;
  // EvtSetChannelConfigProperty of EvtChannelConfigEnabled with a boolean variant; kept only in
  // this configuration until save().
  virtual base::Result<void, WindowsError> set_enabled(bool enabled) = 0;
  // EvtSaveChannelConfig.
  virtual base::Result<void, WindowsError> save() = 0;
};

// The event-log channels of the local machine and their configuration.
class EventLogChannels {
 public:
  virtual ~EventLogChannels() = default;
  // The path of every channel, in the system's order (EvtOpenChannelEnum, EvtNextChannelPath
  // sized by a first call, until ERROR_NO_MORE_ITEMS).
  virtual base::Result<std::vector<std::string>, WindowsError> list() = 0;
  // The channel's configuration; nullptr when there is no such channel (the three codes above).
  virtual base::Result<std::unique_ptr<EventChannelConfig>, WindowsError> open(
      std::string_view channel_path) = 0;
};

// Whether the channel is enabled; nullopt when there is no such channel. An enabled property
// that is not a boolean is E_FAIL "Event log enabled state was not a boolean value".
base::Result<std::optional<bool>, WindowsError> event_channel_enabled(EventLogChannels& channels,
                                                                      std::string_view path);
// Sets the channel's enabled property and saves it: true when done, false (changing nothing) when
// there is no such channel.
base::Result<bool, WindowsError> set_event_channel_enabled(EventLogChannels& channels,
                                                           std::string_view path, bool enabled);

}  // namespace pelmor::windows
