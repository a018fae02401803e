#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/base/shared_mutex.hpp"
#include "core/base/uuid.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/json/json.hpp"
#include "features/cleaner/scanner/models.hpp"
#include "features/cleaner/winapp/models.hpp"

// Multi-entry scans: their sessions and cancellation, the progress, result and complete events,
// and the three runners (all results at the end, one entry at a time with progress, streamed).
namespace pelmor::cleaner {

// A session's cancel flag: false when made, set once by a cancel, never cleared.
using ScanCancelFlag = std::shared_ptr<std::atomic<bool>>;

// A session id in one of the four standard UUID texts: 32 hexadecimal digits, the hyphenated
// 8-4-4-4-12 form, that form in braces, or after "urn:uuid:" (this prefix in lower case only);
// digits in either case. The error says why the text is not one.
base::Result<base::UuidBytes, std::string> parse_session_id(std::string_view text);
// The 36-character hyphenated lower-case form.
std::string session_id_text(const base::UuidBytes& id);

// The running scan sessions, the program's one managed instance. A run registers its own flag
// under its id; two runs under one id both stay reachable: a cancel of the id, and a cancel of
// all, set every flag under it, and a run's end removes only its own flag. The map is split into
// independently locked parts; no lock is held while anything waits.
class CleanupScanState {
 public:
  void insert(const base::UuidBytes& id, ScanCancelFlag flag);
  // Removes this flag from under the id (and the id when it was the last); nothing else.
  void remove(const base::UuidBytes& id, const ScanCancelFlag& flag);
  // Sets every flag under the id; false when the id is not registered.
  bool cancel(const base::UuidBytes& id);
  void cancel_all();
  // The number of flags registered under the id.
  std::size_t count(const base::UuidBytes& id) const;
  bool empty() const;

 private:
  struct IdHash {
    std::size_t operator()(const base::UuidBytes& id) const noexcept;
  };
  struct Part {
    mutable base::SharedMutex mutex;
    std::unordered_map<base::UuidBytes, std::vector<ScanCancelFlag>, IdHash> sessions;
  };
  static constexpr std::size_t kParts = 16;
  Part& part_of(const base::UuidBytes& id);
  const Part& part_of(const base::UuidBytes& id) const;

  std::array<Part, kParts> parts_;
};

struct ScanSession {
  base::UuidBytes id{};
  std::string id_text;  // lower-case hyphenated
  ScanCancelFlag cancel;
};

// A new session under the given id (a fresh version 4 one when none is given) with a new flag.
// A text that is not a UUID is {Cleaner, Operation} "Invalid session id: {why}" and registers
// nothing.
core::DomainResult<ScanSession> register_scan_session(CleanupScanState& state,
                                                      const std::optional<std::string>& id);
void unregister_scan_session(CleanupScanState& state, const ScanSession& session);
// Sets the flags of the id, or of every session when none is given. An id that runs nothing is
// logged at DEBUG and is no error; one that is not a UUID is refused as in register_scan_session.
core::DomainResult<void> cancel_scan_sessions(CleanupScanState& state,
                                              const std::optional<std::string>& id);

// Held by a runner for the life of its session; its end (also when the runner is abandoned while
// it waits) unregisters the session's own flag.
class ScanSessionGuard {
 public:
  ScanSessionGuard(std::shared_ptr<CleanupScanState> state, ScanSession session)
      : state_(std::move(state)), session_(std::move(session)) {}
  ScanSessionGuard(const ScanSessionGuard&) = delete;
  ScanSessionGuard& operator=(const ScanSessionGuard&) = delete;
  ~ScanSessionGuard() {
    if (state_) unregister_scan_session(*state_, session_);
  }
  const ScanSession& session() const { return session_; }

 private:
  std::shared_ptr<CleanupScanState> state_;
  ScanSession session_;
};

inline constexpr std::string_view kScanProgressEvent = "cleaner-scan-progress-event";
inline constexpr std::string_view kScanResultEvent = "cleaner-scan-result-event";
inline constexpr std::string_view kScanCompleteEvent = "cleaner-scan-complete-event";

inline constexpr std::string_view kStageEntryStart = "entry_start";
inline constexpr std::string_view kStageEntryComplete = "entry_complete";
inline constexpr std::string_view kStageEntryError = "entry_error";

struct CleanerScanProgressEvent {
  std::string stage;
  std::string entry_name;
  std::string category;
  std::string high_level_category;
  std::uint64_t index = 0;
  std::uint64_t total = 0;
  float progress = 0;
  std::string session_id;

