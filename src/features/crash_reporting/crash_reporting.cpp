/*
 * Turns log events and finished spans into JSON reports and posts them to the endpoint named by a
 * DSN. The manager parses the DSN, creates one client and puts it in the log's slot; the logging
 * threads then call the client, which builds each report under scope_mutex_ and hands the finished
 * text to a bounded queue. A single sender thread empties that queue under a second mutex, which
 * it releases during each request. Spans are gathered under the root of their trace and leave as
 * one transaction when the root closes. Stopping runs in the opposite order: out of the slot
 * first, then the queue is flushed within a limit, cleared, and the thread ended.
 */
#include "features/crash_reporting/crash_reporting.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/base/random.hpp"
#include "core/base/rfc3339.hpp"
#include "core/diagnostics/redaction.hpp"
#include "core/http/url.hpp"
#include "core/log/format.hpp"
#include "core/log/text_format.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::crash_reporting {
namespace {

// Reports waiting to be sent; beyond this a burst of errors drops the newest rather than
// holding memory for a service that does not answer.
constexpr std::size_t kMaxQueuedReports = 64;
// Children kept per traced stretch of work.
constexpr std::size_t kMaxSpansPerTransaction = 1000;

// Gives two hex digits per byte and at most 32 digits, because the count is cut to the 16-byte
// buffer: random_hex(16) yields a 32-digit id.
std::string random_hex(std::size_t bytes) {
  std::array<std::byte, 16> buffer{};
  bytes = std::min(bytes, buffer.size());
  if (!base::fill_random(std::span(buffer.data(), bytes))) {
    // Without the system's random source the id only has to be unlikely to repeat.
    static std::atomic<std::uint64_t> counter{0};
    // The counter keeps two calls in the same clock tick apart; the clock keeps a new process from
    // starting over with the same ids.
    const auto n =
        counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // n holds eight bytes, so bytes 8 to 15 repeat bytes 0 to 7. The remainder also keeps the
    // shift at 56 or less; shifting a 64-bit value by 64 would be undefined.
    for (std::size_t i = 0; i < bytes; ++i) buffer[i] = static_cast<std::byte>(n >> ((i % 8) * 8));
  }
  std::string hex;
  for (std::size_t i = 0; i < bytes; ++i) {
    fmt::format_to(std::back_inserter(hex), "{:02x}", static_cast<unsigned>(buffer[i]));
  }
  return hex;
}

double unix_seconds(base::WallTime time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

std::string timestamp_text(base::WallTime time) {
  return base::format_rfc3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(time),
                              base::TimePrecision::kMicros);
}

// Folds the log's levels into the four names used in reports: trace becomes "debug", and off, like
// any value outside the enum, ends as "error".
std::string_view sentry_level(log::Level level) {
  switch (level) {
    case log::Level::trace:
    case log::Level::debug:
      return "debug";
    case log::Level::info:
      return "info";
    case log::Level::warn:
      return "warning";
    case log::Level::error:
    case log::Level::off:
      break;
  }
  return "error";
}

// A field as it may leave the machine: secrets dropped, user names masked.
json::Value report_value(std::string_view key, const log::Value& value) {
  // The key is judged before the value's kind, so a number or boolean under a sensitive key is
  // replaced too.
  if (log::is_sensitive_field(key)) return std::string(log::kFilteredValue);
  switch (value.kind()) {
    case log::Value::Kind::integer:
      return value.integer();
    case log::Value::Kind::unsigned_integer:
      return value.unsigned_integer();
    case log::Value::Kind::floating:
      return value.floating();
    case log::Value::Kind::boolean:
      return value.boolean();
    case log::Value::Kind::string:
      break;
  }
  // Numbers and booleans have returned above with their JSON type kept; only text goes through the
  // two redaction passes.
  return core::redact_user_paths(core::redact_secrets(value.string()));
}

// Fields become members of one object, so when a key occurs twice the later field wins.
json::Value report_fields(std::span<const log::Field> fields) {
  auto object = json::Value::object();
  for (const auto& f : fields) object[std::string(f.key)] = report_value(f.key, f.value);
  return object;
}

// Starts from an explicit array so that an empty container gives [] rather than null.
template <class Container>
json::Value array_of(const Container& values) {
  auto array = json::Value::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

// The pause a 429 asks for: Retry-After in seconds, else a minute; at most an hour.
std::chrono::seconds retry_after(const http::HttpResponse& response) {
  // The header counts only if all of it is a number that fits: "120" gives 120 and "7200" is cut
  // to 3600, while a date, trailing text or an overflowing number leaves the default of 60.
  const auto header = response.headers.find("Retry-After");
  std::uint32_t seconds = 60;
  if (header) {
    std::uint32_t parsed = 0;
    const auto* end = header->data() + header->size();
    if (const auto [ptr, ec] = std::from_chars(header->data(), end, parsed);
        ec == std::errc() && ptr == end) {
      seconds = parsed;
    }
  }
  return std::chrono::seconds(std::min<std::uint32_t>(seconds, 3600));
}

bool is_loopback_url(const SentryDsn& dsn) { return http::is_loopback_host(dsn.host); }

}  // namespace

// The port is written only when it differs from the scheme's default, and a host containing a
// colon (an IPv6 address) gets brackets so its colons are not read as a port. Path "/prefix" with
// project "42" ends in "/prefix/api/42/envelope/".
std::string SentryDsn::envelope_url() const {
  const bool default_port =
      port == 0 || (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
  const auto host_text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return fmt::format("{}://{}{}{}/api/{}/envelope/", scheme, host_text,
                     default_port ? std::string() : fmt::format(":{}", port), path, project_id);
}

base::Result<SentryDsn, std::string> parse_sentry_dsn(std::string_view text) {
  const auto trimmed = core::trim_unicode_white_space(text);
  const auto scheme_end = trimmed.find("://");
  const auto at = trimmed.find('@');
  // Requiring the @ after the scheme also protects the unsigned length below: the first @ past
  // that point is at least three characters on, so the subtraction can reach zero, an empty key,
  // but cannot wrap.
  if (scheme_end == std::string_view::npos || at == std::string_view::npos || at < scheme_end) {
    return std::unexpected(std::string("not a DSN: expected scheme://key@host/project"));
  }
  SentryDsn dsn;
  dsn.public_key = std::string(trimmed.substr(scheme_end + 3, at - scheme_end - 3));
  if (const auto colon = dsn.public_key.find(':'); colon != std::string::npos) {
    dsn.public_key.resize(colon);  // a legacy secret part is never sent
  }
  if (dsn.public_key.empty()) return std::unexpected(std::string("the DSN has no public key"));
  // The rest is an ordinary URL once the key is out of it.
  const auto url_text =
      std::string(trimmed.substr(0, scheme_end + 3)) + std::string(trimmed.substr(at + 1));
  auto url = http::parse_url(url_text);
  if (!url) return std::unexpected("invalid DSN address: " + url.error());
  dsn.scheme = url->scheme;
  dsn.host = url->host;
  dsn.port = url->port;
  // Checked on the parsed URL rather than on the raw text, so the rule applies to the very host
  // that is stored for sending.
  if (!url->secure() && !http::is_loopback_host(url->host)) {
    return std::unexpected(std::string("crash reports are sent over https only"));
  }
  std::string_view target = url->target;
  if (const auto query = target.find('?'); query != std::string_view::npos) {
    target = target.substr(0, query);
  }
  while (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
  // The last segment is the project and what precedes it the path: "/prefix/42/" has lost its
  // final slash, the last slash is at 7, so the path is "/prefix" and the project "42". "/42"
  // gives an empty path, and a bare "/" leaves no project and is refused below.
  const auto last = target.rfind('/');
  dsn.project_id = std::string(target.substr(last + 1));
  dsn.path = std::string(target.substr(0, last));
  if (dsn.project_id.empty()) return std::unexpected(std::string("the DSN has no project id"));
  return dsn;
}

CrashReportingOptions crash_reporting_options(const core::LoggingConfig& config,
                                              const core::BuildInfo& build_info) {
  // The environment is left unset, so reports made from these options omit that member.
  return CrashReportingOptions{
      .enabled = config.sentry_enabled,
      .dsn = config.sentry_dsn,
      .environment = std::nullopt,
      .traces_sample_rate = config.sentry_traces_sample_rate,
      .logs_enabled = config.sentry_logs_enabled,
      .commit_hash = build_info.commit_hash,
      .version = build_info.version,
      .build_timestamp = build_info.build_timestamp,
      .build_number = build_info.build_number,
  };
}

// Overwrites its own keys and leaves other tags and extras in the scope alone; the user is
// replaced even when user_id is empty.
void observability_tags(CrashReportScope& scope, const CrashReportingOptions& options,
                        const std::optional<std::string>& user_id) {
  scope.tags["platform"] = std::string(kPlatformTag);
  scope.tags["app_version"] = options.version;
  scope.tags["build_dist"] = std::to_string(options.build_number);
  scope.tags["git_commit_hash"] = options.commit_hash;
  scope.tags["release"] = "pelmor@" + options.version;
  scope.extra["build_number"] = options.build_number;
  scope.extra["build_timestamp"] = options.build_timestamp;
  // The extra turns "unknown" into an empty string, while the tag above keeps the hash exactly as
  // the build gave it.
  scope.extra["git_commit_hash"] = options.commit_hash == "unknown" ? "" : options.commit_hash;
  scope.user_id = user_id;
}

// ---------------------------------------------------------------------------------------------
// The sender thread.

struct CrashReportClient::Sender {
  // The HTTP client, url and headers are filled in before the thread starts and then used by that
  // thread without the lock.
  std::unique_ptr<http::HttpClient> http;
  std::string url;
  http::HttpHeaders headers;

  // Guards the queue, both flags, both counters and paused_until. It is separate from the client's
  // scope_mutex_, so building a report does not hold up the sender.
  std::mutex mutex;
  std::condition_variable wake;
  // Signalled whenever a report has been dealt with, which is what flush() waits for; wake is the
  // opposite direction, telling run() about new work or closing.
  std::condition_variable idle;
  std::deque<std::string> queue;
  // A report being sent has already left the queue, so an empty queue alone does not mean that
  // everything is done.
  bool in_flight = false;
  bool closing = false;
  std::size_t sent = 0;
  std::size_t dropped = 0;
  // Its token goes with every request, so close() can ask the one under way to give up instead of
  // waiting out its timeout.
  std::stop_source cancel;
  std::thread thread;
  // After the service says it is overloaded (429 with Retry-After), reports are dropped until
  // this time instead of adding to its load.
  std::chrono::steady_clock::time_point paused_until{};

  // Body of the sender thread: takes one report at a time, oldest first, until closing is set and
  // the queue is empty.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return closing || !queue.empty(); });
      // The wait ends only with work or with closing, so an empty queue here means closing.
      if (queue.empty()) break;
      auto body = std::move(queue.front());
      queue.pop_front();
      // Reports queued during a pause are discarded one by one as they reach the front; flush()
      // must still be told, since this may have been the last one.
      if (std::chrono::steady_clock::now() < paused_until) {
        ++dropped;
        idle.notify_all();
        continue;
      }
      in_flight = true;
      // The lock must be released here: logging threads need it to queue reports during the
      // request, and send() takes the same mutex after a 429, which would deadlock if it were
      // still held.
      lock.unlock();
      const bool delivered = send(std::move(body));
      lock.lock();
      in_flight = false;
      ++(delivered ? sent : dropped);
      idle.notify_all();
    }
    idle.notify_all();
  }

  // Makes one attempt and reports success for a 2xx status only. Anything else is counted as
  // dropped by run() and not tried again.
  bool send(std::string body) {
    http::HttpRequest request;
    request.method = http::Method::kPost;
    request.url = url;
    request.headers = headers;
    request.body = std::move(body);
    request.connect_timeout = std::chrono::seconds(5);
    request.total_timeout = std::chrono::seconds(15);
    request.max_body_bytes = 65536;
    request.cancel = cancel.get_token();
    const auto response = http->send(request);
    // Nothing is logged about a failed report: the log would only feed it back here.
    if (!response) return false;
    if (response->status == 429) {
      const std::lock_guard lock(mutex);
      paused_until = std::chrono::steady_clock::now() + retry_after(*response);
    }
    return response->status >= 200 && response->status < 300;
  }

  // Called from logging threads and never waits for room: with 64 reports waiting, the 65th is
  // counted as dropped and discarded.
  void enqueue(std::string body) {
    {
      const std::lock_guard lock(mutex);
      if (closing || queue.size() >= kMaxQueuedReports) {
        ++dropped;
        return;
      }
      queue.push_back(std::move(body));
    }
    // Notified after the mutex is released, so the woken thread does not at once block on it.
    wake.notify_one();
  }
};

// A traced span between its opening and its closing. Descendants share ownership of the root, so
// its record stays valid even if one of them closes after it; the root holds finished children as
// plain JSON, which avoids a cycle of pointers.
struct CrashReportClient::OpenSpan {
  std::string trace_id;
  std::string span_id;
  std::string parent_span_id;      // empty for the root of a trace
  std::shared_ptr<OpenSpan> root;  // null when this is the root
  std::string name;
  std::string target;
  base::WallTime opened_at;
  json::Value data;
  std::vector<json::Value> children;  // finished spans of the trace, on the root only
};

CrashReportClient::CrashReportClient(Settings settings, std::unique_ptr<http::HttpClient> http)
    : settings_(std::move(settings)), sender_(std::make_shared<Sender>()) {
  // A failed fill is tolerated: the seed bytes stay zero and the constant below still gives a
  // usable starting state.
  std::array<std::byte, 8> seed{};
  (void)base::fill_random(seed);
  random_state_ = 0x9E3779B97F4A7C15ull;
  // Each round rotates the state left by eight bits and mixes one seed byte into the lowest byte,
  // so after eight rounds every byte of the constant has met one seed byte.
  for (const auto b : seed)
    random_state_ = (random_state_ << 8 | static_cast<std::uint8_t>(b)) ^ (random_state_ >> 56);
  // Zero is the one state xorshift can never leave, and it would make every later draw the same.
  if (random_state_ == 0) random_state_ = 1;

  sender_->http = std::move(http);
  sender_->url = settings_.dsn.envelope_url();
  sender_->headers.add("Content-Type", "application/x-sentry-envelope");
  sender_->headers.add("X-Sentry-Auth",
                       fmt::format("Sentry sentry_version=7, sentry_client=pelmor-native/{}, "
                                   "sentry_key={}",
                                   settings_.sdk_version, settings_.dsn.public_key));
  // Started last, because run() reads the fields set above without locking. The thread owns a
  // share of the Sender, which therefore outlives the client if close() has to detach.
  sender_->thread = std::thread([sender = sender_] { sender->run(); });
}

// A limit of zero skips the flush, so reports still queued are dropped; whoever wants them sent
// calls close() with a limit first.
CrashReportClient::~CrashReportClient() { close(std::chrono::milliseconds(0)); }

// Replaces the scope as a whole for reports built from now on; queued ones are already finished
// text and keep the old one.
void CrashReportClient::set_scope(CrashReportScope scope) {
  const std::lock_guard lock(scope_mutex_);
  scope_ = std::move(scope);
}

// The caller must hold scope_mutex_, since each draw changes random_state_. Rates of 1 or more and
// of 0 or less are settled without a draw.
bool CrashReportClient::sampled(double rate) {
  if (rate >= 1.0) return true;
  // Written as a negated comparison so that a NaN rate also counts as never.
  if (!(rate > 0.0)) return false;
  // xorshift64: sampling needs speed, not secrecy.
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 7;
  random_state_ ^= random_state_ << 17;
  // The top 53 bits divided by 2^53 give an evenly spread value from 0 up to but not including 1,
  // which a double holds exactly; a rate of 0.2 is met about one time in five.
  return static_cast<double>(random_state_ >> 11) / 9007199254740992.0 < rate;
}

// Reads the scope, the breadcrumbs and the open spans, so the caller must hold scope_mutex_.
json::Value CrashReportClient::build_event(const log::Event& event) {
  json::Value report = {
      {"event_id", random_hex(16)},
      {"timestamp", timestamp_text(event.time)},
      {"platform", "native"},
      {"level", sentry_level(event.level)},
      {"logger", std::string(event.target)},
      {"message", {{"formatted", core::redact_user_paths(core::redact_secrets(event.message))}}},
      {"release", settings_.release},
      {"sdk", {{"name", "pelmor.native"}, {"version", settings_.sdk_version}}},
  };
  if (settings_.environment) report["environment"] = *settings_.environment;
  if (!event.thread_name.empty()) report["extra"]["thread"] = std::string(event.thread_name);

  report["tags"] = scope_.tags;
  // The order sets precedence: scope extras replace a "thread" entry, and the event's own fields,
  // written last, replace both.
  for (const auto& [key, value] : scope_.extra.items()) report["extra"][key] = value;
  const auto fields = report_fields(event.fields);
  for (const auto& [key, value] : fields.items()) report["extra"][key] = value;
  if (scope_.user_id) report["user"] = {{"id", *scope_.user_id}};
  if (!breadcrumbs_.empty()) {
    report["breadcrumbs"] = {{"values", array_of(breadcrumbs_)}};
  }
  // The innermost traced span the event happened in ties it to its trace.
  for (auto it = event.spans.rbegin(); it != event.spans.rend(); ++it) {
    const auto open = open_spans_.find((*it)->id());
    // Spans this client has no record of, such as those opened before it started, are skipped in
    // favour of the next one outward.
    if (open == open_spans_.end()) continue;
    report["contexts"]["trace"] = {{"trace_id", open->second->trace_id},
                                   {"span_id", open->second->span_id},
                                   {"op", open->second->name}};
    break;
  }
  return report;
}

// The lock covers building the report and updating the breadcrumbs; turning the JSON into text and
// queueing it happen outside, so other logging threads wait less. With logs_enabled off, the event
// does not become a breadcrumb either.
void CrashReportClient::capture_log_event(const log::Event& event) {
  if (!settings_.logs_enabled) return;
  std::string event_id;
  json::Value report;
  {
    const std::lock_guard lock(scope_mutex_);
    report = build_event(event);
    event_id = report["event_id"].get<std::string>();
    // Later reports show this one as what came before them.
    breadcrumbs_.push_back({{"timestamp", unix_seconds(event.time)},
                            {"level", sentry_level(event.level)},
                            {"category", std::string(event.target)},
                            {"message", report["message"]["formatted"]}});
    while (breadcrumbs_.size() > settings_.max_breadcrumbs) breadcrumbs_.pop_front();
    // Sampling comes after the breadcrumb is stored, so an event that is not sent still shows up
    // in the history of later ones.
    if (!sampled(settings_.error_sample_rate)) return;
  }
  enqueue(event_id, "event", report);
}

void CrashReportClient::record_span_opened(const log::SpanData& span) {
  auto open = std::make_shared<OpenSpan>();
  // Padded to 16 hex digits: id 255 becomes "00000000000000ff".
  open->span_id = fmt::format("{:016x}", span.id());
  open->name = std::string(span.name());
  open->target = std::string(span.target());
  open->opened_at = span.opened_at();
  open->data = report_fields(span.fields());
  const std::lock_guard lock(scope_mutex_);
  if (const auto parent = open_spans_.find(span.parent_id()); parent != open_spans_.end()) {
    open->trace_id = parent->second->trace_id;
    open->parent_span_id = parent->second->span_id;
    // The root is passed down directly, so no chain is walked later. With A containing B
    // containing C, B and C both have A as root, while C's parent is B.
    open->root = parent->second->root ? parent->second->root : parent->second;
  } else {
    // A span without a recorded parent, whether a true root or one whose parent was opened before
    // this client existed, starts a trace of its own.
    open->trace_id = random_hex(16);
  }
  open_spans_[span.id()] = std::move(open);
}

// Every recorded span leaves a breadcrumb, but only a root produces a report; a child is filed
// under its root and goes out with it.
void CrashReportClient::record_span_closed(const log::SpanData& span, base::WallTime closed_at) {
  std::shared_ptr<OpenSpan> done;
  json::Value transaction;
  std::string event_id;
  {
    const std::lock_guard lock(scope_mutex_);
    const auto it = open_spans_.find(span.id());
    // Opened before this client was recording, so there is no start time to report from.
    if (it == open_spans_.end()) return;
    done = std::move(it->second);
    open_spans_.erase(it);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(closed_at - done->opened_at);
    breadcrumbs_.push_back({{"timestamp", unix_seconds(closed_at)},
                            {"level", "info"},
                            {"category", "span"},
                            {"message", fmt::format("{} ({} ms)", done->name, millis.count())}});
    while (breadcrumbs_.size() > settings_.max_breadcrumbs) breadcrumbs_.pop_front();
    json::Value finished = {{"trace_id", done->trace_id},
                            {"span_id", done->span_id},
                            {"op", done->name},
                            {"description", done->target},
                            {"start_timestamp", unix_seconds(done->opened_at)},
                            {"timestamp", unix_seconds(closed_at)},
                            {"data", done->data}};
    if (done->root) {
      finished["parent_span_id"] = done->parent_span_id;
      // Past 1000 children further ones are left out, which bounds the memory and the report size
      // of a long-running trace.
      if (done->root->children.size() < kMaxSpansPerTransaction) {
        done->root->children.push_back(std::move(finished));
      }
      return;
    }
    // One draw decides for the whole trace, so its children are sent together with the root or not
    // at all.
    if (!sampled(settings_.traces_sample_rate)) return;
    event_id = random_hex(16);
    transaction = {
        {"type", "transaction"},
        {"event_id", event_id},
        {"transaction", done->name},
        {"platform", "native"},
        {"start_timestamp", unix_seconds(done->opened_at)},
        {"timestamp", unix_seconds(closed_at)},
        {"release", settings_.release},
        {"tags", scope_.tags},
        {"contexts",
         {{"trace",
           {{"trace_id", done->trace_id},
            {"span_id", done->span_id},
            {"op", done->name},
            {"status", "ok"},
            {"data", done->data}}}}},
        {"spans", array_of(done->children)},
    };
    if (settings_.environment) transaction["environment"] = *settings_.environment;
    if (scope_.user_id) transaction["user"] = {{"id", *scope_.user_id}};
  }
  enqueue(event_id, "transaction", transaction);
}

// Wraps the body as an envelope of three lines: envelope header, item header and payload. Needs no
// lock of the client, as it works on the caller's finished values.
void CrashReportClient::enqueue(const std::string& event_id, std::string_view item_type,
                                const json::Value& body) {
  // The compact form escapes line breaks inside strings, so the payload stays on one line. The
  // replace handler substitutes invalid UTF-8, where the default would throw into the thread that
  // is logging.
  const auto payload = body.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  const json::Value envelope_header = {
      {"event_id", event_id},
      {"sent_at", timestamp_text(std::chrono::system_clock::now())},
  };
  // The length counts the payload's bytes without the line feed added after it: {"a":1} gives 7.
  const json::Value item_header = {{"type", item_type}, {"length", payload.size()}};
  std::string envelope;
  envelope.reserve(payload.size() + 160);
  envelope += envelope_header.dump();
  envelope += '\n';
  envelope += item_header.dump();
  envelope += '\n';
  envelope += payload;
  envelope += '\n';
  sender_->enqueue(std::move(envelope));
}

// True means that nothing is waiting or under way, not that delivery succeeded; failed and paused
// reports also empty the queue.
bool CrashReportClient::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(sender_->mutex);
  return sender_->idle.wait_for(lock, limit,
                                [&] { return sender_->queue.empty() && !sender_->in_flight; });
}

