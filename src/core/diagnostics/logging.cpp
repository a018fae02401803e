#include "core/diagnostics/logging.hpp"

#include <utility>

#include "core/log/filter.hpp"

namespace pelmor::core {

LoggingConfig logging_config(const BackendConfig& config) {
  return LoggingConfig{
      .log_level = config.log_level,
      .file_log_level = config.file_log_level,
      .file_logging = config.file_logging,
      .log_file_max_bytes = config.log_file_max_bytes,
      .log_file_max_files = config.log_file_max_files,
      .devtools_logging = config.devtools_logging,
      .sentry_enabled = config.sentry_enabled,
      .sentry_dsn = config.sentry_dsn,
      .sentry_traces_sample_rate = config.sentry_traces_sample_rate,
      .sentry_logs_enabled = config.sentry_logs_enabled,
  };
}

BuildInfo fallback_build_info() {
  return BuildInfo{.commit_hash = "unknown",
                   .build_timestamp = 0,
                   .version = PELMOR_PACKAGE_VERSION,
                   .build_number = 0};
}

LoggingSetup init_logging(const LoggingConfig& config, const LoggingEnvironment& environment) {
  LoggingSetup setup;
  setup.config = config;
  if (config.file_logging) {
    setup.file_logging = log::FileLoggingHandle{log::RollingFileWriter(
        log::file_logging_config(config.log_file_max_bytes, config.log_file_max_files))};
  }
  // No output is attached yet, so a document that does not read is not logged about.
  auto build_info = environment.build_document ? load_build_info_from(*environment.build_document)
                                               : load_build_info();
  setup.build_info = build_info ? *std::move(build_info) : fallback_build_info();
  setup.crash_reports = std::make_shared<log::CrashReportSlot>();

  const auto colour = log::console_colour(environment.lookup);
  setup.outputs.push_back(log::attach(log::make_console_output(log::ConsoleOptions{
                                          .colour = colour, .writer = environment.console_writer}),
                                      config.log_level));
  if (setup.file_logging) {
    setup.outputs.push_back(
        log::attach(log::make_file_output(setup.file_logging->writer), config.file_log_level));
  }
  if (config.sentry_enabled && config.sentry_dsn && config.sentry_logs_enabled) {
    setup.outputs.push_back(
        log::attach(log::make_crash_report_output(setup.crash_reports), log::Level::info));
  }
  return setup;
}

base::Result<void, AppError> attach_log_file(const log::FileLoggingHandle& handle,
                                             const std::filesystem::path& logs_dir) {
  if (auto attached = handle.writer.attach(logs_dir); !attached) {
    return base::Unexpected(AppError::io(attached.error()));
  }
  return {};
}

}  // namespace pelmor::core
