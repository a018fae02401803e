#include "core/log/rolling_file.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <limits>
#include <system_error>
#include <utility>

#include "core/log/format.hpp"
#include "core/log/log.hpp"
#include "core/log/text_format.hpp"
#include "core/log/value.hpp"

namespace pelmor::log {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRotatedPrefix = "pelmor-";
constexpr std::string_view kRotatedSuffix = ".log";

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Every step on a file of the logs folder goes through the folder as it was checked when it was
// attached (never by path): without it there is no file to size, name, rename or remove.
std::uint64_t size_on_disk(const RollingWriterState& state, const fs::path& path) {
  if (!state.log_folder) return 0;
  return state.log_folder->file_size(path.filename()).value_or(0);
}

bool name_taken(const RollingWriterState& state, const fs::path& path) {
  if (!state.log_folder) return true;
  auto kind = state.log_folder->kind(path.filename());
  return !kind || *kind != windows::EntryKind::kMissing;
}

// A rename that never replaces a file, in the logs folder as it was checked.
bool rename_log_file(RollingWriterState& state, const fs::path& from, const fs::path& to) {
  if (state.rename) return state.rename(from, to);
  if (!state.log_folder) return false;
  return !state.log_folder->rename(from.filename(), to.filename(), false);
}

// The entries of the logs folder.
std::vector<fs::path> log_folder_entries(const RollingWriterState& state, bool& failed) {
  failed = false;
  std::vector<fs::path> entries;
  if (!state.log_folder) {
    failed = true;
    return entries;
  }
  auto names = state.log_folder->list();
  if (!names) {
    failed = true;
    return entries;
  }
  for (const auto& name : *names) entries.push_back(*state.log_dir / name);
  return entries;
}

std::string utf8_name(const fs::path& path) { return detail::path_text(path.filename()); }

// 1 + the highest number of today's rotated files; 1 when there is none or the folder cannot
// be listed.
std::uint64_t next_rotation_number(const RollingWriterState& state, std::string_view date) {
  if (!state.log_dir) return 1;
  std::uint64_t highest = 0;
  bool failed = false;
  for (const auto& entry : log_folder_entries(state, failed)) {
    if (const auto n = rotated_file_number(utf8_name(entry), date)) {
      highest = std::max<std::uint64_t>(highest, *n);
    }
  }
  return failed ? 1 : highest + 1;
}

// A numbered name of `date` that no file has yet, from `number` on: a rotated file is never
// overwritten, whatever stands in the folder.
fs::path free_rotated_path(const RollingWriterState& state, const fs::path& dir,
                           std::string_view date, std::uint64_t number) {
  for (int tries = 0; tries < 10000; ++tries, ++number) {
    auto candidate = dir / rotated_file_name(date, number);
    if (!name_taken(state, candidate)) return candidate;
  }
  return {};
}

void prune_rotated_files(const RollingWriterState& state) {
  if (!state.log_dir || !state.log_folder) return;
  struct Entry {
    fs::path path;
    fs::file_time_type written;
    std::string name;
  };
  std::vector<Entry> entries;
  bool failed = false;
  for (const auto& path : log_folder_entries(state, failed)) {
    auto name = utf8_name(path);
    if (name.size() < kRotatedPrefix.size() || !name.starts_with(kRotatedPrefix) ||
        !name.ends_with(kRotatedSuffix)) {
      continue;
    }
    std::error_code time_ec;
    const auto written = fs::last_write_time(path, time_ec);
    entries.push_back(Entry{path, time_ec ? fs::file_time_type::min() : written, std::move(name)});
  }
  if (failed) return;
  // Oldest first; files written in the same instant go by name, which orders their numbers.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.written != b.written ? a.written < b.written : a.name < b.name;
  });
  std::size_t remaining = entries.size();
  for (const auto& entry : entries) {
    if (remaining <= state.config.max_files) break;
    (void)state.log_folder->remove(entry.path.filename());
    --remaining;
  }
}

