#include "features/performance_mode/performance_mode_commands.hpp"

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>

#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/performance_mode/service.hpp"
#include "features/performance_mode/storage.hpp"

namespace pelmor::performance_mode {
namespace {

constexpr std::string_view kCommandsTarget =
    "pelmor::features::dashboard::performance_mode::service";

template <class T>
using Reply = base::Result<T, std::string>;

// Runs `job` on the pool for blocking work; a job that never ran answers its reason.
template <class T, class Job>
asio::awaitable<Reply<T>> blocking(const Job& job) {
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome)
    co_return base::Unexpected("Performance mode task failed: " + outcome.error().message);
  co_return std::move(*outcome);
}

template <class T>
Reply<T> with_text(ModeResult<T> result) {
  if (!result) return base::Unexpected(result.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

Reply<core::KvStore> store_of(commands::State<PerformanceModeState>& state) {
  return open_performance_mode_store(state->files);
}

void register_store_commands(commands::Registrar& commands) {
  using commands::State;

  commands.add(
      "load_performance_mode_settings", {"state"},
      [](State<PerformanceModeState> state) -> asio::awaitable<Reply<PerformanceModeSettings>> {
        const auto job = [&]() -> Reply<PerformanceModeSettings> {
          auto store = store_of(state);
          if (!store) return base::Unexpected(std::move(store.error()));
          PELMOR_LOG_DEBUG(kCommandsTarget, "Loading performance mode settings from store");
          auto settings = read_settings_entry(*store);
          if (settings) {
            PELMOR_LOG_DEBUG(kCommandsTarget,
                             "Successfully loaded performance mode settings from store",
                             log::field("settings", debug_text(*settings)));
          }
          return settings;
        };
        co_return co_await blocking<PerformanceModeSettings>(job);
      });
  commands.add(
      "load_performance_mode_duration", {"state"},
      [](State<PerformanceModeState> state) -> asio::awaitable<Reply<PerformanceModeDuration>> {
        const auto job = [&]() -> Reply<PerformanceModeDuration> {
          auto store = store_of(state);
          if (!store) return base::Unexpected(std::move(store.error()));
          PELMOR_LOG_DEBUG(kCommandsTarget, "Loading performance mode duration from store");
          auto duration = read_duration_entry(*store);
          if (duration) {
            PELMOR_LOG_DEBUG(kCommandsTarget,
                             "Successfully loaded performance mode duration from store",
                             log::field("duration", debug_text(*duration)));
          }
          return duration;
        };
        co_return co_await blocking<PerformanceModeDuration>(job);
      });
  commands.add(
      "load_performance_mode_active_state", {"state"},
      [](State<PerformanceModeState> state) -> asio::awaitable<Reply<PerformanceModeActiveState>> {
        const auto job = [&]() -> Reply<PerformanceModeActiveState> {
          auto store = store_of(state);
          if (!store) return base::Unexpected(std::move(store.error()));
          PELMOR_LOG_DEBUG(kCommandsTarget, "Loading performance mode active state from store");
          auto active = read_active_state_entry(*store);
          if (active) {
            PELMOR_LOG_DEBUG(kCommandsTarget,
                             "Successfully loaded performance mode active state from store",
                             log::field("active_state", debug_text(*active)));
          }
          return active;
        };
        co_return co_await blocking<PerformanceModeActiveState>(job);
      });
  commands.add("save_performance_mode_settings", {"state", "settings"},
               [](State<PerformanceModeState> state,
                  PerformanceModeSettings settings) -> asio::awaitable<Reply<void>> {
                 const auto job = [&]() -> Reply<void> {
                   auto store = store_of(state);
                   if (!store) return base::Unexpected(std::move(store.error()));
                   if (auto written = write_settings_entry(*store, settings); !written) {
                     return base::Unexpected(written.error().display());
                   }
                   return {};
                 };
                 co_return co_await blocking<void>(job);
               });
  commands.add("save_performance_mode_duration", {"state", "duration"},
               [](State<PerformanceModeState> state,
                  PerformanceModeDuration duration) -> asio::awaitable<Reply<void>> {
                 const auto job = [&]() -> Reply<void> {
                   auto store = store_of(state);
                   if (!store) return base::Unexpected(std::move(store.error()));
                   if (auto written = write_duration_entry(*store, duration); !written) {
                     return base::Unexpected(written.error().display());
                   }
                   return {};
                 };
                 co_return co_await blocking<void>(job);
               });
  commands.add("save_performance_mode_active_state", {"state", "app", "active_state"},
               [](State<PerformanceModeState> state, commands::AppHandle app,
                  PerformanceModeActiveState active_state) -> asio::awaitable<Reply<void>> {
                 const auto job = [&]() -> Reply<void> {
                   // The timer reads it back: an end time it cannot read is refused here.
                   if (active_state.end_time) {
                     if (auto end = parse_end_time(*active_state.end_time); !end) {
                       return base::Unexpected(end.error().display());
                     }
                   }
                   // The program's own store: bound, as every other.
                   return store_bound_active_state(app, state->files, active_state);
                 };
                 co_return co_await blocking<void>(job);
               });
  commands.add("init_performance_mode_store", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<void>> {
                 const auto job = [&]() -> Reply<void> { return init_performance_mode_store(app); };
                 co_return co_await blocking<void>(job);
               });
}

void register_mode_commands(commands::Registrar& commands) {
  commands.add("get_performance_mode_status", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<PerformanceModeActiveState>> {
                 const auto job = [&]() -> Reply<PerformanceModeActiveState> {
                   return with_text(get_performance_mode_status(app));
                 };
                 co_return co_await blocking<PerformanceModeActiveState>(job);
               });
  commands.add("disable_performance_mode", {"app"},
               [](commands::AppHandle app) -> asio::awaitable<Reply<void>> {
                 const auto job = [&]() -> Reply<void> {
                   return with_text(disable_performance_mode(app));
                 };
                 co_return co_await blocking<void>(job);
               });
  commands.add("enable_performance_mode", {"app", "settings", "duration_minutes"},
               [](commands::AppHandle app, PerformanceModeSettings settings,
                  std::uint32_t duration_minutes) -> asio::awaitable<Reply<void>> {
                 const auto job = [&]() -> Reply<void> {
                   return with_text(enable_performance_mode(app, settings, duration_minutes));
                 };
                 co_return co_await blocking<void>(job);
               });
}

}  // namespace

commands::InstallFailures install_performance_mode(commands::CommandTable& table,
                                                   commands::AppHandle& app) {
  return install_performance_mode_over(table, app, context::kv_store_files_of(app));
}

commands::InstallFailures install_performance_mode_over(commands::CommandTable& table,
                                                        commands::AppHandle& app,
                                                        core::KvStoreFilesSource files) {
  auto state = std::make_shared<PerformanceModeState>();
  state->files = std::move(files);
  state->runtime = &table.runtime();
  app.state().manage(std::move(state));
  commands::Registrar commands(table, "Performance mode task failed: ");
  register_store_commands(commands);
  register_mode_commands(commands);
  return std::move(commands).failures();
}

}  // namespace pelmor::performance_mode
