#include "core/diagnostics/logging.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::core {
namespace {

struct Console {
  std::mutex mutex;
  std::vector<std::string> lines;

  log::LineWriter writer() {
    return [this](std::string_view line) {
      const std::lock_guard lock(mutex);
      lines.emplace_back(line);
    };
  }
  std::string text() {
    const std::lock_guard lock(mutex);
    std::string all;
    for (const auto& line : lines) all += line;
    return all;
  }
};

LoggingEnvironment environment_with(Console& console, std::optional<std::string> no_color = "1") {
  LoggingEnvironment environment;
  environment.lookup = [no_color](std::string_view name) -> std::optional<std::string> {
    if (name == "NO_COLOR") return no_color;
    return std::nullopt;
  };
  environment.console_writer = console.writer();
  return environment;
}

std::string read_logged_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class RecordingSink final : public log::CrashReportSink {
 public:
  void capture_log_event(const log::Event& event) override {
    const std::lock_guard lock(mutex);
    events.emplace_back(event.message);
  }
  void record_span_opened(const log::SpanData& span) override {
    const std::lock_guard lock(mutex);
    spans.emplace_back(span.name());
  }
  void record_span_closed(const log::SpanData&, base::WallTime) override {}

  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::string> spans;
};

TEST(InitLogging, FileLoggingOffMeansNoHandleAndNoFileOutput) {
  Console console;
  LoggingConfig config;
  config.file_logging = false;
  const auto setup = init_logging(config, environment_with(console));
  EXPECT_FALSE(setup.file_logging);
  EXPECT_EQ(setup.outputs.size(), 1u);
}

TEST(InitLogging, FileLimitsAreRaisedToTheirFloors) {
  struct Case {
    std::uint64_t bytes, files, want_bytes, want_files;
  };
  for (const auto& c : {Case{1000, 0, 1048576, 1}, Case{1048577, 3, 1048577, 3}}) {
    Console console;
    LoggingConfig config;
    config.log_file_max_bytes = c.bytes;
    config.log_file_max_files = c.files;
    const auto setup = init_logging(config, environment_with(console));
    ASSERT_TRUE(setup.file_logging);
    EXPECT_EQ(setup.file_logging->writer.config().max_bytes, c.want_bytes);
    EXPECT_EQ(setup.file_logging->writer.config().max_files, c.want_files);
    EXPECT_EQ(setup.file_logging->writer.current_size(), 0u);
    EXPECT_FALSE(setup.file_logging->writer.log_dir());
    EXPECT_EQ(setup.config.log_file_max_bytes, c.bytes);  // the configuration as passed in
  }
}

TEST(InitLogging, EachOutputHasItsOwnLevel) {
  pelmor::testing::TempFolder dir;
  Console console;
  LoggingConfig config;
  config.log_level = log::Level::off;
  config.file_log_level = log::Level::debug;
  {
    const auto setup = init_logging(config, environment_with(console));
    ASSERT_TRUE(setup.file_logging->writer.attach(dir.path()));
    PELMOR_LOG_DEBUG("pelmor::test", "debug for the file");
    PELMOR_LOG_TRACE("pelmor::test", "trace for nobody");
  }
  EXPECT_EQ(console.text(), "");
  const auto file = read_logged_file(dir.path() / "pelmor.log");
  EXPECT_NE(file.find("debug for the file"), std::string::npos);
  EXPECT_EQ(file.find("trace for nobody"), std::string::npos);

  Console second;
  config.log_level = log::Level::info;
  config.file_log_level = log::Level::error;
  {
    const auto setup = init_logging(config, environment_with(second));
    ASSERT_TRUE(setup.file_logging->writer.attach(dir.path()));
    PELMOR_LOG_INFO("pelmor::test", "info for the console");
  }
  EXPECT_NE(second.text().find("info for the console"), std::string::npos);
  EXPECT_EQ(read_logged_file(dir.path() / "pelmor.log").find("info for the console"),
            std::string::npos);
}

TEST(InitLogging, SecretsReachTheFileAndTheConsoleMasked) {
  pelmor::testing::TempFolder dir;
  Console console;
  LoggingConfig config;
  config.log_level = log::Level::debug;
  config.file_log_level = log::Level::debug;
  {
    const auto setup = init_logging(config, environment_with(console));
    ASSERT_TRUE(setup.file_logging->writer.attach(dir.path()));
    PELMOR_LOG_DEBUG("pelmor::test", "Sending Authorization: Bearer abc.DEF-123",
                     log::field("request", R"({"email":"a@b","password":"hunter2"})"));
    PELMOR_LOG_DEBUG("pelmor::test", "Redirect to http://127.0.0.1:5/cb?code=c0de&state=s7ate");
    PELMOR_LOG_DEBUG("pelmor::test", "Reply {}", R"({"data":{"token":"tok-1","refresh_token":"r-2"}})");
  }
  for (const std::string& text : {read_logged_file(dir.path() / "pelmor.log"), console.text()}) {
    for (const char* secret : {"abc.DEF-123", "hunter2", "c0de", "s7ate", "tok-1", "r-2"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
    }
    EXPECT_NE(text.find("Bearer [Filtered]"), std::string::npos) << text;
    EXPECT_NE(text.find("?code=[Filtered]&state=[Filtered]"), std::string::npos) << text;
    EXPECT_NE(text.find("a@b"), std::string::npos) << text;
  }
}

TEST(InitLogging, NoColorMustBeNonEmptyToSwitchColourOff) {
  for (const auto& [value, colour] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"", true}, {"1", false}}) {
    Console console;
    LoggingConfig config;
    config.log_level = log::Level::info;
    config.file_logging = false;
    {
      const auto setup = init_logging(config, environment_with(console, value));
      PELMOR_LOG_INFO("pelmor::test", "hello");
    }
    EXPECT_EQ(console.text().find('\x1b') != std::string::npos, colour) << value.value_or("unset");
  }
}

