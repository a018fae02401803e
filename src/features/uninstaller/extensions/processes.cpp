#include "features/uninstaller/extensions/processes.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "context/booster_history.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/timer.hpp"
#include "features/uninstaller/extensions/discovery.hpp"
#include "features/uninstaller/extensions/text_rules.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::string_view kProcessesTarget =
    "pelmor::features::uninstaller::extensions::processes";

using ProcessesStatusResult = base::Result<BrowserProcessesStatus, core::DomainError>;

// The four executables a mass termination ends.
constexpr std::string_view kProcessesKillList[] = {"chrome.exe", "msedge.exe", "brave.exe",
                                                   "firefox.exe"};

core::DomainError processes_failure(std::string text) {
  return core::DomainError::uninstaller(core::AppError::operation(std::move(text)));
}

// The entries of one walk that belong to this program's logon session, or the failure text. A
// first entry that cannot be read gives nothing (and `looked` false): the member logs its WARN.
struct ProcessesWalked {
  std::vector<windows::ProcessEntry> entries;
  bool looked = true;
  // The failure of a later read, reported once the walk's actions have run.
  std::optional<std::string> later_failure;
};

base::Result<ProcessesWalked, std::string> processes_walk(windows::Processes& processes) {
  auto session = processes.current_session_id();
  if (!session) {
    return base::Unexpected("Failed to read this program's logon session: " +
                            session.error().display());
  }
  windows::ProcessWalk walk = processes.walk();
  const std::string error_text = walk.error ? walk.error->display() : std::string();
  ProcessesWalked out;
  switch (walk.stop) {
    case windows::ProcessWalkStop::no_snapshot:
      return base::Unexpected("Failed to create process snapshot: " + error_text);
    case windows::ProcessWalkStop::first_entry:
      out.looked = false;
      return out;
    case windows::ProcessWalkStop::next_entry:
      out.later_failure = *windows::process_walk_failure_text(walk);
      break;
    case windows::ProcessWalkStop::complete:
      break;
  }
  for (windows::ProcessEntry& entry : walk.entries) {
    // A process whose session cannot be read is not known to be ours.
    if (entry.session_id != *session) continue;
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// One terminating walk: every entry `matches` accepts is ended; the flag turns false at the first
// ending that fails and the walk goes on.
base::Result<bool, std::string> processes_terminate_matching(
    windows::Processes& processes, const std::function<bool(std::string_view)>& matches,
    std::string_view first_entry_warning) {
  auto walked = processes_walk(processes);
  if (!walked) return base::Unexpected(std::move(walked.error()));
  if (!walked->looked) {
    PELMOR_LOG_WARN(kProcessesTarget, "{}", first_entry_warning);
    // Nothing was looked at, so nothing is known to be ended.
    return false;
  }
  bool all_ended = true;
  for (const windows::ProcessEntry& entry : walked->entries) {
    if (!matches(entry.exe_file)) continue;
    if (!terminate_process_by_pid(processes, entry.process_id)) all_ended = false;
  }
  if (walked->later_failure) return base::Unexpected(std::move(*walked->later_failure));
  return all_ended;
}

std::string processes_job_failure(const runtime::BlockingError& error) {
  if (error.kind == runtime::BlockingError::Kind::kCancelled) {
    return "the job was cancelled: " + error.message;
  }
  return "the job panicked: " + error.message;
}

// The display name of a known browser, else of a detected one (the discovery runs on the
// blocking pool); the detected look-up's text when neither has the id.
asio::awaitable<base::Result<std::string, std::string>> processes_display_name(
    windows::Machine& machine, std::string_view browser_id) {
  if (auto known = get_known_browser(browser_id)) co_return std::string((*known)->name);
  const auto job = [&]() { return find_detected_browser(machine, browser_id); };
  auto detected = co_await runtime::run_blocking(std::ref(job));
  if (!detected) {
    co_return base::Unexpected("Task join error for browser lookup: " +
                               processes_job_failure(detected.error()));
  }
  if (!*detected) co_return base::Unexpected(std::move(detected->error()));
  co_return std::move((*detected)->name);
}

std::shared_ptr<windows::Machine> processes_machine(const commands::AppHandle& app) {
  return app.state().get<windows::Machine>();
}

core::DomainError processes_no_machine() {
  return core::DomainError::uninstaller(core::AppError::unexpected("Machine not available"));
}

asio::awaitable<base::Result<void, core::DomainError>> processes_gate(commands::AppHandle app) {
  std::vector<std::string> keys = {"uninstaller", "uninstaller_browser_extensions"};
  auto allowed = co_await context::require_feature_flag(std::move(app), std::move(keys));
  if (!allowed) co_return base::Unexpected(core::DomainError::uninstaller(std::move(allowed.error())));
  co_return base::Result<void, core::DomainError>();
}

}  // namespace

bool browser_names_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

base::Result<std::vector<std::string>, std::string> enumerate_running_browsers(
    windows::Processes& processes) {
  auto walked = processes_walk(processes);
  if (!walked) return base::Unexpected(std::move(walked.error()));
  if (!walked->looked) {
    PELMOR_LOG_WARN(kProcessesTarget, "Process32First failed. Cannot enumerate processes.");
    return std::vector<std::string>{};
  }
  if (walked->later_failure) return base::Unexpected(std::move(*walked->later_failure));
  std::set<std::string> running;
  for (const windows::ProcessEntry& entry : walked->entries) {
    for (const KnownBrowser& browser : KNOWN_BROWSERS) {
      if (browser_names_equal(entry.exe_file, browser.executable)) {
        running.insert(std::string(browser.name));
      }
    }
  }
  return std::vector<std::string>(running.begin(), running.end());
}

base::Result<bool, std::string> terminate_browser_by_executable(windows::Processes& processes,
                                                                std::string_view executable) {
  return processes_terminate_matching(
      processes, [executable](std::string_view name) { return browser_names_equal(name, executable); },
      "Process32First failed during termination.");
}

base::Result<bool, std::string> terminate_all_known_browsers(windows::Processes& processes) {
  return processes_terminate_matching(
      processes,
      [](std::string_view name) {
        for (std::string_view executable : kProcessesKillList) {
          if (browser_names_equal(name, executable)) return true;
        }
        return false;
      },
      "Process32First failed during mass termination.");
}

bool terminate_process_by_pid(windows::Processes& processes, std::uint32_t process_id) {
  if (process_id == 0) return false;
  if (auto ended = processes.terminate(process_id, 1); !ended) {
    PELMOR_LOG_TRACE(kProcessesTarget, "TerminateProcess failed for PID {}: {}", process_id,
                     ended.error().display());
    return false;
  }
  return true;
}

asio::awaitable<base::Result<std::vector<std::string>, std::string>> get_running_browser_processes(
    windows::Processes& processes) {
  const auto job = [&]() { return enumerate_running_browsers(processes); };
  auto listed = co_await runtime::run_blocking(std::ref(job));
  if (!listed) {
    co_return base::Unexpected("Task join error for getting processes: " +
                               processes_job_failure(listed.error()));
  }
  co_return std::move(*listed);
}

asio::awaitable<base::Result<BrowserProcessesStatus, std::string>> check_specific_browser_status(
    windows::Machine& machine, std::string_view browser_id) {
  auto name = co_await processes_display_name(machine, browser_id);
  if (!name) co_return base::Unexpected(std::move(name.error()));
  auto listed = co_await get_running_browser_processes(machine.processes());
  if (!listed) co_return base::Unexpected(std::move(listed.error()));
  for (const std::string& running : *listed) {
    if (browser_names_equal(*name, running)) {
      co_return BrowserProcessesStatus{true, {std::move(*name)}, false};
    }
  }
  co_return BrowserProcessesStatus{false, {}, false};
}

asio::awaitable<ProcessesStatusResult> check_browser_processes(commands::AppHandle app) {
  PELMOR_LOG_INFO(kProcessesTarget, "IPC command check_browser_processes called");
  auto machine = processes_machine(app);
  if (!machine) co_return base::Unexpected(processes_no_machine());
  auto listed = co_await get_running_browser_processes(machine->processes());
  if (!listed) co_return base::Unexpected(processes_failure(std::move(listed.error())));
  const bool running = !listed->empty();
  co_return BrowserProcessesStatus{running, std::move(*listed), false};
}

asio::awaitable<ProcessesStatusResult> check_specific_browser(commands::AppHandle app,
                                                              std::string browser_id) {
  PELMOR_LOG_INFO(kProcessesTarget, "IPC command check_specific_browser called for {}",
                  browser_id);
  if (auto valid = validate_path_segment(browser_id, "browser_id"); !valid) {
    co_return base::Unexpected(processes_failure(std::move(valid.error())));
  }
  auto machine = processes_machine(app);
  if (!machine) co_return base::Unexpected(processes_no_machine());
  auto status = co_await check_specific_browser_status(*machine, browser_id);
  if (!status) co_return base::Unexpected(processes_failure(std::move(status.error())));
  co_return std::move(*status);
}

asio::awaitable<ProcessesStatusResult> terminate_specific_browser(commands::AppHandle app,
                                                                  std::string browser_id) {
  if (auto allowed = co_await processes_gate(app); !allowed) {
    co_return base::Unexpected(std::move(allowed.error()));
  }
  PELMOR_LOG_INFO(kProcessesTarget, "IPC command terminate_specific_browser called for {}",
                  browser_id);
  if (auto valid = validate_path_segment(browser_id, "browser_id"); !valid) {
    co_return base::Unexpected(processes_failure(std::move(valid.error())));
  }
  auto machine = processes_machine(app);
  if (!machine) co_return base::Unexpected(processes_no_machine());
  auto name = co_await processes_display_name(*machine, browser_id);
  if (!name) co_return base::Unexpected(processes_failure(std::move(name.error())));
  PELMOR_LOG_INFO(kProcessesTarget, "Attempting to terminate specific browser: {} (ID: {})", *name,
                  browser_id);
  auto before = co_await check_specific_browser_status(*machine, browser_id);
  if (!before) co_return base::Unexpected(processes_failure(std::move(before.error())));
  if (!before->is_browser_running) {
    PELMOR_LOG_DEBUG(kProcessesTarget, "Browser {} is not running, nothing to terminate.", *name);
    co_return std::move(*before);
  }
  bool ended = false;
  if (auto known = get_known_browser(browser_id)) {
    const std::string_view executable = (*known)->executable;
    windows::Processes& processes = machine->processes();
    const auto job = [&]() { return terminate_browser_by_executable(processes, executable); };
    auto outcome = co_await runtime::run_blocking(std::ref(job));
    if (!outcome) {
      co_return base::Unexpected(processes_failure("Task join error for termination: " +
                                                   processes_job_failure(outcome.error())));
    }
    if (!*outcome) co_return base::Unexpected(processes_failure(std::move(outcome->error())));
    ended = **outcome;
  } else {
    windows::Machine& found_on = *machine;
    const auto job = [&]() { return find_detected_browser(found_on, browser_id); };
    auto detected = co_await runtime::run_blocking(std::ref(job));
    if (!detected) {
      co_return base::Unexpected(processes_failure("Task join error for browser lookup: " +
                                                   processes_job_failure(detected.error())));
    }
    if (!*detected) co_return base::Unexpected(processes_failure(std::move(detected->error())));
    PELMOR_LOG_WARN(kProcessesTarget, "Cannot terminate detected browser {} - executable name unknown",
                    (*detected)->name);
  }
  co_await runtime::sleep_for(std::chrono::milliseconds(200));
  auto after = co_await check_specific_browser_status(*machine, browser_id);
  if (!after) co_return base::Unexpected(processes_failure(std::move(after.error())));
  after->terminated = ended && !after->is_browser_running;
  co_return std::move(*after);
}

asio::awaitable<ProcessesStatusResult> terminate_browser_processes(commands::AppHandle app) {
  if (auto allowed = co_await processes_gate(app); !allowed) {
    co_return base::Unexpected(std::move(allowed.error()));
  }
  PELMOR_LOG_INFO(kProcessesTarget, "IPC command terminate_browser_processes called");
  auto machine = processes_machine(app);
  if (!machine) co_return base::Unexpected(processes_no_machine());
  windows::Processes& processes = machine->processes();
  const auto job = [&]() { return terminate_all_known_browsers(processes); };
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) {
    co_return base::Unexpected(processes_failure("Task join error for mass termination: " +
                                                 processes_job_failure(outcome.error())));
  }
  if (!*outcome) co_return base::Unexpected(processes_failure(std::move(outcome->error())));
  const bool ended = **outcome;
  auto listed = co_await get_running_browser_processes(processes);
  if (!listed) co_return base::Unexpected(processes_failure(std::move(listed.error())));
  const bool running = !listed->empty();
  co_return BrowserProcessesStatus{running, std::move(*listed), ended};
}

}  // namespace pelmor::uninstaller::extensions
