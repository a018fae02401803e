#include "core/log/span.hpp"

#include <atomic>

#include "core/base/thread_local.hpp"

namespace pelmor::log {

namespace detail {

struct SpanNode {
  template <class... A>
  explicit SpanNode(SpanChain parent_chain, A&&... data_args)
      : parent(std::move(parent_chain)), data(std::forward<A>(data_args)...) {}

  SpanChain parent;
  SpanData data;
};

namespace {
// Each thread's innermost open span; the rest hang off it through `parent`. Not a thread_local
// shared_ptr: its destructor would run on freed memory at thread exit under MinGW.
SpanChain& current_chain() {
  static base::ThreadLocal<SpanChain> chains;
  return chains.get();
}
std::atomic<std::uint64_t> g_next_span_id{1};
}  // namespace

SpanChain exchange_current(SpanChain chain) noexcept {
  return std::exchange(current_chain(), std::move(chain));
}

}  // namespace detail

SpanData::SpanData(std::uint64_t id, std::uint64_t parent_id, Level level, std::string_view target,
                   std::string_view name, std::span<const Field> fields, base::WallTime opened_at)
    : id_(id),
      parent_id_(parent_id),
      level_(level),
      target_(target),
      name_(name),
      opened_at_(opened_at) {
  // The keys are copied first and never touched again, so the views into them stay put.
  keys_.reserve(fields.size());
  for (const auto& f : fields) keys_.emplace_back(f.key);
  fields_.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields_.push_back(Field{keys_[i], fields[i].value.owned()});
  }
}

void Span::open(Level level, std::string_view target, std::string_view name,
                std::span<const Field> fields) noexcept {
  if (!enabled(level, target)) return;
  try {
    auto parent = detail::current_chain();
    const auto parent_id = parent ? parent->data.id() : 0;
    const auto id = detail::g_next_span_id.fetch_add(1, std::memory_order_relaxed);
    node_ = std::make_shared<const detail::SpanNode>(std::move(parent), id, parent_id, level,
                                                     target, name, fields, now());
  } catch (...) {
    // Without memory for the span the work still runs, only unannotated.
    node_.reset();
    return;
  }
  detail::current_chain() = node_;
  detail::notify_span_opened(node_->data);
}

Span::~Span() {
  if (!node_) return;
  // A span closed on a thread where it is not innermost (a task moved without TaskSpans)
  // leaves that thread's spans alone.
  detail::SpanChain& current = detail::current_chain();
  if (current == node_) current = node_->parent;
  detail::notify_span_closed(node_->data);
}

const SpanData* Span::data() const noexcept { return node_ ? &node_->data : nullptr; }

SpanContext SpanContext::current() noexcept { return SpanContext(detail::current_chain()); }

const SpanData* SpanContext::innermost() const noexcept { return chain_ ? &chain_->data : nullptr; }

std::size_t SpanContext::collect(std::span<const SpanData*> out) const noexcept {
  std::size_t count = 0;
  for (auto* node = chain_.get(); node != nullptr && count < out.size();
       node = node->parent.get()) {
    ++count;
  }
  std::size_t slot = count;
  for (auto* node = chain_.get(); slot > 0; node = node->parent.get()) out[--slot] = &node->data;
  return count;
}

}  // namespace pelmor::log
