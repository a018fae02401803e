#pragma once

// Crash reporting to the crash-reporting service (a Sentry-compatible envelope endpoint).
//
// Crash reports leave the machine only when the build or the environment configures a
// destination and the user's privacy setting allows it. What they carry is filtered: user
// names in profile paths are masked and secret-looking fields are dropped.

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/base/result.hpp"
#include "core/config.hpp"
#include "core/diagnostics/build_info.hpp"
#include "core/diagnostics/crash_reporting_control.hpp"
#include "core/diagnostics/logging.hpp"
#include "core/error.hpp"
#include "core/http/http_client.hpp"
#include "core/json/value.hpp"
#include "core/log/crash_report_output.hpp"
#include "core/log/rolling_file.hpp"

namespace pelmor::crash_reporting {

// Where crash reports go: "{scheme}://{public_key}@{host}[:{port}]{path}/{project_id}".
struct SentryDsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::uint16_t port = 0;  // 0: the scheme's default
  std::string path;        // "" or "/prefix"
  std::string project_id;

  std::string envelope_url() const;
};

// https addresses, and plain http only to this machine (tests and local relays).
base::Result<SentryDsn, std::string> parse_sentry_dsn(std::string_view text);

inline constexpr float kDefaultTracesSampleRate = 0.2f;
inline constexpr std::size_t kMaxBreadcrumbs = 100;
inline constexpr std::string_view kPlatformTag = "native-desktop-cpp";

struct CrashReportingOptions {
  bool enabled = false;
  std::optional<std::string> dsn;
  std::optional<std::string> environment;
  std::optional<float> traces_sample_rate;
  bool logs_enabled = true;
  std::string commit_hash;
  std::string version;
  std::int32_t build_timestamp = 0;
  std::int32_t build_number = 0;
};

CrashReportingOptions crash_reporting_options(const core::LoggingConfig& config,
                                              const core::BuildInfo& build_info);

// The tags, extras and user every crash report carries.
struct CrashReportScope {
  std::map<std::string, std::string> tags;
  json::Value extra = json::Value::object();
  std::optional<std::string> user_id;
};

// Fills the scope from the build and the signed-in user (none clears the user).
void observability_tags(CrashReportScope& scope, const CrashReportingOptions& options,
                        const std::optional<std::string>& user_id);

// The running crash-reporting client. It takes events and spans from the log on the logging
// threads, builds the reports there and queues them; one thread of its own sends them, so a
// slow or absent service never holds up a thread that logs.
class CrashReportClient final : public log::CrashReportSink {
 public:
  struct Settings {
    SentryDsn dsn;
    std::string release;
    std::optional<std::string> environment;
    double error_sample_rate = 1.0;
    double traces_sample_rate = kDefaultTracesSampleRate;
    std::size_t max_breadcrumbs = kMaxBreadcrumbs;
    bool logs_enabled = true;
    std::string sdk_version;
  };

  CrashReportClient(Settings settings, std::unique_ptr<http::HttpClient> http);
  ~CrashReportClient() override;
  CrashReportClient(const CrashReportClient&) = delete;
  CrashReportClient& operator=(const CrashReportClient&) = delete;

  void set_scope(CrashReportScope scope);

  void capture_log_event(const log::Event& event) override;
  void record_span_opened(const log::SpanData& span) override;
  void record_span_closed(const log::SpanData& span, base::WallTime closed_at) override;

  // Waits until every queued report has been sent (or failed); false when `limit` passed.
  bool flush(std::chrono::milliseconds limit);
  // Sends what is queued for up to `limit`, then stops the sender. Later events are dropped.
  void close(std::chrono::milliseconds limit = std::chrono::seconds(2));

  // Counters for tests and diagnostics.
  std::size_t sent() const;
  std::size_t dropped() const;

  struct Sender;
  struct OpenSpan;

 private:
  json::Value build_event(const log::Event& event);
  void enqueue(const std::string& event_id, std::string_view item_type, const json::Value& body);
  bool sampled(double rate);

  const Settings settings_;
  std::shared_ptr<Sender> sender_;

  std::mutex scope_mutex_;
  CrashReportScope scope_;
  std::deque<json::Value> breadcrumbs_;
  std::unordered_map<std::uint64_t, std::shared_ptr<OpenSpan>> open_spans_;
  std::uint64_t random_state_;
};

using HttpClientFactory = std::function<std::unique_ptr<http::HttpClient>()>;

// The crash-reporting manager, managed state of the application. It keeps the options from
// the configuration and the build, and the one running client (if any), which it places in
// the log's crash-report slot.
class NativeSentryManager final : public core::CrashReportingControl {
 public:
  NativeSentryManager(CrashReportingOptions options, std::shared_ptr<log::CrashReportSlot> slot,
                      HttpClientFactory http_factory = {});
  ~NativeSentryManager() override;

  // true: starts the client once, when the configuration enables crash reporting and names a
  // destination. false: takes the running client out of the log and closes it.
  void init_sentry(bool enabled) override;
  // The signed-in user (none after sign-out); applied at once to a running client.
  void set_crash_reporting_user(std::optional<std::string> user_id);
  void set_user(std::optional<std::string> user_id) override {
    set_crash_reporting_user(std::move(user_id));
  }

  bool active() const;
  std::shared_ptr<CrashReportClient> client() const;
  const CrashReportingOptions& options() const { return options_; }

 private:
  const CrashReportingOptions options_;
  const std::shared_ptr<log::CrashReportSlot> slot_;
  const HttpClientFactory http_factory_;

  mutable std::mutex mutex_;
  std::optional<std::string> user_id_;
  std::shared_ptr<CrashReportClient> active_;
};

// The manager as program entry and the installer build it, from the configuration of the
// environment and the build information.
std::shared_ptr<NativeSentryManager> make_sentry_manager(
    const core::BackendConfig& config, const core::BuildInfo& build_info,
    std::shared_ptr<log::CrashReportSlot> slot);

// Registers the manager as managed state under its own type and as the settings'
// CrashReportingControl, so that a change of the privacy settings starts or stops crash reporting
// for real. With the log set-up managed (core::LoggingSetup, as program entry manages it) the
// manager fills the set-up's own crash-report slot, the one its forwarding writes to, with the
// options the set-up was made from; without it, from the managed configuration (else one read
// from the machine's environment), in a slot of its own that no output reads.
commands::InstallFailures install_crash_reporting(commands::CommandTable& table,
                                                  commands::AppHandle& app);

}  // namespace pelmor::crash_reporting
