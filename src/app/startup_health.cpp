/*
 * Keeps a count of failed starts in a file, judging each start only when the next one is recorded.
 * Both writers load the record, change it and save it whole, so an error at any step ends the
 * update and reaches the caller. Within a launch the attempt has to be recorded before the
 * success, since a start counts as good when its success time is not earlier than its start time.
 * A loaded text counts only if it is bound to the protected record that saving updates along with
 * the file.
 */
#include "app/startup_health.hpp"

#include <system_error>

#include "context/state_records.hpp"
#include "core/base/try.hpp"
#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::app {
namespace {

constexpr std::string_view kStartupHealthTarget = "pelmor::app::startup";

}  // namespace

// Without the clamp, -1 would convert to 18446744073709551615 and pass for a time far in the
// future.
std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// Only computes the path and creates nothing. A locator that is not managed and one with an empty
// resolver give the same error.
base::Result<std::filesystem::path, core::AppError> startup_health_path(
    const commands::AppHandle& app) {
  const auto locator = app.state().get<DataFolderLocator>();
  if (!locator || !locator->resolve) {
    return base::Unexpected(
        core::AppError::operation("Failed to resolve app data dir: no path resolver"));
  }
  auto folder = locator->resolve();
  if (!folder) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to resolve app data dir: {}", folder.error())));
  }
  return *folder / "runtime" / "startup-health.json";
}

// A failed encoding gives an empty text here, whereas save_startup_health reports it as an error.
std::string startup_health_text(const StartupHealth& health) {
  auto text = json::to_indented_text(health);
  return text ? *text : std::string();
}

base::Result<StartupHealth, core::AppError> load_startup_health(const commands::AppHandle& app) {
  auto path = PELMOR_TRY(startup_health_path(app));
  auto bytes = core::read_file(path);
  if (!bytes && bytes.error() == std::errc::no_such_file_or_directory) return StartupHealth{};
  if (!bytes) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to read startup health: {}", bytes.error().message())));
  }
  // The file is the user's to write, and it decides a rollback: only a record the program itself
  // stored counts. One it did not is no record; the next save puts the program's own in place.
  auto bound = context::is_bound_state(app, context::kStartupHealthRecord, *bytes);
  // Being unable to check the binding is an error, kept apart from a check that answers no, which
  // yields the default record below.
  if (!bound) {
    return base::Unexpected(
        core::AppError::operation(fmt::format("Failed to read startup health: {}", bound.error())));
  }
  if (!*bound) {
    PELMOR_LOG_WARN(kStartupHealthTarget,
                    "Ignored a startup health record that pelmor did not write; it counts as none",
                    log::field("path", core::path_text(path)));
    return StartupHealth{};
  }
  // Only bound text reaches the parser, so an unbound file gives the default record whether or not
  // it is valid JSON.
  auto health = json::from_text<StartupHealth>(*bytes);
  if (!health) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to parse startup health: {}", health.error().message)));
  }
  return std::move(*health);
}

base::Result<void, core::AppError> save_startup_health(const commands::AppHandle& app,
                                                       const StartupHealth& health) {
  auto path = PELMOR_TRY(startup_health_path(app));
  // Made from the data folder's kept top, never beyond a folder swapped for a link.
  if (const std::error_code made = core::make_folders(path.parent_path())) {
    return base::Unexpected(
        core::AppError::operation(fmt::format("Failed to create runtime dir: {}", made.message())));
  }
  // Encoded once: the same text is bound and written, so the bytes read back later match the
  // binding.
  auto text = json::to_indented_text(health);
  if (!text) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to encode startup health: {}", text.error().message)));
  }
  // Bound before the file is written (state_records.hpp), so no failed write lets a text count
  // that the program did not store; the file's turn before that, so no wait for another process
  // comes between the record's widening and its narrowing.
  const context::BoundStateLock lock;
  auto turn = core::DataFileTurn::take(path);
  if (!turn) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to write startup health: {}", turn.error().message())));
  }
  std::error_code written;
  // The callback does the file write and returns whether it succeeded, while the reason for a
  // failure leaves through `written`.
  auto recorded = context::store_bound_state(app, context::kStartupHealthRecord, *text, [&] {
    written = core::write_file_atomically(path, *text);
    return !written;
  });
  // Tested before `written`, which is still empty if recording failed before the callback ran and
  // would then read as success.
  if (!recorded) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to record startup health: {}", recorded.error())));
  }
  if (written) {
    return base::Unexpected(core::AppError::operation(
        fmt::format("Failed to write startup health: {}", written.message())));
  }
  return {};
}

