#pragma once

// The log set-up of program entry: runs once, after the configuration is read and before
// anything else logs. It attaches the console, the log file (when file logging is on) and the
// crash-report forwarding (when crash reporting and its log forwarding are both configured),
// each with its own level, and reads the build information for the rest of start-up.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/diagnostics/build_info.hpp"
#include "core/error.hpp"
#include "core/log/console_output.hpp"
#include "core/log/crash_report_output.hpp"
#include "core/log/dispatch.hpp"
#include "core/log/rolling_file.hpp"

namespace pelmor::core {

// The logging and crash-reporting part of BackendConfig.
struct LoggingConfig {
  log::Level log_level = log::Level::warn;
  log::Level file_log_level = log::Level::warn;
  bool file_logging = true;
  std::uint64_t log_file_max_bytes = kDefaultLogFileMaxBytes;
  std::uint64_t log_file_max_files = kDefaultLogFileMaxFiles;
  bool devtools_logging = false;
  bool sentry_enabled = false;
  std::optional<std::string> sentry_dsn;
  std::optional<float> sentry_traces_sample_rate;
  bool sentry_logs_enabled = true;
};

LoggingConfig logging_config(const BackendConfig& config);

// Where the set-up looks; tests replace each of these.
struct LoggingEnvironment {
  EnvironmentLookup lookup = log::process_environment;  // for NO_COLOR
  log::LineWriter console_writer = log::write_to_stdout;
  std::optional<std::string> build_document;  // unset: the one compiled into the program
};

struct LoggingSetup {
  LoggingConfig config;
  BuildInfo build_info;
  // Filled by the crash-reporting manager while its client runs.
  std::shared_ptr<log::CrashReportSlot> crash_reports;
  // Present only with file logging on.
  std::optional<log::FileLoggingHandle> file_logging;
  // The attached outputs; program entry keeps them for the life of the process.
  std::vector<log::Attachment> outputs;
};

// The build information that stands in when the compiled document does not read.
BuildInfo fallback_build_info();

LoggingSetup init_logging(const LoggingConfig& config, const LoggingEnvironment& environment = {});

// Points the log file at the data folder's logs folder and opens it.
base::Result<void, AppError> attach_log_file(const log::FileLoggingHandle& handle,
                                             const std::filesystem::path& logs_dir);

}  // namespace pelmor::core
