#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/windows/event_log_channels.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated event-log channels: paths (compared without case) in the system's order, each
// with its enabled state. A channel may hold its enabled property as another variant type
// (`value_type`), or take writes and saves without changing (`ignores_writes`), as a channel
// under a policy does. A set is kept in the open configuration until it is saved.
//
// Fault calls: event_log_channels.list (no subject), event_log_channels.open,
// event_log_channels.get, event_log_channels.set, event_log_channels.save (subject: the channel
// path). A fault on open with 15000, 15007 or 15036 reads as no such channel, as on Windows.
class SimEventLogChannels final : public EventLogChannels {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "event_log_channels.get", "event_log_channels.list", "event_log_channels.open",
      "event_log_channels.save", "event_log_channels.set"};

  struct Channel {
    std::string path;
    bool enabled = false;
    std::uint32_t value_type = kEvtVarTypeBoolean;
    bool ignores_writes = false;
    friend bool operator==(const Channel&, const Channel&) = default;
  };

  explicit SimEventLogChannels(std::shared_ptr<Faults> faults);

  base::Result<std::vector<std::string>, WindowsError> list() override;
  base::Result<std::unique_ptr<EventChannelConfig>, WindowsError> open(
      std::string_view channel_path) override;

  // Adds the channel at the end, or replaces the one of that path in its place.
  void put(Channel channel);
  void remove(std::string_view path);
  std::optional<Channel> channel(std::string_view path) const;
  std::vector<Channel> channels() const;
  // The path of every save, in order, as the caller wrote it.
  std::vector<std::string> saves() const;

  struct State;

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<State> state_;
};

}  // namespace pelmor::windows::sim