void CrashReportClient::close(std::chrono::milliseconds limit) {
  // After a first close the thread has been joined or detached, so a repeated call, such as the
  // destructor's, does nothing.
  if (!sender_->thread.joinable()) return;
  if (limit.count() > 0) (void)flush(limit);
  {
    const std::lock_guard lock(sender_->mutex);
    // Closing is set in the same locked step that empties the queue, so no report can slip in
    // behind it; what was left counts as dropped.
    sender_->closing = true;
    sender_->dropped += sender_->queue.size();
    sender_->queue.clear();
  }
  sender_->cancel.request_stop();
  sender_->wake.notify_all();
  // The last reference to the client may be released on the sender thread itself, and a thread
  // cannot join itself. Detaching is possible because run() keeps its own share of the Sender.
  if (sender_->thread.get_id() == std::this_thread::get_id()) {
    sender_->thread.detach();
  } else {
    sender_->thread.join();
  }
}

std::size_t CrashReportClient::sent() const {
  const std::lock_guard lock(sender_->mutex);
  return sender_->sent;
}

// Counts reports refused by a full or closed queue, discarded in a pause, failed in sending or
// left over at closing. Those passed over by sampling never reach the sender and are not included.
std::size_t CrashReportClient::dropped() const {
  const std::lock_guard lock(sender_->mutex);
  return sender_->dropped;
}

