// The image section of the event-log channels, in the system's order:
//   "event_log_channels": {"Microsoft-Windows-SleepStudy/Diagnostic": {"enabled": true,
//                          "value_type": 13, "ignores_writes": false}}
// ("value_type", the variant type of the enabled property, is dumped when it is not the boolean
// 13; "ignores_writes" when true).
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/sim_event_log_channels.hpp"

namespace pelmor::windows::sim {
namespace {

// Each channel is put into the store as soon as it is read, so a refusal further on leaves the
// earlier ones in place.
ImageLoaded load_event_log_channels(const ImageJson& content, SimEventLogChannels& channels) {
  const std::string where = "\"event_log_channels\"";
  // The member names are free channel paths, so there is no fixed list to check them against.
  // Without this test items() would also run over an array, with its indexes as names.
  if (!content.is_object()) return image_refusal(where + ": must be an object");
  for (const auto& [path, entry] : content.items()) {
    const std::string channel_where = where + " channel `" + path + "`";
    if (path.empty()) return image_refusal(where + ": a channel path must not be empty");
    PELMOR_TRY_LOAD(only_members(entry, {"enabled", "value_type", "ignores_writes"},
                                 channel_where));
    SimEventLogChannels::Channel channel;
    channel.path = path;
    // Asked before reading; the two other members may be absent and then keep the defaults of
    // Channel.
    if (!entry.contains("enabled")) {
      return image_refusal(channel_where + ": member `enabled` is required");
    }
    PELMOR_TRY_LOAD(read_member(entry, "enabled", channel.enabled, channel_where));
    PELMOR_TRY_LOAD(read_member(entry, "value_type", channel.value_type, channel_where));
    PELMOR_TRY_LOAD(read_member(entry, "ignores_writes", channel.ignores_writes, channel_where));
    channels.put(std::move(channel));
  }
  return {};
}

void dump_event_log_channels(const SimEventLogChannels& channels, ImageJson& image) {
  const auto all = channels.channels();
  // With no channels the image gets no section.
  if (all.empty()) return;
  ImageJson section = ImageJson::object();
  for (const SimEventLogChannels::Channel& channel : all) {
    ImageJson entry = ImageJson::object();
    entry["enabled"] = channel.enabled;
    // Left out for the boolean type, so loading counts on the default of Channel being that type.
    if (channel.value_type != kEvtVarTypeBoolean) entry["value_type"] = channel.value_type;
    if (channel.ignores_writes) entry["ignores_writes"] = true;
    // The path is the member name, as the loader expects, and is not repeated inside the entry.
    section[channel.path] = std::move(entry);
  }
  image["event_log_channels"] = std::move(section);
}

}  // namespace

std::span<const ImageSection<SimEventLogChannels>> image_sections(
    std::type_identity<SimEventLogChannels>) {
  // Static, as the returned span points at it.
  static constexpr ImageSection<SimEventLogChannels> kSections[] = {
      {"event_log_channels", load_event_log_channels, dump_event_log_channels}};
  return kSections;
}

}  // namespace pelmor::windows::sim