void close_file(RollingWriterState& state) {
  state.file.reset();
  state.file_path.clear();
  state.current_size = 0;
}

IoResult open_for_append(RollingWriterState& state, const fs::path& path) {
  if (!state.log_folder) {
    return std::unexpected(
        fmt::format("failed to open log file {}: no logs folder", detail::path_text(path)));
  }
  auto file = state.log_folder->append(path.filename());
  if (!file) {
    return std::unexpected(fmt::format("failed to open log file {}: {}", detail::path_text(path),
                                       file.error().message()));
  }
  // The size of what was opened, not of whatever a name stood for before.
  auto size = file->size();
  state.file = std::move(*file);
  state.file_path = path;
  state.current_size = size ? *size : 0;
  return {};
}

}  // namespace

FileLoggingConfig file_logging_config(std::uint64_t max_bytes, std::uint64_t max_files) {
  return FileLoggingConfig{std::max(max_bytes, kMinLogFileBytes),
                           std::max(max_files, kMinLogFiles)};
}

std::string local_date_today() {
  static std::mutex mutex;  // std::localtime shares one buffer
  const auto now = std::time(nullptr);
  const std::lock_guard lock(mutex);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return "1970-01-01";
  return fmt::format("{:04}-{:02}-{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
}

std::string rotated_file_name(std::string_view date, std::uint64_t number) {
  return fmt::format("{}{}-{:03}{}", kRotatedPrefix, date, number, kRotatedSuffix);
}

std::optional<std::uint32_t> rotated_file_number(std::string_view name, std::string_view date) {
  const auto prefix = fmt::format("{}{}-", kRotatedPrefix, date);
  if (name.size() < prefix.size() + kRotatedSuffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(kRotatedSuffix)) {
    return std::nullopt;
  }
  auto middle = name.substr(prefix.size(), name.size() - prefix.size() - kRotatedSuffix.size());
  if (!middle.empty() && middle.front() == '+') middle.remove_prefix(1);
  if (middle.empty()) return std::nullopt;
  std::uint32_t number = 0;
  const auto* end = middle.data() + middle.size();
  const auto [ptr, ec] = std::from_chars(middle.data(), end, number);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return number;
}

IoResult open_log_file(RollingWriterState& state) {
  if (!state.log_dir) return {};
  const auto live = *state.log_dir / std::string(kLogFileName);
  auto size = size_on_disk(state, live);
  // A live file that will not rotate away (another program holds it open without sharing
  // deletion) must not grow without bound: after a few tries the log goes on in a fresh
  // numbered file, which later rotations close and pruning removes in turn.
  for (int attempt = 0; attempt < kRotationAttempts && size >= state.config.max_bytes; ++attempt) {
    if (auto rotated = rotate_log_file(state, live); !rotated) return rotated;
    size = size_on_disk(state, live);
  }
  if (size >= state.config.max_bytes) {
    const auto date = state.today();
    const auto fresh =
        free_rotated_path(state, *state.log_dir, date, next_rotation_number(state, date));
    if (fresh.empty()) return std::unexpected(std::string("no free name for a log file"));
    close_file(state);
    return open_for_append(state, fresh);
  }
  return open_for_append(state, live);
}

IoResult rotate_log_file(RollingWriterState& state, const fs::path& live_path) {
  // Our own handle goes first, so that it never stands in the way of the rename.
  close_file(state);
  // An empty live file is not worth a numbered file of its own.
  if (name_taken(state, live_path) && size_on_disk(state, live_path) > 0) {
    const auto date = state.today();
    const auto dir = state.log_dir ? *state.log_dir : live_path.parent_path();
    const auto target = free_rotated_path(state, dir, date, next_rotation_number(state, date));
    if (!target.empty()) (void)rename_log_file(state, live_path, target);
  }
  prune_rotated_files(state);
  return {};
}

RollingFileWriter::RollingFileWriter(FileLoggingConfig config, DateSource today, RenameFile rename)
    : inner_(std::make_shared<Shared>()) {
  inner_->state.config = config;
  if (today) inner_->state.today = std::move(today);
  if (rename) inner_->state.rename = std::move(rename);
}

IoResult RollingFileWriter::attach(const fs::path& log_dir) const {
  IoResult opened;
  {
    const std::lock_guard lock(inner_->mutex);
    auto& state = inner_->state;
    state.log_dir = log_dir;
    close_file(state);
    // The folder is checked once, here: under the data folder from its kept top, one step at a
    // time. Without it no file is opened.
    auto folder = windows::verified_folder(log_dir, false);
    if (folder) {
      state.log_folder = std::move(*folder);
      opened = open_log_file(state);
    } else {
      state.log_folder.reset();
      state.log_dir.reset();
      opened = std::unexpected(fmt::format("failed to open the logs folder {}: {}",
                                           detail::path_text(log_dir), folder.error().message()));
    }
  }
  // Outside the lock: this line comes back to the writer (which drops it while it has no file).
  if (!opened) {
    PELMOR_LOG_WARN("pelmor::core::log", "Failed to open the log file",
                    field("error", opened.error()));
  }
  return opened;
}

IoResult RollingFileWriter::write(std::string_view bytes) const {
  const std::lock_guard lock(inner_->mutex);
  auto& state = inner_->state;
  if (!state.file) {
    if (auto opened = open_log_file(state); !opened) return opened;
  }
  if (state.config.max_bytes != 0 && state.log_dir && state.current_size > 0 &&
      saturating_add(state.current_size, bytes.size()) >= state.config.max_bytes) {
    if (auto rotated = rotate_log_file(state, *state.log_dir / std::string(kLogFileName));
        !rotated) {
      return rotated;
    }
  }
  if (!state.file) {
    if (auto opened = open_log_file(state); !opened) return opened;
    if (!state.file) return {};  // no folder attached yet: the line is dropped
  }
  if (state.file->write(bytes)) {
    // The next line reopens the file instead of failing on a broken stream for ever.
    close_file(state);
    return std::unexpected(std::string("failed to write whole buffer"));
  }
  state.current_size = saturating_add(state.current_size, bytes.size());
  return {};
}

std::uint64_t RollingFileWriter::current_size() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->state.current_size;
}