// ---------------------------------------------------------------------------------------------
// The manager.

NativeSentryManager::NativeSentryManager(CrashReportingOptions options,
                                         std::shared_ptr<log::CrashReportSlot> slot,
                                         HttpClientFactory http_factory)
    : options_(std::move(options)),
      slot_(slot ? std::move(slot) : std::make_shared<log::CrashReportSlot>()),
      http_factory_(std::move(http_factory)) {}

NativeSentryManager::~NativeSentryManager() { init_sentry(false); }

// Repeating either request is harmless: true returns early while a client is active, false when
// there is none.
void NativeSentryManager::init_sentry(bool enabled) {
  if (!enabled) {
    std::shared_ptr<CrashReportClient> stopping;
    {
      const std::lock_guard lock(mutex_);
      // The exchange lets only one caller obtain the client. Closing happens after the lock is
      // released, because it can wait for seconds and would block active() and client().
      stopping = std::exchange(active_, nullptr);
    }
    if (!stopping) return;
    // Out of the log first, so no thread hands it anything while it closes.
    if (slot_->get() == stopping) (void)slot_->take();
    stopping->close();
    return;
  }
  if (!options_.enabled || !options_.dsn) return;
  std::optional<std::string> user_id;
  std::shared_ptr<CrashReportClient> client;
  {
    const std::lock_guard lock(mutex_);
    if (active_) return;
    auto dsn = parse_sentry_dsn(*options_.dsn);
    if (!dsn) return;  // a malformed address reports nowhere
    std::unique_ptr<http::HttpClient> http;
    if (http_factory_) {
      http = http_factory_();
    } else {
      http::HttpClientOptions http_options;
      http_options.user_agent = "pelmor/" + options_.version;
      // Matches the rule of parse_sentry_dsn: plain http is possible only when the destination is
      // this machine.
      http_options.https_only = !is_loopback_url(*dsn);
      if (auto made = http::make_http_client(std::move(http_options))) http = std::move(*made);
    }
    // Nothing has been stored yet, so the manager stays inactive and a later init_sentry(true)
    // tries again.
    if (!http) return;
    CrashReportClient::Settings settings{
        .dsn = *dsn,
        .release = "pelmor@" + options_.version,
        .environment = options_.environment,
        .error_sample_rate = 1.0,
        .traces_sample_rate = options_.traces_sample_rate.value_or(kDefaultTracesSampleRate),
        .max_breadcrumbs = kMaxBreadcrumbs,
        .logs_enabled = options_.logs_enabled,
        .sdk_version = options_.version,
    };
    client = std::make_shared<CrashReportClient>(std::move(settings), std::move(http));
    active_ = client;
    slot_->set(client);
    // Copied under the lock, so a user set before the client started is included in its first
    // scope.
    user_id = user_id_;
  }
  CrashReportScope scope;
  observability_tags(scope, options_, user_id);
  client->set_scope(std::move(scope));
}

