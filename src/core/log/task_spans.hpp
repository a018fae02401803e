#pragma once

// Spans that stay with a task, or with a stretch of one, on whatever thread it goes on after a
// wait: the runtime enters them around each of its pieces (runtime::ResumeHook). Inside, a span
// is held like any local, across co_await:
//
//   runtime::spawn(rt, run_request(), std::make_shared<log::SpansHook>());  // the spans here
//
//   asio::awaitable<Reading> fetch() {
//     co_return co_await log::in_spans(fetch_in_its_span());
//   }
//   asio::awaitable<Reading> fetch_in_its_span() {
//     const auto span = PELMOR_SPAN_DEBUG(kTarget, "fetch");
//     auto reading = co_await submit();   // resumes on another worker, still in "fetch"
//     PELMOR_LOG_DEBUG(kTarget, "Fetched");
//     co_return reading;
//   }

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/log/span.hpp"
#include "core/runtime/resume_hook.hpp"

namespace pelmor::log {

// The spans of one task or stretch, starting from `start` (by default the spans open where it
// is made), kept from piece to piece.
class SpansHook final : public runtime::ResumeHook {
 public:
  explicit SpansHook(SpanContext start = SpanContext::current()) noexcept
      : spans_(std::move(start)) {}

  void enter() noexcept override { spans_.enter(); }
  void leave() noexcept override { spans_.leave(); }

 private:
  TaskSpans spans_;
};

namespace detail {

template <class T>
asio::awaitable<void> keep_result(asio::awaitable<T> work, std::optional<T>& out) {
  out.emplace(co_await std::move(work));
}

}  // namespace detail

// Awaits `work` as a stretch of the calling task that runs inside `start` (the spans open at
// the call) and keeps the spans it opens across its own waits. Call from inside a task.
template <class T>
asio::awaitable<T> in_spans(asio::awaitable<T> work, SpanContext start = SpanContext::current()) {
  auto hook = std::make_shared<SpansHook>(std::move(start));
  if constexpr (std::is_void_v<T>) {
    co_await runtime::with_resume_hook(std::move(work), std::move(hook));
  } else {
    std::optional<T> result;
    auto kept = detail::keep_result(std::move(work), result);
    co_await runtime::with_resume_hook(std::move(kept), std::move(hook));
    co_return std::move(*result);
  }
}

}  // namespace pelmor::log
