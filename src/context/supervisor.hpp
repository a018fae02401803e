#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmor::runtime {
class Runtime;
}

// The registry of the back end's long-lived background tasks ("startup:background",
// "performance-mode:timer", "uninstaller:workflow:scan:<job>", ...). Each task is started under
// a name, recorded under a numeric id with its start time, and removed by a cleanup pass every
// 5 seconds after it ended; the log shows the start, the end and the removal of every task by
// name, with the number of registered tasks and how long each stayed registered.
namespace pelmor::context {

// The names of the tracked tasks. A per-job task is its prefix followed by the job's identifier
// or the sign-in source (see the *_task_name builders).
namespace task_names {
inline constexpr std::string_view kStartupBackground = "startup:background";
inline constexpr std::string_view kPerformanceModeTimer = "performance-mode:timer";
inline constexpr std::string_view kPerformanceModeRestore = "performance-mode:restore";
inline constexpr std::string_view kWorkflowRestore = "uninstaller:workflow:restore";
inline constexpr std::string_view kWorkflowMonitorPrefix = "uninstaller:workflow:monitor:";
inline constexpr std::string_view kWorkflowScanPrefix = "uninstaller:workflow:scan:";
inline constexpr std::string_view kCleanerHistoryWriter = "cleaner-history:writer";
inline constexpr std::string_view kBackgroundTokenRefresh = "auth:background-token-refresh";
inline constexpr std::string_view kPostAuthBootstrapPrefix = "auth:post-auth-bootstrap:";
inline constexpr std::string_view kOAuthPostAuthBootstrapPrefix = "auth:oauth-post-auth-bootstrap:";
// The metrics polling loops, in the order the metrics runtime starts them.
inline constexpr std::string_view kMetricsCpu = "system-metrics:cpu";
inline constexpr std::string_view kMetricsMemory = "system-metrics:memory";
inline constexpr std::string_view kMetricsNetwork = "system-metrics:network";
inline constexpr std::string_view kMetricsStorage = "system-metrics:storage";
inline constexpr std::string_view kMetricsNvidia = "system-metrics:nvidia";
inline constexpr std::string_view kMetricsAmd = "system-metrics:amd";

inline std::string with_suffix(std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name += suffix;
  return name;
}
inline std::string workflow_monitor(std::string_view job_id) {
  return with_suffix(kWorkflowMonitorPrefix, job_id);
}
inline std::string workflow_scan(std::string_view job_id) {
  return with_suffix(kWorkflowScanPrefix, job_id);
}
// `source` is "login" or "verify_2fa".
inline std::string post_auth_bootstrap(std::string_view source) {
  return with_suffix(kPostAuthBootstrapPrefix, source);
}
// `source` is "oauth_login" or "oauth_registration".
inline std::string oauth_post_auth_bootstrap(std::string_view source) {
  return with_suffix(kOAuthPostAuthBootstrapPrefix, source);
}
}  // namespace task_names

class TaskSupervisor {
 public:
  // An empty supervisor whose tasks run on `runtime`, which must outlive every handle.
  explicit TaskSupervisor(runtime::Runtime& runtime);

  // Registers the task and starts `body` on the runtime, detached. Any thread; never fails. The
  // body's result, if any, is dropped. Two tasks may bear the same name.
  void spawn_background_task(std::string name, asio::awaitable<void> body,
                             std::source_location where = std::source_location::current()) const;
  template <class T>
  void spawn_background_task(std::string name, asio::awaitable<T> body,
                             std::source_location where = std::source_location::current()) const {
    spawn_background_task(std::move(name), discard(std::move(body)), where);
  }

  // Registered tasks: running ones and ended ones that the cleanup pass has not removed yet.
  std::size_t active_tasks() const;
  // Their names, by id.
  std::vector<std::string> task_names() const;

  struct State;

 private:
  template <class T>
  static asio::awaitable<void> discard(asio::awaitable<T> body) {
    (void)co_await std::move(body);
  }

  std::shared_ptr<State> state_;
};

// Work that may start before there is a supervisor to track it: under `supervisor` as the task
// named by `make_name()` when there is one, otherwise as a plain task on `runtime`, which has no
// name and writes none of the supervisor's log lines. The name is built only when it is used.
template <class MakeName>
void spawn_tracked_or_plain(const TaskSupervisor* supervisor, runtime::Runtime& runtime,
                            MakeName&& make_name, asio::awaitable<void> body,
                            std::source_location where = std::source_location::current());

namespace detail {
void spawn_plain(runtime::Runtime& runtime, asio::awaitable<void> body, std::source_location where);
}

template <class MakeName>
void spawn_tracked_or_plain(const TaskSupervisor* supervisor, runtime::Runtime& runtime,
                            MakeName&& make_name, asio::awaitable<void> body,
                            std::source_location where) {
  if (supervisor != nullptr) {
    supervisor->spawn_background_task(std::string(make_name()), std::move(body), where);
  } else {
    detail::spawn_plain(runtime, std::move(body), where);
  }
}

}  // namespace pelmor::context
