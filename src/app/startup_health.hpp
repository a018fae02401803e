#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/storage/data_files.hpp"

// The record of start attempts and successes in "runtime/startup-health.json", from which the
// updater tells a version that keeps failing to start.
namespace pelmor::app {

struct StartupHealth {
  std::optional<std::uint64_t> last_start_at;
  std::optional<std::uint64_t> last_success_at;
  std::optional<std::string> last_version;
  std::optional<std::string> last_success_version;
  std::uint32_t consecutive_failures = 0;

  friend bool operator==(const StartupHealth&, const StartupHealth&) = default;

  static auto json_record() {
    using R = StartupHealth;
    return json::record("StartupHealth", json::nullable("last_start_at", &R::last_start_at),
                        json::nullable("last_success_at", &R::last_success_at),
                        json::nullable("last_version", &R::last_version),
                        json::nullable("last_success_version", &R::last_success_version),
                        json::required("consecutive_failures", &R::consecutive_failures));
  }
};

// Where the data folder is: the roaming application-data folder joined with the identifier,
// from the shell's path resolver (managed by program entry), so the record does not wait for
// the context's folders.
struct DataFolderLocator {
  core::DataFolderResolver resolve;
};

// What the writers stamp a record with.
struct StartupHealthClock {
  // Whole Unix seconds; 0 before 1970.
  std::function<std::uint64_t()> now_seconds;
  std::string version;
};

inline constexpr std::uint64_t kDefaultStartupGraceSeconds = 120;

// "Failed to resolve app data dir: {}" when the data folder cannot be found.
base::Result<std::filesystem::path, core::AppError> startup_health_path(
    const commands::AppHandle& app);
// The default record when the file is missing, and when the file holds a text the protected
// record kStartupHealthRecord does not bind (one WARN): the data folder is the user's to write,
// and a forged record must not start a rollback. "Failed to read startup health: {}" (the file,
// or the protected record, cannot be read), "Failed to parse startup health: {}".
base::Result<StartupHealth, core::AppError> load_startup_health(const commands::AppHandle& app);
// Binds the new text to kStartupHealthRecord, then replaces the file in one step. "Failed to
// create runtime dir: {}", "Failed to encode startup health: {}", "Failed to record startup
// health: {}" (nothing written), "Failed to write startup health: {}".
base::Result<void, core::AppError> save_startup_health(const commands::AppHandle& app,
                                                       const StartupHealth& health);
// The file's text: two-space indentation, absent values as null, no final line break.
std::string startup_health_text(const StartupHealth& health);

// The writers' load: a record that does not parse is moved aside as
// "startup-health.json.corrupt" (WARN) and the default is used, so a torn file cannot end
// rollback detection for good.
base::Result<StartupHealth, core::AppError> load_startup_health_for_update(
    const commands::AppHandle& app);

// The start attempt. The previous start counts as failed (and the count rises by one, at most
// to 4294967295) when it has no success after it and at least `grace_seconds` have passed since
// it; a failed start within the grace period leaves the count as it is; a recorded success, or no
// previous start, sets it to 0.
StartupHealth next_startup_attempt(StartupHealth health, std::uint64_t now,
                                   std::uint64_t grace_seconds, std::string version);
base::Result<void, core::AppError> record_startup_attempt(const commands::AppHandle& app,
                                                          const StartupHealthClock& clock,
                                                          std::uint64_t grace_seconds);

// The success: stamps last_success_at and last_success_version and clears the count.
base::Result<void, core::AppError> mark_startup_success(const commands::AppHandle& app,
                                                        const StartupHealthClock& clock);

// Whole Unix seconds of the system clock, 0 before 1970.
std::uint64_t unix_seconds_now();

}  // namespace pelmor::app
