#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/log/dispatch.hpp"
#include "core/log/event.hpp"
#include "core/log/level.hpp"
#include "core/log/value.hpp"

namespace pelmor::log {

namespace detail {
template <class T>
concept FieldArgument = std::same_as<std::remove_cvref_t<T>, Field>;

struct SpanNode;
using SpanChain = std::shared_ptr<const SpanNode>;
// Makes `chain` the calling thread's current spans and answers the previous ones.
SpanChain exchange_current(SpanChain chain) noexcept;
}  // namespace detail

// A named stretch of work with fields. While it is open on a thread, every event that
// thread logs carries its name and fields, and those of the spans around it. Spans open
// and close like locals: the one opened last closes first. Open one with the PELMOR_SPAN_*
// macros, which skip the fields' evaluation when no output takes the span's level:
//
//   const auto span = PELMOR_SPAN_INFO("pelmor::app::runtime", "run_setup_pipeline",
//                                      log::field("file_logger", text));
class [[nodiscard]] Span {
 public:
  // A span that records nothing.
  Span() noexcept = default;

  template <detail::FieldArgument... F>
  Span(Level level, std::string_view target, std::string_view name, F&&... fields) {
    const std::array<Field, sizeof...(F)> list{std::forward<F>(fields)...};
    open(level, target, name, list);
  }

  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  ~Span();

  // False when no output took the span's level at its opening.
  bool active() const noexcept { return node_ != nullptr; }
  const SpanData* data() const noexcept;

 private:
  void open(Level level, std::string_view target, std::string_view name,
            std::span<const Field> fields) noexcept;

  detail::SpanChain node_;
};

// The spans open on a thread at one moment, to be carried into work that runs elsewhere.
// Cheap to copy; keeps its spans alive even after they close on their own thread, so the
// events of the carried work still show them.
class SpanContext {
 public:
  SpanContext() noexcept = default;

  static SpanContext current() noexcept;

  bool empty() const noexcept { return chain_ == nullptr; }
  const SpanData* innermost() const noexcept;

  // Fills `out` with the spans, outermost first; when they do not fit, the outermost are
  // left out. Answers how many were written.
  std::size_t collect(std::span<const SpanData*> out) const noexcept;

 private:
  friend class SpanScope;
  friend class TaskSpans;
  explicit SpanContext(detail::SpanChain chain) noexcept : chain_(std::move(chain)) {}

  detail::SpanChain chain_;
};

// Makes a carried context the calling thread's current spans for the scope, and puts the
// thread's own back at the end.
class [[nodiscard]] SpanScope {
 public:
  explicit SpanScope(const SpanContext& context) noexcept
      : saved_(detail::exchange_current(context.chain_)) {}
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;
  ~SpanScope() { detail::exchange_current(std::move(saved_)); }

 private:
  detail::SpanChain saved_;
};

// The spans of one task that runs in pieces, maybe each on another thread (a coroutine
// resumed by a pool). Run every piece through `run`, or between `enter` and `leave`: the
// task's spans are the thread's for the piece, and the spans a piece leaves open are kept for
// the next piece; the thread gets its own spans back after it. Pieces run one at a time. A
// task the runtime resumes carries them by itself (log::SpansHook, task_spans.hpp).
class TaskSpans {
 public:
  explicit TaskSpans(SpanContext start = SpanContext::current()) noexcept
      : chain_(std::move(start.chain_)) {}

  template <class F>
  decltype(auto) run(F&& piece) {
    const Resume resume(*this);
    return std::forward<F>(piece)();
  }

  void enter() noexcept { saved_ = detail::exchange_current(chain_); }
  void leave() noexcept { chain_ = detail::exchange_current(std::move(saved_)); }

  // Between pieces: the spans the last piece left open.
  SpanContext context() const noexcept { return SpanContext(chain_); }

 private:
  struct Resume {
    explicit Resume(TaskSpans& task) noexcept : task(task) { task.enter(); }
    ~Resume() { task.leave(); }
    Resume(const Resume&) = delete;
    Resume& operator=(const Resume&) = delete;

    TaskSpans& task;
  };

  detail::SpanChain chain_;
  detail::SpanChain saved_;  // the thread's own spans while a piece runs
};

// Wraps a callable so that it runs inside the spans open here and now, wherever and
// whenever it is called: for work posted to another thread.
template <class F>
auto bind_spans(F&& work) {
  return [context = SpanContext::current(),
          work = std::forward<F>(work)](auto&&... args) mutable -> decltype(auto) {
    const SpanScope scope(context);
    return work(std::forward<decltype(args)>(args)...);
  };
}

namespace detail {

// Runs `open` only when an output takes the span, so its fields are not evaluated otherwise.
template <class Open>
[[nodiscard("a discarded span closes at once; keep it: const auto span = PELMOR_SPAN_...")]] Span
open_span(Level level, std::string_view target, Open&& open) {
  if (!enabled(level, target)) return Span();
  return std::forward<Open>(open)(level, target);
}

}  // namespace detail
}  // namespace pelmor::log

#define PELMOR_SPAN(level, target, name, ...)                                                \
  ::pelmor::log::detail::open_span(                                                          \
      (level), (target),                                                                     \
      [&](::pelmor::log::Level pelmor_span_level_, ::std::string_view pelmor_span_target_) { \
        return ::pelmor::log::Span(pelmor_span_level_, pelmor_span_target_,                  \
                                   (name)__VA_OPT__(, ) __VA_ARGS__);                        \
      })
#define PELMOR_SPAN_TRACE(target, name, ...) \
  PELMOR_SPAN(::pelmor::log::Level::trace, target, name __VA_OPT__(, ) __VA_ARGS__)
#define PELMOR_SPAN_DEBUG(target, name, ...) \
  PELMOR_SPAN(::pelmor::log::Level::debug, target, name __VA_OPT__(, ) __VA_ARGS__)
#define PELMOR_SPAN_INFO(target, name, ...) \
  PELMOR_SPAN(::pelmor::log::Level::info, target, name __VA_OPT__(, ) __VA_ARGS__)
#define PELMOR_SPAN_WARN(target, name, ...) \
  PELMOR_SPAN(::pelmor::log::Level::warn, target, name __VA_OPT__(, ) __VA_ARGS__)
#define PELMOR_SPAN_ERROR(target, name, ...) \
  PELMOR_SPAN(::pelmor::log::Level::error, target, name __VA_OPT__(, ) __VA_ARGS__)
