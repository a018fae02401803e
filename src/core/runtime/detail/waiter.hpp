#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

namespace pelmor::runtime::detail {

// A coroutine parked in a primitive until the primitive hands it a value of type V. Whoever
// takes the waiter out of the primitive's queue completes it, exactly once; the coroutine then
// resumes on its own executor, never inside the caller of complete(). P is data the waiter
// brings along (the value a sender offers, the kind of lock it wants).
//
// Primitives keep parked waiters by shared_ptr and everything a parked coroutine holds refers
// to the primitive weakly, so destroying a primitive destroys its waiters: their coroutines
// unwind on their own executors and their tasks end as aborted.
template <typename V, typename P = std::monostate>
class Waiter {
 public:
  template <typename Handler>
  Waiter(Handler handler, P payload)
      : payload(std::move(payload)), resume_(Resume<Handler>{std::move(handler)}) {}

  void complete(std::error_code error, V value) {
    auto resume = std::move(resume_);
    resume(error, std::move(value));
  }

  P payload;

 private:
  template <typename Handler>
  struct Resume {
    Handler handler;
    void operator()(std::error_code error, V value) {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor,
                 [handler = std::move(handler), error, value = std::move(value)]() mutable {
                   std::move(handler)(error, std::move(value));
                 });
    }
  };

  std::move_only_function<void(std::error_code, V)> resume_;
};

// Suspends the calling coroutine on a primitive and returns the value it is handed.
//
// `arm(std::shared_ptr<Waiter<V, P>>)` runs at once on the coroutine's executor: it completes the
// waiter or parks it. When the task is cancelled, `disarm(Waiter<V, P>&)` runs; it returns true
// when it took the waiter out of the primitive's queue, and the coroutine then resumes with an
// operation_aborted error (thrown by co_await). V must be default-constructible for that case.
//
// Build the awaitable in a statement of its own and co_await it after: g++ 12 destroys lambda
// (and aggregate) temporaries of a co_await expression twice, and arm and disarm are lambdas
// that own weak references.
template <typename V, typename P = std::monostate, typename Arm, typename Disarm>
asio::awaitable<V> suspend(P payload, Arm arm, Disarm disarm) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, V)>(
      [arm = std::move(arm), disarm = std::move(disarm),
       payload = std::move(payload)](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter<V, P>>(std::move(handler), std::move(payload));
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr(waiter),
                       disarm = std::move(disarm)](asio::cancellation_type type) mutable {
            if (type == asio::cancellation_type::none) return;
            if (auto parked = weak.lock(); parked && disarm(*parked)) {
              parked->complete(asio::error::operation_aborted, V{});
            }
          });
        }
        arm(std::move(waiter));
      },
      asio::use_awaitable);
}

}  // namespace pelmor::runtime::detail