// The id is remembered even with no client running, for the next start. A running one gets a
// completely rebuilt scope, so nothing of the previous user remains in it.
void NativeSentryManager::set_crash_reporting_user(std::optional<std::string> user_id) {
  std::shared_ptr<CrashReportClient> client;
  {
    const std::lock_guard lock(mutex_);
    user_id_ = user_id;
    client = active_;
  }
  if (!client) return;
  CrashReportScope scope;
  observability_tags(scope, options_, user_id);
  client->set_scope(std::move(scope));
}

bool NativeSentryManager::active() const {
  const std::lock_guard lock(mutex_);
  return active_ != nullptr;
}

// The caller shares ownership, so the client stays usable after the manager lets go of it; once
// closed, it counts further reports as dropped.
std::shared_ptr<CrashReportClient> NativeSentryManager::client() const {
  const std::lock_guard lock(mutex_);
  return active_;
}

// A null slot is accepted: the manager then creates one of its own.
std::shared_ptr<NativeSentryManager> make_sentry_manager(
    const core::BackendConfig& config, const core::BuildInfo& build_info,
    std::shared_ptr<log::CrashReportSlot> slot) {
  return std::make_shared<NativeSentryManager>(
      crash_reporting_options(core::logging_config(config), build_info), std::move(slot));
}

