#include "core/log/dispatch.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/log/log.hpp"
#include "core/log/span.hpp"

namespace pelmor::log {
namespace {

// Deepest span nesting an event shows; deeper chains lose their outermost spans.
constexpr std::size_t kMaxSpanDepth = 64;

struct Slot {
  Slot(std::uint64_t slot_id, std::shared_ptr<Output> slot_output, Filter slot_filter)
      : id(slot_id), output(std::move(slot_output)), filter(std::move(slot_filter)) {}

  const std::uint64_t id;
  const std::shared_ptr<Output> output;
  const Filter filter;
  // Calls into the output now running; detaching waits for them to end.
  std::atomic<int> in_flight{0};
  std::atomic<bool> detached{false};
};

using Slots = std::vector<std::shared_ptr<Slot>>;

// Loggers read the current list without a lock; attach and detach publish a new list.
struct Registry {
  std::mutex change_mutex;
  std::atomic<std::shared_ptr<const Slots>> slots{std::make_shared<const Slots>()};
  std::atomic<std::uint64_t> next_id{1};
  std::atomic<const base::Clock*> clock{nullptr};
};

Registry& registry() {
  // Never destroyed: threads may still log while the process exits.
  static Registry* const instance = new Registry();
  return *instance;
}

// Plain arrays and numbers only: they need no destructor, so a thread's last words, logged
// from another thread-local's destructor, still find them intact.
constexpr std::size_t kMaxThreadName = 48;
thread_local bool tl_delivering = false;
thread_local std::uint64_t tl_thread_id = 0;
thread_local std::array<char, kMaxThreadName> tl_thread_name{};
thread_local std::size_t tl_thread_name_size = 0;
std::atomic<std::uint64_t> g_next_thread_id{1};

std::uint64_t thread_id() noexcept {
  if (tl_thread_id == 0) tl_thread_id = g_next_thread_id.fetch_add(1, std::memory_order_relaxed);
  return tl_thread_id;
}

// Must be called with change_mutex held.
void publish(Registry& r, std::shared_ptr<const Slots> slots) {
  auto most = Level::off;
  bool by_target = false;
  for (const auto& slot : *slots) {
    most = std::min(most, slot->filter.most_verbose());
    by_target = by_target || slot->filter.has_targets();
  }
  r.slots.store(std::move(slots), std::memory_order_release);
  detail::g_max_level.store(static_cast<std::uint8_t>(most), std::memory_order_relaxed);
  detail::g_filter_by_target.store(by_target, std::memory_order_relaxed);
}

class DeliveringFlag {
 public:
  DeliveringFlag() noexcept { tl_delivering = true; }
  ~DeliveringFlag() { tl_delivering = false; }
  DeliveringFlag(const DeliveringFlag&) = delete;
  DeliveringFlag& operator=(const DeliveringFlag&) = delete;
};

template <class Call>
void for_each_output(Level level, std::string_view target, const Call& call) noexcept {
  if (tl_delivering) return;  // logged from inside an output: it would loop back
  const DeliveringFlag flag;
  const auto slots = registry().slots.load(std::memory_order_acquire);
  for (const auto& slot : *slots) {
    if (!slot->filter.enabled(level, target)) continue;
    // Paired with detach: either it sees this call in flight, or this sees it detached.
    slot->in_flight.fetch_add(1, std::memory_order_seq_cst);
    if (!slot->detached.load(std::memory_order_seq_cst)) {
      try {
        call(*slot->output);
      } catch (...) {
        // The output lost this event; the caller and the other outputs go on.
      }
    }
    slot->in_flight.fetch_sub(1, std::memory_order_release);
  }
}

void detach_slot(std::uint64_t id) noexcept {
  auto& r = registry();
  std::shared_ptr<Slot> removed;
  {
    const std::lock_guard lock(r.change_mutex);
    const auto current = r.slots.load(std::memory_order_acquire);
    for (const auto& slot : *current) {
      if (slot->id == id) removed = slot;
    }
    if (!removed) return;
    removed->detached.store(true, std::memory_order_seq_cst);
    try {
      auto rest = std::make_shared<Slots>();
      for (const auto& slot : *current) {
        if (slot->id != id) rest->push_back(slot);
      }
      publish(r, std::move(rest));
    } catch (...) {
      // Out of memory: the slot stays listed but is skipped, being marked detached.
    }
  }
  // From inside an output the caller's own call is in flight; waiting would never end.
  if (tl_delivering) return;
  while (removed->in_flight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

}  // namespace

namespace detail {

bool outputs_accept(Level level, std::string_view target) noexcept {
  if (tl_delivering) return false;
  const auto slots = registry().slots.load(std::memory_order_acquire);
  return std::any_of(slots->begin(), slots->end(), [&](const auto& slot) {
    return slot->filter.enabled(level, target) && !slot->detached.load(std::memory_order_relaxed);
  });
}

void deliver(Level level, std::string_view target, std::string_view message,
             std::span<const Field> fields, const std::source_location& location) noexcept {
  if (tl_delivering) return;
  // Holding the context keeps its spans alive while the outputs look at them.
  const auto context = SpanContext::current();
  std::array<const SpanData*, kMaxSpanDepth> spans{};
  const auto depth = context.collect(spans);
  Event event;
  event.time = now();
  event.level = level;
  event.target = target;
  event.message = message;
  event.fields = fields;
  event.spans = std::span<const SpanData* const>(spans.data(), depth);
  event.thread_id = thread_id();
  event.thread_name = std::string_view(tl_thread_name.data(), tl_thread_name_size);
  event.location = location;
  for_each_output(level, target, [&](Output& output) { output.write(event); });
}

void append_format_failure(fmt::memory_buffer& message, std::string_view format,
                           std::string_view what) noexcept {
  // A message that cannot be formatted still says where it came from.
  try {
    message.clear();
    fmt::format_to(fmt::appender(message), "{} <format error: {}>", format, what);
  } catch (...) {
    message.clear();
  }
}

void notify_span_opened(const SpanData& span) noexcept {
  for_each_output(span.level(), span.target(), [&](Output& output) { output.span_opened(span); });
}

void notify_span_closed(const SpanData& span) noexcept {
  const auto closed_at = now();
  for_each_output(span.level(), span.target(),
                  [&](Output& output) { output.span_closed(span, closed_at); });
}

}  // namespace detail

Level max_level() noexcept {
  return static_cast<Level>(detail::g_max_level.load(std::memory_order_relaxed));
}

Attachment::Attachment(Attachment&& other) noexcept : id_(std::exchange(other.id_, 0)) {}

Attachment& Attachment::operator=(Attachment&& other) noexcept {
  if (this != &other) {
    detach();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Attachment::detach() noexcept {
  if (id_ == 0) return;
  detach_slot(std::exchange(id_, 0));
}

Attachment attach(std::shared_ptr<Output> output, Filter filter) {
  if (!output) return Attachment();
  auto& r = registry();
  const auto id = r.next_id.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<Slot>(id, std::move(output), std::move(filter));
  const std::lock_guard lock(r.change_mutex);
  const auto current = r.slots.load(std::memory_order_acquire);
  auto next = std::make_shared<Slots>(*current);
  next->push_back(std::move(slot));
  publish(r, std::move(next));
  return Attachment(id);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::span<const Field> fields, std::source_location location) noexcept {
  if (!enabled(level, target)) return;
  detail::deliver(level, target, message, fields, location);
}

void set_clock(const base::Clock* clock) noexcept {
  registry().clock.store(clock, std::memory_order_release);
}

base::WallTime now() noexcept {
  const auto* clock = registry().clock.load(std::memory_order_acquire);
  return clock ? clock->wall_now() : std::chrono::system_clock::now();
}

void set_thread_name(std::string_view name) noexcept {
  auto size = std::min(name.size(), kMaxThreadName);
  // Cut before a UTF-8 continuation byte, never inside a character.
  while (size < name.size() && size > 0 &&
         (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
    --size;
  }
  std::copy_n(name.data(), size, tl_thread_name.data());
  tl_thread_name_size = size;
}

}  // namespace pelmor::log
