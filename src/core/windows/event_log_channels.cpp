#include "core/windows/event_log_channels.hpp"

namespace pelmor::windows {

base::Result<std::optional<bool>, WindowsError> event_channel_enabled(EventLogChannels& channels,
                                                                      std::string_view path) {
  auto config = channels.open(path);
  if (!config) return base::Unexpected(std::move(config.error()));
  if (!*config) return std::optional<bool>();
  auto property = (*config)->enabled();
  if (!property) return base::Unexpected(std::move(property.error()));
  if (property->type != kEvtVarTypeBoolean) {
    return base::Unexpected(layer_error(kEFail, "Event log enabled state was not a boolean value"));
  }
  return std::optional<bool>(property->value);
}

base::Result<bool, WindowsError> set_event_channel_enabled(EventLogChannels& channels,
                                                           std::string_view path, bool enabled) {
  auto config = channels.open(path);
  if (!config) return base::Unexpected(std::move(config.error()));
  if (!*config) return false;
  if (auto set = (*config)->set_enabled(enabled); !set) return base::Unexpected(set.error());
  if (auto saved = (*config)->save(); !saved) return base::Unexpected(saved.error());
  return true;
}

}  // namespace pelmor::windows
