/*
 * Keeps the channels in a State shared between the channel list and the configurations opened from
 * it, so an open configuration works on even after the SimEventLogChannels object is gone. A
 * configuration holds a path, not a pointer, and finds the channel again under the lock on each
 * read and save. A change goes from set_enabled into the configuration's pending value, and save()
 * copies it into the channel, where others can see it.
 */
#include "core/windows/sim/sim_event_log_channels.hpp"

#include <algorithm>

#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {

// One mutex guards both the channels and the log of saves.
struct SimEventLogChannels::State {
  mutable std::mutex mutex;
  std::vector<Channel> channels;
  std::vector<std::string> saves;

  // Call with the mutex held. The pointer goes into the vector, so it must not be used after the
  // lock is released or the channels are added to or removed from.
  Channel* find_locked(std::string_view path) {
    auto it = std::ranges::find_if(channels,
                                   [&](const Channel& c) { return names_equal(c.path, path); });
    return it == channels.end() ? nullptr : &*it;
  }
};

namespace {

// Picks out the fault codes that open() turns into "no such channel" instead of an error.
bool sim_channel_missing_code(const WindowsError& error) {
  const std::uint32_t code = error.win32_code();
  return code == kErrorEvtInvalidChannelPath || code == kErrorEvtChannelNotFound ||
         code == kErrorEvtInvalidPublisherName;
}

class SimEventChannelConfig final : public EventChannelConfig {
 public:
  SimEventChannelConfig(std::shared_ptr<Faults> faults,
                        std::shared_ptr<SimEventLogChannels::State> state, std::string path)
      : faults_(std::move(faults)), state_(std::move(state)), path_(std::move(path)) {}

  base::Result<ChannelEnabledProperty, WindowsError> enabled() override {
    if (auto fault = faults_->take("event_log_channels.get", path_)) {
      return base::Unexpected(*fault);
    }
    std::lock_guard lock(state_->mutex);
    const SimEventLogChannels::Channel* channel = state_->find_locked(path_);
    if (channel == nullptr) return base::Unexpected(sim_error(kErrorEvtChannelNotFound));
    // A value set but not yet saved shows through this configuration only; another one open on the
    // same channel still reads the stored state. A channel that ignores writes shows its stored
    // state here as well.
    bool value = pending_.value_or(channel->enabled);
    if (channel->ignores_writes) value = channel->enabled;
    // For a type other than Boolean the value is false whatever the channel holds, so the type has
    // to be checked before the value is believed.
    return ChannelEnabledProperty{channel->value_type,
                                  channel->value_type == kEvtVarTypeBoolean && value};
  }

  base::Result<void, WindowsError> set_enabled(bool enabled) override {
    if (auto fault = faults_->take("event_log_channels.set", path_)) {
      return base::Unexpected(*fault);
    }
    // The channel is not looked up here: if it was removed after open, the set succeeds and the
    // save reports it.
    pending_ = enabled;
    return {};
  }

  base::Result<void, WindowsError> save() override {
    if (auto fault = faults_->take("event_log_channels.save", path_)) {
      return base::Unexpected(*fault);
    }
    std::lock_guard lock(state_->mutex);
    SimEventLogChannels::Channel* channel = state_->find_locked(path_);
    if (channel == nullptr) return base::Unexpected(sim_error(kErrorEvtChannelNotFound));
    // Logged once the channel is found, even if it then ignores the write. Saves that fail, by a
    // fault or a missing channel, are not logged.
    state_->saves.push_back(path_);
    // Without a set beforehand the save succeeds and changes nothing. The pending value is kept,
    // so a second save writes it again.
    if (pending_ && !channel->ignores_writes) channel->enabled = *pending_;
    return {};
  }

 private:
  std::shared_ptr<Faults> faults_;
  std::shared_ptr<SimEventLogChannels::State> state_;
  std::string path_;
  std::optional<bool> pending_;
};

}  // namespace

SimEventLogChannels::SimEventLogChannels(std::shared_ptr<Faults> faults)
    : faults_(std::move(faults)), state_(std::make_shared<State>()) {}

base::Result<std::vector<std::string>, WindowsError> SimEventLogChannels::list() {
  if (auto fault = faults_->take("event_log_channels.list", "")) return base::Unexpected(*fault);
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> paths;
  for (const Channel& channel : state_->channels) paths.push_back(channel.path);
  return paths;
}

// A missing channel is a success holding a null pointer, so callers must test the pointer as well
// as the result.
base::Result<std::unique_ptr<EventChannelConfig>, WindowsError> SimEventLogChannels::open(
    std::string_view channel_path) {
  if (auto fault = faults_->take("event_log_channels.open", channel_path)) {
    if (sim_channel_missing_code(*fault)) return std::unique_ptr<EventChannelConfig>();
    return base::Unexpected(*fault);
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->find_locked(channel_path) == nullptr) return std::unique_ptr<EventChannelConfig>();
  }
  return std::unique_ptr<EventChannelConfig>(
      std::make_unique<SimEventChannelConfig>(faults_, state_, std::string(channel_path)));
}

// Configurations already open on the path see the replacement at their next read or save, since
// they look the channel up each time.
void SimEventLogChannels::put(Channel channel) {
  std::lock_guard lock(state_->mutex);
  if (Channel* existing = state_->find_locked(channel.path)) {
    *existing = std::move(channel);
  } else {
    state_->channels.push_back(std::move(channel));
  }
}

void SimEventLogChannels::remove(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  // Removing an unknown path does nothing. A configuration still open on a removed channel gets
  // "channel not found" from enabled() and save().
  std::erase_if(state_->channels, [&](const Channel& c) { return names_equal(c.path, path); });
}

std::optional<SimEventLogChannels::Channel> SimEventLogChannels::channel(
    std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  const Channel* found = state_->find_locked(path);
  if (found == nullptr) return std::nullopt;
  // A copy, because the pointer is good only under the lock.
  return *found;
}

std::vector<SimEventLogChannels::Channel> SimEventLogChannels::channels() const {
  std::lock_guard lock(state_->mutex);
  return state_->channels;
}

std::vector<std::string> SimEventLogChannels::saves() const {
  std::lock_guard lock(state_->mutex);
  return state_->saves;
}

}  // namespace pelmor::windows::sim
