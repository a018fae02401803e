#pragma once

// The rolling log file: "pelmor.log" in the logs folder, rotated by size into
// "pelmor-<local date>-<NNN>.log" files of which only the newest `max_files` are kept.
//
// The writer exists from the start of logging but has no folder until start-up attaches one;
// lines written before that are dropped (the console still shows them). Every clone of a
// writer shares one locked state, and each line is written whole under that lock, so lines
// of many threads never interleave.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/log/filter.hpp"
#include "core/log/output.hpp"
#include "core/windows/data_files.hpp"

namespace pelmor::log {

inline constexpr std::string_view kLogFileName = "pelmor.log";
inline constexpr std::uint64_t kMinLogFileBytes = 1048576;
inline constexpr std::uint64_t kMinLogFiles = 1;
// How often a rotation is tried before the writer gives up renaming the live file and goes on
// in a fresh numbered file instead (the live file is held open by someone else).
inline constexpr int kRotationAttempts = 3;

struct FileLoggingConfig {
  std::uint64_t max_bytes = 10485760;
  std::uint64_t max_files = 5;
};

// The configured limits raised to their floors: 1 MiB and one rotated file.
FileLoggingConfig file_logging_config(std::uint64_t max_bytes, std::uint64_t max_files);

using IoResult = base::Result<void, std::string>;

// The local calendar date as "%Y-%m-%d"; tests give a fixed one.
using DateSource = std::function<std::string()>;
std::string local_date_today();

// Renames a file without replacing an existing one; false when it did not happen. Tests stand
// in for a live file that another program holds open.
using RenameFile =
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct RollingWriterState {
  // Opened without following a link at the file's name, and only when it is a plain file.
  std::optional<windows::AppendFile> file;
  std::optional<std::filesystem::path> log_dir;
  // The logs folder as checked when it was attached: the live file is opened, renamed and the
  // old files removed through it, so a folder swapped for a link later is never written through.
  std::optional<windows::VerifiedFolder> log_folder;
  std::uint64_t current_size = 0;
  FileLoggingConfig config;
  // Where `file` writes: the live file, or a numbered file when the live one could not be
  // renamed away.
  std::filesystem::path file_path;
  DateSource today = local_date_today;
  // Empty: the rename goes through `log_folder` (none without it).
  RenameFile rename;
};

// "pelmor-2025-03-01-007.log".
std::string rotated_file_name(std::string_view date, std::uint64_t number);
// The number of a rotated file of `date` ("pelmor-<date>-<n>.log" with n an unsigned 32-bit
// decimal, an optional "+" before it), or nothing for every other name.
std::optional<std::uint32_t> rotated_file_number(std::string_view name, std::string_view date);

// These run with the state's lock held (the writer takes it).
IoResult open_log_file(RollingWriterState& state);
IoResult rotate_log_file(RollingWriterState& state, const std::filesystem::path& live_path);

class RollingFileWriter {
 public:
  explicit RollingFileWriter(FileLoggingConfig config, DateSource today = local_date_today,
                             RenameFile rename = {});

  // Points the writer at the logs folder (replacing an earlier one) and opens the live file,
  // rotating it first when it is already full. A link or anything but a plain file in the live
  // file's place is refused (and logged at WARN), never written through.
  IoResult attach(const std::filesystem::path& log_dir) const;
  // Appends one formatted line (or any bytes) whole.
  IoResult write(std::string_view bytes) const;

  // A copy of the numbers, for tests and the setup's description.
  std::uint64_t current_size() const;
  std::optional<std::filesystem::path> log_dir() const;
  FileLoggingConfig config() const;
  // "RollingWriterState { file: ..., log_dir: ..., current_size: ..., config: ... }".
  std::string describe() const;

 private:
  struct Shared {
    std::mutex mutex;
    RollingWriterState state;
  };
  std::shared_ptr<Shared> inner_;
};

// Cloning shares the writer.
struct FileLoggingHandle {
  RollingFileWriter writer;
};

// The file output: the console's text form without colour, with secret-looking fields written
// as "[Filtered]", each line handed whole to the writer. A line that cannot be written is lost.
std::shared_ptr<Output> make_file_output(RollingFileWriter writer);

}  // namespace pelmor::log
