#include "context/supervisor.hpp"

#include <asio/error.hpp>
#include <asio/system_error.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/base/clock.hpp"
#include "core/log/log.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/runtime/timer.hpp"

namespace pelmor::context {

namespace {

constexpr std::string_view kSupervisorTarget = "pelmor::app::context";
constexpr std::chrono::seconds kCleanupPeriod(5);

struct TaskEntry {
  std::string name;
  base::MonoTime started_at;
};

}  // namespace

struct TaskSupervisor::State {
  runtime::Runtime* runtime = nullptr;

  // Never held together with registry_mutex.
  std::mutex completed_mutex;
  std::vector<std::uint64_t> completed;

  mutable std::mutex registry_mutex;
  std::unordered_map<std::uint64_t, TaskEntry> registry;

  std::atomic<std::uint64_t> next_id{0};
  std::atomic<bool> cleanup_started{false};
};

namespace {

using State = TaskSupervisor::State;

void finalize_completed_tasks(State& state) {
  std::vector<std::uint64_t> ended;
  {
    std::lock_guard guard(state.completed_mutex);
    ended.swap(state.completed);
  }
  if (ended.empty()) return;
  const bool log_each = log::enabled(log::Level::debug, kSupervisorTarget);
  const base::MonoTime now = state.runtime->clock().mono_now();
  std::lock_guard guard(state.registry_mutex);
  for (const std::uint64_t id : ended) {
    const auto it = state.registry.find(id);
    if (it == state.registry.end()) continue;
    if (log_each) {
      const auto elapsed =
          now < it->second.started_at ? std::chrono::nanoseconds(0) : now - it->second.started_at;
      const auto duration_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      PELMOR_LOG_DEBUG(kSupervisorTarget, "Background task finalized",
                       log::field("task", it->second.name), log::field("duration_ms", duration_ms));
    }
    state.registry.erase(it);
  }
}

asio::awaitable<void> run_cleanup_worker(std::shared_ptr<State> state) {
  runtime::Interval interval(kCleanupPeriod);
  for (;;) {
    co_await interval.tick();
    finalize_completed_tasks(*state);
  }
}

void start_task_cleanup_worker(const std::shared_ptr<State>& state) {
  bool expected = false;
  if (!state->cleanup_started.compare_exchange_strong(expected, true)) return;
  runtime::spawn(*state->runtime, run_cleanup_worker(state));
  PELMOR_LOG_DEBUG(kSupervisorTarget, "Task supervisor cleanup worker started");
}

void queue_completed(State& state, std::uint64_t id) {
  std::lock_guard guard(state.completed_mutex);
  state.completed.push_back(id);
}

asio::awaitable<void> run_tracked_task(std::string name, asio::awaitable<void> body,
                                       std::shared_ptr<State> state, std::uint64_t id) {
  try {
    // The body and everything it holds are released before its end is reported.
    asio::awaitable<void> running = std::move(body);
    co_await std::move(running);
  } catch (const asio::system_error& error) {
    if (error.code() != asio::error::operation_aborted) throw;
    // Only the runtime's shutdown cancels a tracked task; it still ends in the registry.
    PELMOR_LOG_WARN(kSupervisorTarget, "Background task aborted", log::field("task", name));
    queue_completed(*state, id);
    throw;
  }
  PELMOR_LOG_DEBUG(kSupervisorTarget, "Background task completed", log::field("task", name));
  queue_completed(*state, id);
}

}  // namespace

TaskSupervisor::TaskSupervisor(runtime::Runtime& runtime) : state_(std::make_shared<State>()) {
  state_->runtime = &runtime;
}

void TaskSupervisor::spawn_background_task(std::string name, asio::awaitable<void> body,
                                           std::source_location where) const {
  start_task_cleanup_worker(state_);
  const std::uint64_t id = state_->next_id.fetch_add(1, std::memory_order_relaxed);
  std::size_t active_tasks = 0;
  {
    std::lock_guard guard(state_->registry_mutex);
    state_->registry.insert_or_assign(id, TaskEntry{name, state_->runtime->clock().mono_now()});
    active_tasks = state_->registry.size();
  }
  PELMOR_LOG_DEBUG(kSupervisorTarget, "Background task started", log::field("task", name),
                   log::field("active_tasks", active_tasks));
  runtime::spawn(*state_->runtime, run_tracked_task(std::move(name), std::move(body), state_, id),
                 where);
}

namespace detail {

void spawn_plain(runtime::Runtime& runtime, asio::awaitable<void> body,
                 std::source_location where) {
  runtime::spawn(runtime, std::move(body), where);
}

}  // namespace detail

std::size_t TaskSupervisor::active_tasks() const {
  std::lock_guard guard(state_->registry_mutex);
  return state_->registry.size();
}

std::vector<std::string> TaskSupervisor::task_names() const {
  std::map<std::uint64_t, std::string> by_id;
  {
    std::lock_guard guard(state_->registry_mutex);
    for (const auto& [id, entry] : state_->registry) by_id.emplace(id, entry.name);
  }
  std::vector<std::string> names;
  names.reserve(by_id.size());
  for (auto& [id, name] : by_id) names.push_back(std::move(name));
  return names;
}

}  // namespace pelmor::context
