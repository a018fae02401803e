#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/codec.hpp"
#include "core/json/json.hpp"

namespace pelmor::commands {

// Where the messages of a call's channels go: the channel's id and one message's JSON text;
// false when the front end's end of the channel is gone or the message could not be delivered.
using ChannelSink = std::function<bool(std::uint32_t channel, std::string_view message)>;

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The id in "__CHANNEL__:ID" (ID a decimal u32, a leading "+" allowed), or nothing.
inline std::optional<std::uint32_t> parse_channel_value(std::string_view text) {
  if (!text.starts_with(kChannelPrefix)) return std::nullopt;
  text.remove_prefix(kChannelPrefix.size());
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// A per-call channel argument: messages of type T the back end pushes to the calling web view
// while the call's work goes on. Bound to its call's sink when the call's arguments are read.
template <class T>
class Channel {
 public:
  Channel() = default;
  explicit Channel(std::uint32_t id) : id_(id) {}

  std::uint32_t id() const { return id_; }
  void bind(std::shared_ptr<const ChannelSink> sink) { sink_ = std::move(sink); }

  // Sends one message's JSON text; false when it did not reach the channel.
  bool send_text(std::string_view message) const {
    return sink_ && *sink_ && (*sink_)(id_, message);
  }
  bool send(const T& message) const {
    auto text = json::to_text(message);
    return text && send_text(*text);
  }

 private:
  std::uint32_t id_ = 0;
  std::shared_ptr<const ChannelSink> sink_;
};

template <class T>
struct IsChannel : std::false_type {};
template <class T>
struct IsChannel<Channel<T>> : std::true_type {};

}  // namespace pelmor::commands

namespace pelmor::json {

template <class T>
struct Codec<commands::Channel<T>> {
  using value_type = commands::Channel<T>;
  static Status read(const Input& in, commands::Channel<T>& out) {
    std::string shown;
    if (in.kind() == Kind::kString) {
      if (auto id = commands::parse_channel_value(in.string())) {
        out = commands::Channel<T>(*id);
        return {};
      }
      shown = std::string(in.string());
    } else {
      auto value = in.to_value();
      shown = value ? json::to_text(*value).value_or("?") : "?";
    }
    return fail(Error{"invalid channel value `" + shown + "`, expected a string in the `" +
                      std::string(commands::kChannelPrefix) + "ID` format"});
  }
  static void write(Writer& w, const commands::Channel<T>& value) {
    w.string(std::string(commands::kChannelPrefix) + std::to_string(value.id()));
  }
  static TypeDescription describe(TypeCatalog& catalog) {
    return TypeDescription::channel(Codec<T>::describe(catalog));
  }
};

}  // namespace pelmor::json