  friend bool operator==(const CleanerScanProgressEvent&,
                         const CleanerScanProgressEvent&) = default;

  static auto json_record() {
    using R = CleanerScanProgressEvent;
    return json::record(
        "CleanerScanProgressEvent", json::required("stage", &R::stage),
        json::required("entryName", &R::entry_name), json::required("category", &R::category),
        json::required("highLevelCategory", &R::high_level_category),
        json::required("index", &R::index).with(MachineWord{}),
        json::required("total", &R::total).with(MachineWord{}),
        json::required("progress", &R::progress), json::required("sessionId", &R::session_id));
  }
};

// index ÷ total × 100 in 32-bit floats; 0 when total is 0.
float scan_progress_percent(std::uint64_t index, std::uint64_t total);

// The three sends; a missing sink is a failure like any other. The error is the sink's text.
base::Result<void, std::string> emit_scan_progress_event(core::EventSink* sink,
                                                         const CleanerScanProgressEvent& payload);
base::Result<void, std::string> emit_scan_result_event(core::EventSink* sink,
                                                       const CleanerScanResultEvent& payload);
base::Result<void, std::string> emit_scan_complete_event(core::EventSink* sink,
                                                         const CleanerScanCompleteEvent& payload);

// Lets at most one progress event through per 50 ms of the clock's monotonic time; the first
// always passes. Owned by one runner.
class ProgressThrottle {
 public:
  static constexpr std::chrono::milliseconds kInterval{50};

  explicit ProgressThrottle(const base::Clock& clock)
      : clock_(&clock), last_sent_(clock.mono_now() - kInterval) {}

  // Sends when at least kInterval has passed since the last event that passed (a failed send is
  // dropped) and answers true; otherwise drops the event and answers false.
  bool emit(core::EventSink* sink, const CleanerScanProgressEvent& payload);

 private:
  const base::Clock* clock_;
  base::MonoTime last_sent_;
};

ProgressThrottle new_progress_throttle(const base::Clock& clock);

// The most entry scans in flight for a processor count: 4 for 0, else clamped to 2..8.
std::size_t scan_in_flight_limit(std::uint32_t processors);

// The entry scan a runner runs per entry.
using EntryScanFunction = std::function<asio::awaitable<core::DomainResult<CleanupScanResult>>(
    CleanupEntry entry, ScanCancelFlag cancel)>;

// What the runners work with: the application's session registry, event sink, entry scan
// (scan_entry_in_background over its machine), the monotonic clock and the in-flight limit
// (from the machine's processor count when the scan starts).
struct ScanEnvironment {
  std::shared_ptr<CleanupScanState> sessions;
  std::shared_ptr<core::EventSink> events;  // may be null: every send then fails
  std::shared_ptr<const EntryScanFunction> scan;
  const base::Clock* clock = &base::system_clock();
  // Read once per parallel scan, after its session is registered.
  std::function<std::size_t()> in_flight_limit = [] { return scan_in_flight_limit(0); };
};

ScanEnvironment scan_environment(const commands::AppHandle& app);

// The application's session registry (made and registered at the first use if the installer has
// not).
std::shared_ptr<CleanupScanState> cleanup_scan_state(const commands::AppHandle& app);

using ScanResults = std::vector<CleanupScanResult>;

// Every entry scanned with at most the limit in flight; the results in the order their scans
// finished. A cancel stops the scheduling of further entries; scans in flight are waited for.
asio::awaitable<core::DomainResult<ScanResults>> run_cleanup_scan(
    ScanEnvironment environment, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id);
// One entry at a time, each announced ("entry_start", throttled) and reported ("entry_complete",
// "entry_error" with an empty entry name); the results in entry order.
asio::awaitable<core::DomainResult<ScanResults>> run_cleanup_scan_with_progress(
    ScanEnvironment environment, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id);
// As run_cleanup_scan, each result sent in its own result event and then dropped, progress for
// every entry, and one complete event at the end (also after a cancellation).
asio::awaitable<core::DomainResult<void>> run_streaming_cleanup_scan(
    ScanEnvironment environment, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id);

}  // namespace pelmor::cleaner
