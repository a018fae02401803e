#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/log/log.hpp"

// A mutex over a value that remembers a holder that left through an exception: the value may be
// half changed then, so every later lock logs the owner's warning and goes on with it as it is.
namespace pelmor::uninstaller {

template <class T>
class RecoveringMutex {
 public:
  class Guard {
   public:
    explicit Guard(RecoveringMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {
      if (owner.poisoned_.load(std::memory_order_acquire)) {
        PELMOR_LOG_WARN(owner.log_target_, "{}", owner.warning_);
      }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    RecoveringMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  RecoveringMutex(std::string_view log_target, std::string_view warning)
      : log_target_(log_target), warning_(warning) {}

  // Takes the mutex; with a poisoned one, logs the warning first (at each lock, for ever).
  Guard lock() { return Guard(*this); }
  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  std::string_view log_target_;
  std::string_view warning_;
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace pelmor::uninstaller