base::Result<StartupHealth, core::AppError> load_startup_health_for_update(
    const commands::AppHandle& app) {
  auto health = load_startup_health(app);
  // The parse failure is recognised by its message, so this text must stay the same as the one in
  // load_startup_health. Other errors go back unchanged: a file that merely cannot be read now is
  // not moved.
  if (health || !health.error().display().contains("Failed to parse startup health")) {
    return health;
  }
  auto path = PELMOR_TRY(startup_health_path(app));
  auto aside = path;
  // += appends to the file name itself, where / would add a path component.
  aside += ".corrupt";
  // Renamed through the runtime folder's handle: a folder swapped for a link moves nothing
  // behind it.
  auto folder = windows::verified_folder(path.parent_path(), false);
  // A folder that cannot be opened counts as a failed move, so both cases share the log line and
  // the check below.
  const std::error_code moved =
      folder ? folder->rename(path.filename(), aside.filename(), true) : folder.error();
  PELMOR_LOG_WARN(kStartupHealthTarget, "Moved an unreadable startup health record aside",
                  log::field("error", health.error().display()),
                  log::field("moved_to", core::path_text(aside)),
                  log::field("move_error", moved ? moved.message() : std::string()));
  // The caller gets the original parse error, and because the writers stop on it, the record that
  // could not be moved is not overwritten.
  if (moved) return base::Unexpected(health.error());
  return StartupHealth{};
}

// Works on its own copy and reads no clock or file, so the result depends on the arguments alone.
// The start time moves to `now` on every path: starts at 1000, 1030 and 1060 with a grace of 120
// are each 30 seconds apart and never raise the count.
StartupHealth next_startup_attempt(StartupHealth health, std::uint64_t now,
                                   std::uint64_t grace_seconds, std::string version) {
  if (!health.last_start_at) {
    health.consecutive_failures = 0;
  } else if (health.last_success_at.value_or(0) >= *health.last_start_at) {
    // Equality counts as success, since a start and its success can fall within the same whole
    // second.
    health.consecutive_failures = 0;
  } else if (now >= *health.last_start_at && now - *health.last_start_at >= grace_seconds) {
    // With a start at 1000, a success at 900 and a grace of 120, a new start at 1120 turns 1 into
    // 2, while one at 1119 leaves 1. The test that `now` is not earlier keeps the unsigned
    // subtraction from wrapping, and the limit keeps the count from returning to 0.
    if (health.consecutive_failures != UINT32_MAX) ++health.consecutive_failures;
  }
  // A failed start within the grace period (or a clock that went back) keeps the count.
  health.last_start_at = now;
  health.last_version = std::move(version);
  return health;
}

base::Result<void, core::AppError> record_startup_attempt(const commands::AppHandle& app,
                                                          const StartupHealthClock& clock,
                                                          std::uint64_t grace_seconds) {
  auto health = PELMOR_TRY(load_startup_health_for_update(app));
  return save_startup_health(app, next_startup_attempt(std::move(health), clock.now_seconds(),
                                                       grace_seconds, clock.version));
}

// Leaves last_start_at alone, because the next attempt compares against it: a start at 1000 with a
// success at 1008 makes the next start reset the count. Clearing the count here as well lets a
// reader see 0 before that.
base::Result<void, core::AppError> mark_startup_success(const commands::AppHandle& app,
                                                        const StartupHealthClock& clock) {
  auto health = PELMOR_TRY(load_startup_health_for_update(app));
  health.last_success_at = clock.now_seconds();
  health.last_success_version = clock.version;
  health.consecutive_failures = 0;
  return save_startup_health(app, health);
}

}  // namespace pelmor::app
