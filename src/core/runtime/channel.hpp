#pragma once

#include <algorithm>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/result.hpp"
#include "core/runtime/detail/waiter.hpp"

namespace pelmor::runtime {

enum class ChannelError { kFull, kEmpty, kClosed };

// A bounded queue between tasks, for any number of senders and receivers. send() waits while
// the queue is full and receive() while it is empty, each in arrival order. close() refuses
// further values and wakes every waiting sender (its value is dropped, kClosed) and receiver;
// values already queued can still be received, after which receive() answers kClosed.
// try_send() and try_receive() never wait. Thread-safe. (With g++ 12, never co_await send() on
// an aggregate temporary such as `send(Entry{...})`: see task.hpp.)
template <typename T>
class Channel {
 public:
  // A capacity of 0 is taken as 1.
  explicit Channel(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  asio::awaitable<base::Result<void, ChannelError>> send(T value);
  asio::awaitable<base::Result<T, ChannelError>> receive();

  // kFull or kClosed leave `value` untouched.
  base::Result<void, ChannelError> try_send(T&& value);
  base::Result<T, ChannelError> try_receive();

  void close();

  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
  }
  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->buffer.size();
  }
  std::size_t capacity() const noexcept { return state_->capacity; }

 private:
  using Sender = detail::Waiter<bool, T>;             // true: sent, false: closed
  using Receiver = detail::Waiter<std::optional<T>>;  // nullopt: closed

  struct State {
    explicit State(std::size_t capacity) : capacity(std::max<std::size_t>(capacity, 1)) {}
    mutable std::mutex mutex;
    const std::size_t capacity;
    std::deque<T> buffer;
    bool closed = false;
    std::deque<std::shared_ptr<Sender>> senders;      // only while the buffer is full
    std::deque<std::shared_ptr<Receiver>> receivers;  // only while the buffer is empty
  };

  enum class Offer { kBuffered, kHanded, kFull, kClosed };

  // Under the lock. kHanded: `receiver` waits for `value`, to be completed after unlocking.
  static Offer offer_locked(State& state, T& value, std::shared_ptr<Receiver>& receiver) {
    if (state.closed) return Offer::kClosed;
    if (!state.receivers.empty()) {
      receiver = std::move(state.receivers.front());
      state.receivers.pop_front();
      return Offer::kHanded;
    }
    if (state.buffer.size() < state.capacity) {
      state.buffer.push_back(std::move(value));
      return Offer::kBuffered;
    }
    return Offer::kFull;
  }

  // Under the lock. Takes the oldest value; the first waiting sender then moves its value into
  // the room made and is returned in `refilled`, to be completed after unlocking.
  static std::optional<T> take_locked(State& state, std::shared_ptr<Sender>& refilled) {
    if (state.buffer.empty()) return std::nullopt;
    std::optional<T> value(std::move(state.buffer.front()));
    state.buffer.pop_front();
    if (!state.senders.empty()) {
      refilled = std::move(state.senders.front());
      state.senders.pop_front();
      state.buffer.push_back(std::move(refilled->payload));
    }
    return value;
  }

  template <typename W>
  static bool remove_locked(std::deque<std::shared_ptr<W>>& queue, W& waiter) {
    auto found = std::ranges::find(queue, &waiter, &std::shared_ptr<W>::get);
    if (found == queue.end()) return false;
    queue.erase(found);
    return true;
  }

  std::shared_ptr<State> state_;
};

