/*
 * Reads, writes and deletes a snapshot's text for the templates in the header, which do the JSON
 * work around it. Each coroutine hands its file step to the runtime's blocking pool and awaits it,
 * since those steps may wait for a lock or the disk. Results come back in two layers: the outer
 * tells whether the job ran, the inner how the file step went.
 */
#include "core/storage/durable_snapshot.hpp"

#include <system_error>

#include "core/base/utf.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking.hpp"
#include "core/storage/data_files.hpp"

namespace pelmor::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDurableSnapshotTarget = "pelmor::core::durable_snapshot";

AppError background_task_failed() { return AppError::io("background task failed"); }

}  // namespace

namespace detail {

asio::awaitable<base::Result<std::optional<std::string>, AppError>> read_snapshot_text(
    fs::path path) {
  using Read = base::Result<std::optional<std::string>, AppError>;
  // The lambda borrows `path`, which is a by-value parameter so that it lives in the coroutine
  // frame across the suspension.
  auto read = co_await runtime::run_blocking([&path]() -> Read {
    auto bytes = read_file(path);
    if (!bytes) {
      // read_file also reports this when a plain file stands where a folder should be, so that
      // counts as absent too.
      if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
      return base::Unexpected(AppError::io(bytes.error()));
    }
    // Bad UTF-8 is an error to the caller, while text that is not a valid envelope only becomes an
    // absent snapshot.
    if (!base::is_valid_utf8(*bytes)) {
      return base::Unexpected(AppError::io("stream did not contain valid UTF-8"));
    }
    return std::optional<std::string>(std::move(*bytes));
  });
  if (!read) co_return base::Unexpected(background_task_failed());
  co_return std::move(*read);
}

asio::awaitable<base::Result<void, AppError>> write_snapshot_text(fs::path path, std::string text) {
  using Written = base::Result<void, AppError>;
  auto written = co_await runtime::run_blocking([&path, &text]() -> Written {
    std::error_code error;
    // A bare file name has no parent to make; `error` then stays clear.
    if (path.has_parent_path()) error = make_folders(path.parent_path());
    if (error) return base::Unexpected(AppError::io(error));
    // The new file is moved over the old one in one step: a reader never finds the snapshot
    // missing while it is replaced.
    if (auto write_error = write_file_atomically(path, text)) {
      // Includes giving up on a turn that another process holds too long.
      return base::Unexpected(AppError::io(write_error));
    }
    return {};
  });
  if (!written) co_return base::Unexpected(background_task_failed());
  co_return std::move(*written);
}

void warn_undecodable_snapshot(const fs::path& path, const std::string& error) {
  PELMOR_LOG_WARN(kDurableSnapshotTarget, "Failed to deserialize durable snapshot",
                  log::field("path", path_text(path)), log::field("error", error));
}

// Any difference counts, newer or older: a file at 2 where 1 is expected is ignored.
void warn_schema_mismatch(const fs::path& path, std::uint32_t actual, std::uint32_t expected) {
  PELMOR_LOG_WARN(kDurableSnapshotTarget,
                  "Ignoring durable snapshot with mismatched schema version",
                  log::field("path", path_text(path)), log::field("actual", actual),
                  log::field("expected", expected));
}

std::uint64_t unix_millis(const base::Clock& clock) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch());
  // A clock set before 1970 gives 0; casting -5 would wrap to 18446744073709551611.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

}  // namespace detail

// The schema version is not consulted: the file goes whichever version it carries.
asio::awaitable<base::Result<void, AppError>> delete_durable_snapshot(DurableSnapshot snapshot) {
  using Removed = base::Result<void, AppError>;
  auto removed = co_await runtime::run_blocking([&snapshot]() -> Removed {
    // Ordered with the saves of the same snapshot: a save that is under way ends first.
    if (auto error = remove_file(snapshot.path)) return base::Unexpected(AppError::io(error));
    return {};
  });
  if (!removed) co_return base::Unexpected(background_task_failed());
  co_return std::move(*removed);
}

}  // namespace pelmor::core