// Creates and registers the manager without starting a client; that takes a later
// init_sentry(true). The returned list of failures is always empty.
commands::InstallFailures install_crash_reporting(commands::CommandTable&,
                                                  commands::AppHandle& app) {
  std::shared_ptr<NativeSentryManager> manager;
  if (const auto logging = app.state().get<core::LoggingSetup>()) {
    // The crash-report forwarding the log set-up attached hands events to this slot: the client
    // sits in it while it runs. The options are the ones the set-up decided the forwarding by.
    manager = std::make_shared<NativeSentryManager>(
        crash_reporting_options(logging->config, logging->build_info), logging->crash_reports);
  } else {
    // Without the log set-up no output forwards anything; the manager still answers the
    // settings. The configuration is the start's own when it is managed.
    std::shared_ptr<const core::BackendConfig> config = app.state().get<core::BackendConfig>();
    if (!config) {
      const auto machine = app.state().get<windows::Machine>();
      config = std::make_shared<const core::BackendConfig>(
          machine ? core::load_backend_config(machine->environment())
                  : core::load_backend_config(log::process_environment, core::no_machine_variable));
    }
    // Missing build information is replaced by the fallback, so installation goes on without it.
    const auto build_info = core::load_build_info().value_or(core::fallback_build_info());
    manager = make_sentry_manager(*config, build_info, nullptr);
  }
  // Both registrations refer to the same object, so a change made through the control interface is
  // seen by code that asks for the concrete type.
  app.state().manage<NativeSentryManager>(manager);
  app.state().manage<core::CrashReportingControl>(std::move(manager));
  return {};
}

}  // namespace pelmor::crash_reporting
