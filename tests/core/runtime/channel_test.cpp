#include "core/runtime/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "test_support.hpp"

namespace pelmor::runtime {
namespace {

using testing::coro;
using testing::ends_within;
using testing::FatalRecorder;
using testing::options_with;

class ChannelTest : public ::testing::Test {
 protected:
  FatalRecorder fatal_;
  Runtime runtime_{options_with(fatal_)};
};

TEST_F(ChannelTest, ValuesArriveInOrder) {
  Channel<int> channel(3);
  TaskHandle producer = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                for (int i = 0; i < 100; ++i) {
                                  EXPECT_TRUE((co_await channel.send(i)).has_value());
                                }
                                channel.close();
                              }));
  std::vector<int> received;
  TaskHandle consumer = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                while (auto value = co_await channel.receive()) {
                                  received.push_back(*value);
                                }
                              }));
  ASSERT_TRUE(ends_within(producer));
  ASSERT_TRUE(ends_within(consumer));
  ASSERT_EQ(received.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(received[i], i);
}

TEST_F(ChannelTest, SendWaitsWhileFull) {
  Channel<int> channel(2);
  std::atomic<int> sent{0};
  TaskHandle producer = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                for (int i = 0; i < 5; ++i) {
                                  if (co_await channel.send(i)) ++sent;
                                }
                              }));
  runtime_.wait_idle();
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(channel.size(), 2u);
  EXPECT_FALSE(producer.finished());
  int extra = 99;
  EXPECT_EQ(channel.try_send(std::move(extra)).error(), ChannelError::kFull);

  // Each value taken lets exactly one more in.
  EXPECT_EQ(channel.try_receive().value(), 0);
  runtime_.wait_idle();
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(channel.size(), 2u);
  EXPECT_EQ(channel.try_receive().value(), 1);
  EXPECT_EQ(channel.try_receive().value(), 2);
  runtime_.wait_idle();
  EXPECT_EQ(sent, 5);
  ASSERT_TRUE(ends_within(producer));
  EXPECT_EQ(channel.try_receive().value(), 3);
  EXPECT_EQ(channel.try_receive().value(), 4);
  EXPECT_EQ(channel.try_receive().error(), ChannelError::kEmpty);
}

TEST_F(ChannelTest, CloseWakesWaitingReceivers) {
  Channel<int> channel(1);
  std::atomic<int> closed_seen{0};
  std::vector<TaskHandle> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.push_back(spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                auto value = co_await channel.receive();
                                if (!value && value.error() == ChannelError::kClosed) ++closed_seen;
                              })));
  }
  runtime_.wait_idle();
  channel.close();
  for (auto& receiver : receivers) ASSERT_TRUE(ends_within(receiver));
  EXPECT_EQ(closed_seen, 3);
}

TEST_F(ChannelTest, CloseWakesWaitingSendersAndKeepsQueuedValues) {
  Channel<std::string> channel(1);
  std::atomic<int> refused{0};
  std::vector<TaskHandle> senders;
  EXPECT_TRUE(channel.try_send("queued").has_value());
  for (int i = 0; i < 3; ++i) {
    senders.push_back(spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                              auto sent = co_await channel.send("late");
                              if (!sent && sent.error() == ChannelError::kClosed) ++refused;
                            })));
  }
  runtime_.wait_idle();
  channel.close();
  for (auto& sender : senders) ASSERT_TRUE(ends_within(sender));
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(channel.is_closed());

  // What was queued before the close is still delivered, then the end is reported.
  EXPECT_EQ(block_on(runtime_, channel.receive()).value(), "queued");
  EXPECT_EQ(block_on(runtime_, channel.receive()).error(), ChannelError::kClosed);
  EXPECT_EQ(channel.try_receive().error(), ChannelError::kClosed);
}

TEST_F(ChannelTest, TrySendRefusalLeavesTheValueWithTheCaller) {
  Channel<std::unique_ptr<int>> channel(1);
  auto first = std::make_unique<int>(1);
  EXPECT_TRUE(channel.try_send(std::move(first)).has_value());
  auto second = std::make_unique<int>(2);
  EXPECT_EQ(channel.try_send(std::move(second)).error(), ChannelError::kFull);
  ASSERT_NE(second, nullptr);
  channel.close();
  EXPECT_EQ(channel.try_send(std::move(second)).error(), ChannelError::kClosed);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, 2);
}

TEST_F(ChannelTest, ValueHandedToAWaitingReceiver) {
  Channel<int> channel(1);
  TaskHandle receiver = spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                EXPECT_EQ((co_await channel.receive()).value(), 7);
                              }));
  runtime_.wait_idle();
  EXPECT_TRUE(channel.try_send(7).has_value());
  ASSERT_TRUE(ends_within(receiver));
  EXPECT_EQ(channel.size(), 0u);
}

TEST_F(ChannelTest, CancelledReceiverTakesNothing) {
  Channel<int> channel(1);
  TaskHandle gone =
      spawn(runtime_, coro([&]() -> asio::awaitable<void> { (void)co_await channel.receive(); }));
  runtime_.wait_idle();
  gone.cancel();
  ASSERT_TRUE(ends_within(gone));
  EXPECT_EQ(gone.end(), TaskEnd::kAborted);
  EXPECT_TRUE(channel.try_send(5).has_value());
  EXPECT_EQ(channel.try_receive().value(), 5);
}

TEST_F(ChannelTest, ZeroCapacityHoldsOne) {
  Channel<int> channel(0);
  EXPECT_EQ(channel.capacity(), 1u);
  EXPECT_TRUE(channel.try_send(1).has_value());
  EXPECT_EQ(channel.try_send(2).error(), ChannelError::kFull);
}

TEST_F(ChannelTest, ManyProducersAndConsumersDeliverEachValueOnce) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  Channel<int> channel(8);
  std::mutex mutex;
  std::vector<int> seen(kProducers * kPerProducer, 0);
  std::vector<TaskHandle> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(spawn(runtime_, [](Channel<int>& channel, int p) -> asio::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) {
        EXPECT_TRUE((co_await channel.send(p * kPerProducer + i)).has_value());
      }
    }(channel, p)));
  }
  std::vector<TaskHandle> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.push_back(spawn(runtime_, coro([&]() -> asio::awaitable<void> {
                                while (auto value = co_await channel.receive()) {
                                  std::lock_guard lock(mutex);
                                  ++seen[*value];
                                }
                              })));
  }
  for (auto& producer : producers) ASSERT_TRUE(ends_within(producer));
  channel.close();
  for (auto& consumer : consumers) ASSERT_TRUE(ends_within(consumer));
  for (int count : seen) ASSERT_EQ(count, 1);
}

}  // namespace
}  // namespace pelmor::runtime