TEST(InitLogging, CrashReportOutputNeedsSwitchDsnAndForwarding) {
  struct Case {
    bool enabled;
    bool dsn;
    bool forwarding;
    bool output;
  };
  for (const auto& c : {Case{true, true, true, true}, Case{true, true, false, false},
                        Case{true, false, true, false}, Case{false, true, true, false}}) {
    Console console;
    LoggingConfig config;
    config.file_logging = false;
    config.sentry_enabled = c.enabled;
    if (c.dsn) config.sentry_dsn = "https://key@errors.example.com/1";
    config.sentry_logs_enabled = c.forwarding;
    const auto setup = init_logging(config, environment_with(console));
    EXPECT_EQ(setup.outputs.size(), c.output ? 2u : 1u);
    const auto sink = std::make_shared<RecordingSink>();
    setup.crash_reports->set(sink);
    {
      const auto info_span = PELMOR_SPAN_INFO("pelmor::test", "info_span");
      const auto debug_span = PELMOR_SPAN_DEBUG("pelmor::test", "debug_span");
      PELMOR_LOG_INFO("pelmor::test", "an info");
      PELMOR_LOG_WARN("pelmor::test", "a warning");
      PELMOR_LOG_ERROR("pelmor::test", "an error");
    }
    if (c.output) {
      EXPECT_EQ(sink->events, (std::vector<std::string>{"a warning", "an error"}));
      EXPECT_EQ(sink->spans, (std::vector<std::string>{"info_span"}));
    } else {
      EXPECT_TRUE(sink->events.empty());
    }
  }
}

TEST(InitLogging, BuildInfoFallsBackWhenTheDocumentDoesNotRead) {
  Console console;
  auto environment = environment_with(console);
  environment.build_document = "{not json";
  const auto setup = init_logging(LoggingConfig{}, environment);
  EXPECT_EQ(setup.build_info, fallback_build_info());
  EXPECT_EQ(setup.build_info.commit_hash, "unknown");
  EXPECT_EQ(setup.build_info.version, PELMOR_PACKAGE_VERSION);

  const auto compiled = init_logging(LoggingConfig{}, environment_with(console));
  EXPECT_EQ(compiled.build_info, load_build_info().value());
}

TEST(InitLogging, TakesTheLoggingPartOfTheConfiguration) {
  const auto backend = load_backend_config(
      [](std::string_view name) -> std::optional<std::string> {
        if (name == "PELMOR_LOG_LEVEL") return "debug";
        if (name == "PELMOR_LOG_FILE_MAX_FILES") return "9";
        return std::nullopt;
      },
      no_machine_variable);
  const auto config = logging_config(backend);
  EXPECT_EQ(config.log_level, log::Level::debug);
  EXPECT_EQ(config.log_file_max_files, 9u);
  EXPECT_TRUE(config.file_logging);
}

TEST(AttachLogFile, OpensTheLogInTheFolder) {
  pelmor::testing::TempFolder dir;
  const log::FileLoggingHandle handle{log::RollingFileWriter(log::file_logging_config(0, 0))};
  ASSERT_TRUE(attach_log_file(handle, dir.path()));
  ASSERT_TRUE(handle.writer.write("line\n"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pelmor.log"));
  const auto missing = attach_log_file(handle, dir.path() / "no" / "such" / "folder");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("IO error: ")) << missing.error().display();
}

}  // namespace
}  // namespace pelmor::core