template <typename T>
asio::awaitable<base::Result<void, ChannelError>> Channel<T>::send(T value) {
  std::shared_ptr<Receiver> receiver;
  Offer offer;
  {
    std::lock_guard lock(state_->mutex);
    offer = offer_locked(*state_, value, receiver);
  }
  if (offer == Offer::kHanded) receiver->complete({}, std::optional<T>(std::move(value)));
  if (offer == Offer::kClosed) co_return std::unexpected(ChannelError::kClosed);
  if (offer != Offer::kFull) co_return base::Result<void, ChannelError>{};

  std::weak_ptr<State> weak = state_;
  auto parked = detail::suspend<bool, T>(
      std::move(value),
      [weak](std::shared_ptr<Sender> sender) {
        auto state = weak.lock();
        if (!state) return sender->complete(asio::error::operation_aborted, false);
        std::shared_ptr<Receiver> receiver;
        std::unique_lock lock(state->mutex);
        const Offer offer = offer_locked(*state, sender->payload, receiver);
        if (offer == Offer::kFull) return state->senders.push_back(std::move(sender));
        lock.unlock();
        if (offer == Offer::kHanded)
          receiver->complete({}, std::optional<T>(std::move(sender->payload)));
        sender->complete({}, offer != Offer::kClosed);
      },
      [weak](Sender& sender) {
        auto state = weak.lock();
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        return remove_locked(state->senders, sender);
      });
  const bool sent = co_await std::move(parked);
  if (!sent) co_return std::unexpected(ChannelError::kClosed);
  co_return base::Result<void, ChannelError>{};
}

template <typename T>
asio::awaitable<base::Result<T, ChannelError>> Channel<T>::receive() {
  {
    std::shared_ptr<Sender> refilled;
    std::optional<T> value;
    bool closed;
    {
      std::lock_guard lock(state_->mutex);
      value = take_locked(*state_, refilled);
      closed = state_->closed;
    }
    if (refilled) refilled->complete({}, true);
    if (value) co_return std::move(*value);
    if (closed) co_return std::unexpected(ChannelError::kClosed);
  }

  std::weak_ptr<State> weak = state_;
  auto parked = detail::suspend<std::optional<T>>(
      std::monostate{},
      [weak](std::shared_ptr<Receiver> receiver) {
        auto state = weak.lock();
        if (!state) return receiver->complete(asio::error::operation_aborted, std::nullopt);
        std::shared_ptr<Sender> refilled;
        std::unique_lock lock(state->mutex);
        std::optional<T> value = take_locked(*state, refilled);
        if (!value && !state->closed) return state->receivers.push_back(std::move(receiver));
        lock.unlock();
        if (refilled) refilled->complete({}, true);
        receiver->complete({}, std::move(value));
      },
      [weak](Receiver& receiver) {
        auto state = weak.lock();
        if (!state) return false;
        std::lock_guard lock(state->mutex);
        return remove_locked(state->receivers, receiver);
      });
  std::optional<T> value = co_await std::move(parked);
  if (!value) co_return std::unexpected(ChannelError::kClosed);
  co_return std::move(*value);
}

template <typename T>
base::Result<void, ChannelError> Channel<T>::try_send(T&& value) {
  std::shared_ptr<Receiver> receiver;
  Offer offer;
  {
    std::lock_guard lock(state_->mutex);
    offer = offer_locked(*state_, value, receiver);
  }
  switch (offer) {
    case Offer::kHanded:
      receiver->complete({}, std::optional<T>(std::move(value)));
      return {};
    case Offer::kBuffered:
      return {};
    case Offer::kFull:
      return std::unexpected(ChannelError::kFull);
    case Offer::kClosed:
      break;
  }
  return std::unexpected(ChannelError::kClosed);
}

template <typename T>
base::Result<T, ChannelError> Channel<T>::try_receive() {
  std::shared_ptr<Sender> refilled;
  std::optional<T> value;
  bool closed;
  {
    std::lock_guard lock(state_->mutex);
    value = take_locked(*state_, refilled);
    closed = state_->closed;
  }
  if (refilled) refilled->complete({}, true);
  if (value) return std::move(*value);
  return std::unexpected(closed ? ChannelError::kClosed : ChannelError::kEmpty);
}

template <typename T>
void Channel<T>::close() {
  std::deque<std::shared_ptr<Sender>> senders;
  std::deque<std::shared_ptr<Receiver>> receivers;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    senders.swap(state_->senders);
    receivers.swap(state_->receivers);
  }
  for (auto& sender : senders) sender->complete({}, false);
  for (auto& receiver : receivers) receiver->complete({}, std::nullopt);
}

}  // namespace pelmor::runtime
