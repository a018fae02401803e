// The sleep-study diagnostics: the channels through the event-log configuration, the task
// through the Task Scheduler on the "windows-sta" worker, each change read back.
#include "features/optimizations/scripts/sleep_study.hpp"

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "core/log/format.hpp"
#include "core/windows/event_log_channels.hpp"
#include "core/windows/power_schemes.hpp"
#include "core/windows/task_scheduler.hpp"
#include "features/optimizations/scripts/scripts.hpp"

namespace pelmor::optimizations::scripts {
namespace {

using base::Unexpected;

std::string_view sleep_study_word(bool value) { return value ? "true" : "false"; }

// Runs `body` on the worker with a connected Task Scheduler and waits for it within the
// context's limit. The job owns what it fills in, so one that answers late harms nobody.
template <class T, class Body>
base::Result<T, std::string> sleep_study_task_job(ScriptContext& context, Body body) {
  auto answer = std::make_shared<std::optional<base::Result<T, windows::WindowsError>>>();
  windows::TaskScheduler& scheduler = context.machine.task_scheduler();
  auto pending = context.machine.com_apartments().sta_worker().submit(
      [answer, &scheduler, body = std::move(body)]() mutable {
        auto service = scheduler.connect();
        if (!service) {
          answer->emplace(Unexpected(std::move(service.error())));
          return;
        }
        answer->emplace(body(**service));
      });
  auto done = pending.wait_for(context.sta_reply_limit);
  if (!done) return Unexpected(sleep_study_worker_text(done.error(), context.sta_reply_limit));
  if (!answer->has_value()) return Unexpected(std::string("SleepStudy Task Scheduler thread panicked"));
  if (!**answer) return Unexpected((**answer).error().display());
  return std::move(***answer);
}

// The task's enabled state; nullopt when it or its folder is not there.
base::Result<std::optional<bool>, std::string> sleep_study_task_state(ScriptContext& context) {
  return sleep_study_task_job<std::optional<bool>>(context, [](windows::TaskService& service) {
    return windows::task_enabled(service, kSleepStudyTask);
  });
}

base::Result<bool, std::string> sleep_study_set_task(ScriptContext& context, bool enabled) {
  return sleep_study_task_job<bool>(context, [enabled](windows::TaskService& service) {
    return windows::set_task_enabled(service, kSleepStudyTask, enabled);
  });
}

// Lenient on a machine that reports no Modern Standby: there the diagnostics may well be
// unreachable, and an unreadable part counts as switched off.
bool sleep_study_lenient(ScriptContext& context) {
  auto modern = context.machine.power_schemes().modern_standby();
  return modern && !*modern;
}

}  // namespace

std::string sleep_study_worker_text(const windows::StaFailure& failure,
                                    std::chrono::milliseconds limit) {
  using Kind = windows::StaFailure::Kind;
  switch (failure.kind) {
    case Kind::kStartHresult:
      return fmt::format("SleepStudy Task Scheduler requires an STA thread (HRESULT 0x{:08X})",
                         failure.hresult);
    case Kind::kStartThread:
      return "Failed to spawn SleepStudy Task Scheduler thread: " + failure.text;
    case Kind::kTimeout:
      if (limit.count() % 1000 == 0) {
        return fmt::format("SleepStudy Task Scheduler did not answer within {} seconds",
                           limit.count() / 1000);
      }
      return fmt::format("SleepStudy Task Scheduler did not answer within {} milliseconds",
                         limit.count());
    case Kind::kHandoff:
    case Kind::kNoReply:
    case Kind::kJobFailed:
    case Kind::kReentrant:
      break;
  }
  return "SleepStudy Task Scheduler thread panicked";
}

// apply(true) runs on every machine, with or without Modern Standby: refusing it on a desktop
// would leave a disabled tweak there that could never be undone.
ApplyResult apply_sleep_study(ScriptContext& context, bool on) {
  windows::EventLogChannels& channels = context.machine.event_log_channels();
  auto listed = channels.list();
  if (!listed) return Unexpected(listed.error().display());
  const std::set<std::string, std::less<>> present(listed->begin(), listed->end());

  for (std::string_view channel : kSleepStudyChannels) {
    if (!present.contains(channel)) continue;
    auto set = windows::set_event_channel_enabled(channels, channel, on);
    if (!set) return Unexpected(set.error().display());
    if (!*set) {
      return Unexpected(fmt::format("SleepStudy event log '{}' disappeared during update", channel));
    }
    auto read = windows::event_channel_enabled(channels, channel);
    if (!read) return Unexpected(read.error().display());
    if (!*read) {
      return Unexpected(
          fmt::format("SleepStudy event log '{}' disappeared during verification", channel));
    }
    if (**read != on) {
      return Unexpected(fmt::format(
          "SleepStudy event log verification failed for '{}'. Expected enabled={}, detected "
          "enabled={}",
          channel, sleep_study_word(on), sleep_study_word(**read)));
    }
  }

  auto task = sleep_study_task_state(context);
  if (!task) return Unexpected(std::move(task.error()));
  if (*task) {
    auto set = sleep_study_set_task(context, on);
    if (!set) return Unexpected(std::move(set.error()));
    if (!*set) return Unexpected(std::string("SleepStudy scheduled task disappeared during update"));
    auto read = sleep_study_task_state(context);
    if (!read) return Unexpected(std::move(read.error()));
    if (!*read) {
      return Unexpected(std::string("SleepStudy scheduled task disappeared during verification"));
    }
    if (**read != on) {
      return Unexpected(fmt::format(
          "SleepStudy task verification failed. Expected enabled={}, detected enabled={}",
          sleep_study_word(on), sleep_study_word(**read)));
    }
  }

  auto detected = detect_sleep_study(context);
  if (!detected) return Unexpected(std::move(detected.error()));
  if (*detected != !on) {
    return Unexpected(fmt::format(
        "SleepStudy state verification failed. Expected disabled={}, detected disabled={}",
        sleep_study_word(!on), sleep_study_word(*detected)));
  }
  return {};
}

DetectResult detect_sleep_study(ScriptContext& context) {
  const bool lenient = sleep_study_lenient(context);
  windows::EventLogChannels& channels = context.machine.event_log_channels();
  for (std::string_view channel : kSleepStudyChannels) {
    auto read = windows::event_channel_enabled(channels, channel);
    if (!read) {
      if (lenient) continue;
      return Unexpected(read.error().display());
    }
    if (*read && **read) return false;
  }
  auto task = sleep_study_task_state(context);
  if (!task) {
    if (lenient) return true;
    return Unexpected(std::move(task.error()));
  }
  return !(*task && **task);
}

}  // namespace pelmor::optimizations::scripts
