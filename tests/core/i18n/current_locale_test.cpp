/*
 * Checks that one change of locale reaches two places, the snapshot handed out by current_locale()
 * and the copy returned by selected_locale(), and that the change is logged. The locale is
 * process-wide, so the fixture's destructor puts it back to "en" for the next case. Events are
 * read through a CaptureOutput that is alive during the change, or through HoldingOutput, which
 * blocks inside the logging call and so freezes a change halfway while the test looks at both
 * places.
 */
#include "core/i18n/current_locale.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "core/log/dispatch.hpp"
#include "core/log/output.hpp"
#include "core/log/testing/capture_output.hpp"

namespace pelmor::i18n {
namespace {

using log::testing::CaptureOutput;

struct CurrentLocaleTest : ::testing::Test {
  ~CurrentLocaleTest() override { set_current_locale("en"); }
};

TEST_F(CurrentLocaleTest, AChangeWritesBothPlacesAndLogsTheChosenCode) {
  struct Case {
    std::string_view given;
    std::string_view chosen;
  };
  // Codes match exactly or fall back to "en": "zh" does not become "zh-CN", "de-DE" does not
  // become "de", and neither letter case nor a trailing space is forgiven.
  const Case cases[] = {
      {"zh-CN", "zh-CN"}, {"pt-BR", "pt-BR"}, {"de", "de"}, {"zh", "en"},  {"EN", "en"},
      {"", "en"},         {"DE", "en"},       {"de-DE", "en"}, {"pt", "en"}, {"ja ", "en"},
  };
  for (const Case& c : cases) {
    // No row expects "fr", so a call that changed nothing would be seen. It runs before the
    // capture starts, which keeps its own event out of the count of one.
    set_current_locale("fr");
    CaptureOutput capture;
    set_current_locale(c.given);
    EXPECT_EQ(current_locale(), c.chosen) << c.given;
    EXPECT_EQ(selected_locale(), c.chosen) << c.given;
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << c.given;
    EXPECT_EQ(events[0].level, log::Level::debug);
    EXPECT_EQ(events[0].target, "pelmor::core::i18n");
    EXPECT_EQ(events[0].message, "Locale updated");
    EXPECT_EQ(events[0].field_text("locale"), std::string(c.chosen));
    EXPECT_EQ(events[0].fields.size(), 1u);
  }
}

TEST_F(CurrentLocaleTest, TheSameCodeAgainIsStoredAndLoggedAgain) {
  set_current_locale("de");
  CaptureOutput capture;
  set_current_locale("de");
  EXPECT_EQ(current_locale(), "de");
  EXPECT_EQ(capture.find(log::Level::debug, "Locale updated").size(), 1u);
}

TEST_F(CurrentLocaleTest, InitMakesEnglishCurrentWithItsTwoEvents) {
  set_current_locale("ja");
  CaptureOutput capture;
  init_i18n();
  EXPECT_EQ(current_locale(), "en");
  EXPECT_EQ(selected_locale(), "en");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "Locale updated");
  EXPECT_EQ(events[0].field_text("locale"), "en");
  EXPECT_EQ(events[1].level, log::Level::info);
  EXPECT_EQ(events[1].target, "pelmor::core::i18n");
  EXPECT_EQ(events[1].message, "Initialized i18n system with default locale: en");
  EXPECT_TRUE(events[1].fields.empty());
}

TEST_F(CurrentLocaleTest, ConcurrentChangesLeaveBothPlacesOnTheLastOne) {
  for (int round = 0; round < 50; ++round) {
    CaptureOutput capture;
    // Both threads spin on this flag, so neither starts its change until both have been created
    // and the two calls can overlap.
    std::atomic<bool> go{false};
    std::thread de([&] {
      while (!go.load()) std::this_thread::yield();
      set_current_locale("de");
    });
    std::thread fr([&] {
      while (!go.load()) std::this_thread::yield();
      set_current_locale("fr");
    });
    go.store(true);
    de.join();
    fr.join();
    const auto events = capture.find(log::Level::debug, "Locale updated");
    ASSERT_EQ(events.size(), 2u);
    // The events come in the order of the changes: the later one decided both places.
    EXPECT_NE(events[0].field_text("locale"), events[1].field_text("locale"));
    EXPECT_EQ(std::string(current_locale()), *events[1].field_text("locale"));
    EXPECT_EQ(selected_locale(), *events[1].field_text("locale"));
  }
}

// An output that holds up the first "Locale updated" it sees until the test lets it go.
class HoldingOutput final : public log::Output {
 public:
  void write(const log::Event& event) override {
    // exchange returns the old value: the first matching event finds false and goes on to block,
    // later ones find true and return. The message is compared first, so an unrelated event does
    // not use up the single hold.
    if (event.message != "Locale updated" || held_.exchange(true)) return;
    entered_.set_value();
    release_.wait();
  }
  std::promise<void> entered_;
  std::shared_future<void> release_;

 private:
  std::atomic<bool> held_{false};
};

TEST_F(CurrentLocaleTest, ReadersOfTheCopyWaitForAChangeAndSnapshotsDoNot) {
  set_current_locale("de");
  auto output = std::make_shared<HoldingOutput>();
  std::promise<void> release;
  // Set before the output is attached, because write() waits on this future and an empty one has
  // no state to wait on.
  output->release_ = release.get_future().share();
  auto entered = output->entered_.get_future();
  auto attachment = log::attach(output, log::Level::debug);

  std::thread change([] { set_current_locale("ja"); });
  entered.wait();
  // The change is logging under its write lock: the holder has the new code already.
  EXPECT_EQ(current_locale(), "ja");
  auto copy = std::async(std::launch::async, [] { return selected_locale(); });
  EXPECT_EQ(copy.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "selected_locale did not wait for the change under way";
  // Must come before the join: the changing thread is still inside write() and would never finish.
  release.set_value();
  change.join();
  EXPECT_EQ(copy.get(), "ja");
  attachment.detach();
}

TEST_F(CurrentLocaleTest, ASnapshotIsAViewOfAStaticCode) {
  set_current_locale("pt-BR");
  const std::string_view before = current_locale();
  set_current_locale("sv");
  set_current_locale("pt-BR");
  // Addresses are compared, not text: the same code gives the same storage after other changes, so
  // an older view stays readable.
  EXPECT_EQ(current_locale().data(), before.data());
}

}  // namespace
}  // namespace pelmor::i18n
