/*
 * Runs the junk cleaner settings commands as coroutines that push their file work onto the
 * blocking pool. Each command takes the store files source from the app handle, builds a job
 * around it and awaits that job through one shared helper. Every job opens the store anew and lets
 * it go at its end, so no store is kept between commands. Failures of the pool and of the store
 * both reach the caller as text.
 */
#include "features/cleaner/settings/settings_commands.hpp"

#include <asio/awaitable.hpp>
#include <functional>
#include <string>
#include <utility>

#include "context/context.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "features/cleaner/settings/junk_cleaner_settings.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kSettingsCommandsTarget = "pelmor::features::cleaner::settings";

template <class T>
using Reply = base::Result<T, std::string>;

// Runs `job` on the pool for blocking work (the store is opened, read and saved there); a job
// that never ran answers its reason.
template <class T, class Job>
asio::awaitable<Reply<T>> blocking(const Job& job) {
  // The job is passed by reference, not copied, so it must live until this await ends. The callers
  // keep it as a local in their own coroutine and await it there, which also keeps alive what it
  // captures by reference.
  auto outcome = co_await runtime::run_blocking(std::ref(job));
  if (!outcome) co_return base::Unexpected("Cleaner task failed: " + outcome.error().message);
  // The outer result only tells whether the job ran; the inner one, returned here, is the job's
  // own reply and may still be an error.
  co_return std::move(*outcome);
}

asio::awaitable<Reply<void>> init_settings(commands::AppHandle app) {
  const core::KvStoreFilesSource files = context::kv_store_files_of(app);
  const auto job = [&]() -> Reply<void> {
    // Opening is the whole check: the store is dropped when the job ends, and the settings key is
    // neither read nor given defaults here. The first load does that.
    auto store = open_junk_cleaner_settings_store(files);
    if (!store) {
      PELMOR_LOG_ERROR(kSettingsCommandsTarget,
                       "Failed to initialize junk cleaner settings store: {}", store.error());
      return base::Unexpected(std::move(store.error()));
    }
    PELMOR_LOG_DEBUG(kSettingsCommandsTarget,
                     "Junk cleaner settings store initialized successfully");
    return {};
  };
  co_return co_await blocking<void>(job);
}

asio::awaitable<Reply<JunkCleanerSettings>> load_settings(commands::AppHandle app) {
  const core::KvStoreFilesSource files = context::kv_store_files_of(app);
  const auto job = [&]() -> Reply<JunkCleanerSettings> {
    PELMOR_LOG_DEBUG(kSettingsCommandsTarget, "Loading junk cleaner settings from store");
    auto store = open_junk_cleaner_settings_store(files);
    if (!store) return base::Unexpected(std::move(store.error()));
    // This can write as well as read, so a load may fail with a save error when the defaults
    // cannot be stored.
    auto settings = load_junk_cleaner_settings_or_default(*store, kJunkCleanerSettingsKey,
                                                          kJunkCleanerSettingsLabel,
                                                          default_junk_cleaner_settings());
    if (settings) {
      PELMOR_LOG_DEBUG(kSettingsCommandsTarget,
                       "Successfully loaded junk cleaner settings from store",
                       log::field("settings", debug_text(*settings)));
    }
    return settings;
  };
  co_return co_await blocking<JunkCleanerSettings>(job);
}

// The settings are taken by value so that the coroutine owns them; the job refers to them from the
// pool after the command has been suspended.
asio::awaitable<Reply<void>> save_settings(commands::AppHandle app, JunkCleanerSettings settings) {
  const core::KvStoreFilesSource files = context::kv_store_files_of(app);
  const auto job = [&]() -> Reply<void> {
    PELMOR_LOG_DEBUG(kSettingsCommandsTarget, "Saving junk cleaner settings to store",
                     log::field("settings", debug_text(settings)));
    auto store = open_junk_cleaner_settings_store(files);
    if (!store) return base::Unexpected(std::move(store.error()));
    if (auto written = write_settings_entry(*store, kJunkCleanerSettingsKey, settings); !written) {
      return base::Unexpected(written.error().display());
    }
    PELMOR_LOG_DEBUG(kSettingsCommandsTarget, "Successfully saved junk cleaner settings to store");
    return {};
  };
  co_return co_await blocking<void>(job);
}

}  // namespace

// The argument names stand in the order of each lambda's parameters. The lambdas only start the
// coroutine and move their arguments into it, so nothing refers back to them once they return.
void register_junk_cleaner_settings(commands::Registrar& commands) {
  commands.add("init_junk_cleaner_settings", {"app"},
               [](commands::AppHandle app) { return init_settings(std::move(app)); });
  commands.add("load_junk_cleaner_settings", {"app"},
               [](commands::AppHandle app) { return load_settings(std::move(app)); });
  commands.add("save_junk_cleaner_settings", {"app", "settings"},
               [](commands::AppHandle app, JunkCleanerSettings settings) {
                 return save_settings(std::move(app), std::move(settings));
               });
}

}  // namespace pelmor::cleaner
