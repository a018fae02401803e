#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/managed_state.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/external_work.hpp"
#include "core/runtime/handoff.hpp"
#include "features/uninstaller/applications/uwp/model.hpp"
#include "features/uninstaller/error.hpp"

namespace pelmor::windows {
class Machine;
}

// The store-app commands: the list, its clearing, one application's icon and its removal, and
// the blocking jobs behind them, each raced against a timer.
namespace pelmor::uninstaller {

inline constexpr std::chrono::seconds kUwpScanTimeout{20};
inline constexpr std::chrono::seconds kUwpIconExtractionTimeout{5};
inline constexpr std::chrono::seconds kUwpUninstallTimeout{120};

// What a blocking job of run_blocking_with_timeout handed back: its result, or (nothing) why it
// never gave one.
template <class T>
struct UwpJobAnswer {
  std::optional<base::Result<T, std::string>> result;
  std::string failure;
};
template <class T>
using UwpJobHandoff = runtime::Handoff<UwpJobAnswer<T>>;

// "{label} failed: {error}" or "{label} task panicked: {why}", as AppError Operation; the value.
template <class T>
base::Result<T, core::AppError> uwp_job_result(std::string_view label, UwpJobAnswer<T> answer) {
  if (!answer.result) {
    return base::Unexpected(
        core::AppError::operation(std::string(label) + " task panicked: " + answer.failure));
  }
  if (!*answer.result) {
    return base::Unexpected(
        core::AppError::operation(std::string(label) + " failed: " + answer.result->error()));
  }
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(**answer.result);
  }
}

// A blocking job of run_blocking_with_timeout: its value, or why it has none.
template <class T>
using UwpBlockingJob = std::move_only_function<base::Result<T, std::string>()>;

// Runs `job` on the pool for blocking work against a timer of the calling runtime's clock. A job
// still running when the time is up is not waited for: the answer is "{label} timed out after
// {N}s", and the job's own answer goes to `still_running` when one is given (dropped otherwise).
//
// g++ 12 destroys a lambda temporary that sits in a co_await expression twice, so the job and the
// label never come as temporaries: the caller names them and moves them in, and the frame owns
// them from then on.
//   UwpBlockingJob<Apps> job = [machine] { return scan(*machine); };
//   std::string label = "UWP app scan";
//   co_await run_blocking_with_timeout<Apps>(std::move(label), timeout, std::move(job));
template <class T>
asio::awaitable<base::Result<T, core::AppError>> run_blocking_with_timeout(
    std::string label, std::chrono::seconds timeout, UwpBlockingJob<T> job,
    std::shared_ptr<UwpJobHandoff<T>>* still_running = nullptr) {
  auto handoff = std::make_shared<UwpJobHandoff<T>>();
  runtime::submit_blocking_detached([handoff, job = std::move(job)](bool run) mutable {
    if (!run) {
      handoff->complete(UwpJobAnswer<T>{std::nullopt, "the pool for blocking work has shut down"});
      return;
    }
    try {
      handoff->complete(UwpJobAnswer<T>{job(), {}});
    } catch (const std::exception& failure) {
      handoff->complete(UwpJobAnswer<T>{std::nullopt, failure.what()});
    } catch (...) {
      handoff->complete(UwpJobAnswer<T>{std::nullopt, "unknown exception"});
    }
  });
  const base::Clock& clock = runtime::ExternalWork::in_current_task().clock();
  std::optional<UwpJobAnswer<T>> answer;
  const base::MonoTime deadline = clock.mono_now() + timeout;
  const auto outcome = co_await handoff->wait_until(deadline, clock, answer);
  if (outcome == UwpJobHandoff<T>::Outcome::kValue) {
    co_return uwp_job_result<T>(label, std::move(*answer));
  }
  if (outcome == UwpJobHandoff<T>::Outcome::kDropped) {
    co_return base::Unexpected(
        core::AppError::operation(label + " task panicked: the job ended without an answer"));
  }
  if (still_running != nullptr) {
    *still_running = handoff;
  } else {
    handoff->abandon();
  }
  co_return base::Unexpected(core::AppError::operation(
      label + " timed out after " + std::to_string(timeout.count()) + "s"));
}

// Any other callable is refused: converting it here would make the temporaries above.
template <class T, class Job>
  requires(!std::same_as<std::remove_cvref_t<Job>, UwpBlockingJob<T>>)
void run_blocking_with_timeout(std::string label, std::chrono::seconds timeout, Job&& job,
                               std::shared_ptr<UwpJobHandoff<T>>* still_running = nullptr) = delete;

// The list cache's fetcher: the scan without icons under kUwpScanTimeout.
asio::awaitable<base::Result<std::vector<UwpApp>, core::AppError>> fetch_uwp_apps_with_timeout(
    std::shared_ptr<windows::Machine> machine);
// The icon cache's fetcher: the application by exact full name in the cached list, then its
// logo under kUwpIconExtractionTimeout.
asio::awaitable<base::Result<std::optional<std::string>, core::AppError>> fetch_uwp_app_icon(
    std::string full_name, commands::AppHandle app);

asio::awaitable<UninstallerResult<std::vector<UwpApp>>> get_uwp_apps(commands::AppHandle app);
asio::awaitable<UninstallerResult<void>> clear_uwp_apps_cache(commands::AppHandle app);
asio::awaitable<UninstallerResult<std::optional<std::string>>> get_uwp_app_icon(
    commands::AppHandle app, std::string full_name);
asio::awaitable<UninstallerResult<void>> uninstall_uwp_app(commands::AppHandle app,
                                                           std::string full_name,
                                                           std::string display_name);

// The six store-app commands, the watcher state and the list state.
commands::InstallFailures install_uwp_apps(commands::CommandTable& table,
                                           commands::AppHandle& app);

}  // namespace pelmor::uninstaller