std::optional<fs::path> RollingFileWriter::log_dir() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->state.log_dir;
}

FileLoggingConfig RollingFileWriter::config() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->state.config;
}

std::string RollingFileWriter::describe() const {
  const std::lock_guard lock(inner_->mutex);
  const auto& state = inner_->state;
  const auto file = state.file ? fmt::format("Some({:?})", detail::path_text(state.file_path))
                               : std::string("None");
  const auto dir = state.log_dir ? fmt::format("Some({:?})", detail::path_text(*state.log_dir))
                                 : std::string("None");
  return fmt::format(
      "FileLoggingHandle {{ writer: RollingFileWriter {{ inner: RollingWriterState {{ file: {}, "
      "log_dir: {}, current_size: {}, config: FileLoggingConfig {{ max_bytes: {}, max_files: {} "
      "}} }} }} }}",
      file, dir, state.current_size, state.config.max_bytes, state.config.max_files);
}

namespace {

class FileOutput final : public Output {
 public:
  explicit FileOutput(RollingFileWriter writer) : writer_(std::move(writer)) {}

  void write(const Event& event) override {
    fmt::memory_buffer line;
    format_event(
        line, event,
        TextOptions{.colour = false, .time = true, .thread = true, .filter_sensitive = true});
    // A line that cannot be written is lost; logging about it would only loop back here.
    (void)writer_.write(std::string_view(line.data(), line.size()));
  }

 private:
  RollingFileWriter writer_;
};

}  // namespace

std::shared_ptr<Output> make_file_output(RollingFileWriter writer) {
  return std::make_shared<FileOutput>(std::move(writer));
}

}  // namespace pelmor::log
