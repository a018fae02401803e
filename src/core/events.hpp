#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/json.hpp"

// Events to the front end, as the back end's services see them: a name such as
// "cache-invalidation-event" and a JSON payload, handed to whatever delivers them (the desktop
// shell sends them to every window). The services never wait for a listener.
namespace pelmor::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload` is the compact JSON text of the event's record. The error is the deliverer's text
  // (an unknown event name, a window that is gone).
  virtual base::Result<void, std::string> emit(std::string_view name, std::string payload) = 0;
};

// Writes `payload` as JSON and emits it.
template <json::Codable T>
base::Result<void, std::string> emit_event(EventSink& sink, std::string_view name,
                                           const T& payload) {
  auto text = json::to_text(payload);
  if (!text) return base::Unexpected(std::move(text.error().message));
  return sink.emit(name, std::move(*text));
}

// Keeps every event, for tests and for tools that print what happened.
class RecordingEventSink final : public EventSink {
 public:
  struct Emitted {
    std::string name;
    std::string payload;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };

  base::Result<void, std::string> emit(std::string_view name, std::string payload) override {
    std::lock_guard guard(mutex_);
    if (!refusal_.empty()) return base::Unexpected(refusal_);
    events_.push_back({std::string(name), std::move(payload)});
    return {};
  }

  // From now on every emission fails with `message` (empty: they succeed again).
  void refuse_with(std::string message) {
    std::lock_guard guard(mutex_);
    refusal_ = std::move(message);
  }

  std::vector<Emitted> events() const {
    std::lock_guard guard(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Emitted> events_;
  std::string refusal_;
};

}  // namespace pelmor::core
