// MinGW's g++ 12 at -O2 pairs the coroutine frames' own operator new and delete (Asio's frame
// recycling) wrongly after inlining and warns about a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "features/cleaner/scanner/coordinator.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <limits>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/channel.hpp"
#include "core/windows/machine.hpp"
#include "features/cleaner/scanner/file_scanner.hpp"

namespace pelmor::cleaner {
namespace {

constexpr std::string_view kScanCoordinatorTarget =
    "pelmor::features::cleaner::scanner::coordinator";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly 32 hexadecimal digits, in pairs.
std::optional<base::UuidBytes> parse_digits(std::string_view digits) {
  if (digits.size() != 32) return std::nullopt;
  base::UuidBytes bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_value(digits[2 * i]);
    const int low = hex_value(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

// The 8-4-4-4-12 form.
std::optional<base::UuidBytes> parse_hyphenated(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits += text[i];
  }
  return parse_digits(digits);
}

core::DomainError invalid_session_id(std::string_view why) {
  return core::DomainError::cleaner(
      core::AppError::operation("Invalid session id: " + std::string(why)));
}

void add_saturating(std::uint64_t& total, std::uint64_t amount) {
  total = amount > std::numeric_limits<std::uint64_t>::max() - total
              ? std::numeric_limits<std::uint64_t>::max()
              : total + amount;
}

std::uint64_t whole_ms_since(const base::Clock& clock, base::MonoTime start) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.mono_now() - start);
  return elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
}

core::DomainError scan_panicked(const std::string& name, std::string_view why) {
  return core::DomainError::cleaner(core::AppError::unexpected("Cleanup scan task for " + name +
                                                               " panicked: " + std::string(why)));
}

// One entry through the environment's entry scan; a scan that throws becomes its Unexpected
// outcome.
asio::awaitable<core::DomainResult<CleanupScanResult>> scan_one(
    std::shared_ptr<const EntryScanFunction> scan, CleanupEntry entry, ScanCancelFlag cancel) {
  const std::string name = entry.name;
  std::string failure;
  try {
    auto outcome = co_await (*scan)(std::move(entry), std::move(cancel));
    co_return outcome;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "an exception that is not a std::exception";
  }
  co_return base::Unexpected(scan_panicked(name, failure));
}

// What a finished scan of the in-flight set gives back: the tags taken from its entry before it
// moved into the scan, and its outcome.
struct FinishedScan {
  std::uint64_t index = 0;
  std::string entry_name;
  std::string_view category;
  std::string_view high_level_category;
  core::DomainResult<CleanupScanResult> outcome;
};

using FinishedScans = runtime::Channel<FinishedScan>;

asio::awaitable<void> run_tagged_scan(std::shared_ptr<const EntryScanFunction> scan,
                                      FinishedScan tags, CleanupEntry entry, ScanCancelFlag cancel,
                                      std::shared_ptr<FinishedScans> finished) {
  tags.outcome = co_await scan_one(std::move(scan), std::move(entry), std::move(cancel));
  // The channel holds as many as may be in flight, so this never waits; a runner that is gone
  // leaves the value in a channel nobody reads.
  (void)finished->try_send(std::move(tags));
  co_return;
}

// Starts the entry's scan beside the runner; its outcome arrives on `finished`.
void queue_entry_scan(const asio::any_io_executor& executor, const ScanEnvironment& environment,
                      const std::shared_ptr<FinishedScans>& finished, std::uint64_t index,
                      CleanupEntry entry, const ScanCancelFlag& cancel) {
  FinishedScan tags{.index = index,
                    .entry_name = entry.name,
                    .category = category_name(entry.category),
                    .high_level_category = category_name(entry.high_level_category),
                    .outcome = base::Unexpected(core::DomainError())};
  asio::co_spawn(
      executor,
      run_tagged_scan(environment.scan, std::move(tags), std::move(entry), cancel, finished),
      asio::detached);
}

CleanerScanProgressEvent progress_event(std::string_view stage, std::string entry_name,
                                        std::string_view category, std::string_view high,
                                        std::uint64_t index, std::uint64_t total,
                                        const ScanSession& session) {
  return CleanerScanProgressEvent{.stage = std::string(stage),
                                  .entry_name = std::move(entry_name),
                                  .category = std::string(category),
                                  .high_level_category = std::string(high),
                                  .index = index,
                                  .total = total,
                                  .progress = scan_progress_percent(index, total),
                                  .session_id = session.id_text};
}

}  // namespace

base::Result<base::UuidBytes, std::string> parse_session_id(std::string_view text) {
  std::optional<base::UuidBytes> parsed;
  switch (text.size()) {
    case 32:
      parsed = parse_digits(text);
      break;
    case 36:
      parsed = parse_hyphenated(text);
      break;
    case 38:
      if (text.front() == '{' && text.back() == '}') {
        parsed = parse_hyphenated(text.substr(1, 36));
      }
      break;
    case 45:
      if (text.starts_with("urn:uuid:")) parsed = parse_hyphenated(text.substr(9));
      break;
    default:
      return base::Unexpected("invalid length: expected 32, 36, 38 or 45 characters, found " +
                              std::to_string(text.size()));
  }
  if (!parsed) {
    return base::Unexpected(
        std::string("invalid UUID text: expected hexadecimal digits in the simple, hyphenated, "
                    "braced or urn:uuid: form"));
  }
  return *parsed;
}

std::string session_id_text(const base::UuidBytes& id) { return base::format_uuid(id); }

std::size_t CleanupScanState::IdHash::operator()(const base::UuidBytes& id) const noexcept {
  // The random bits of the id spread well enough; fold them with FNV-1a all the same, as a
  // caller may choose its id.
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : id) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

CleanupScanState::Part& CleanupScanState::part_of(const base::UuidBytes& id) {
  return parts_[IdHash{}(id) % kParts];
}

const CleanupScanState::Part& CleanupScanState::part_of(const base::UuidBytes& id) const {
  return parts_[IdHash{}(id) % kParts];
}

void CleanupScanState::insert(const base::UuidBytes& id, ScanCancelFlag flag) {
  Part& part = part_of(id);
  std::unique_lock lock(part.mutex);
  part.sessions[id].push_back(std::move(flag));
}

void CleanupScanState::remove(const base::UuidBytes& id, const ScanCancelFlag& flag) {
  Part& part = part_of(id);
  std::unique_lock lock(part.mutex);
  const auto found = part.sessions.find(id);
  if (found == part.sessions.end()) return;
  std::vector<ScanCancelFlag>& flags = found->second;
  std::erase(flags, flag);
  if (flags.empty()) part.sessions.erase(found);
}

bool CleanupScanState::cancel(const base::UuidBytes& id) {
  const Part& part = part_of(id);
  std::shared_lock lock(part.mutex);
  const auto found = part.sessions.find(id);
  if (found == part.sessions.end()) return false;
  for (const ScanCancelFlag& flag : found->second) flag->store(true);
  return true;
}

void CleanupScanState::cancel_all() {
  for (const Part& part : parts_) {
    std::shared_lock lock(part.mutex);
    for (const auto& [id, flags] : part.sessions) {
      for (const ScanCancelFlag& flag : flags) flag->store(true);
    }
  }
}

std::size_t CleanupScanState::count(const base::UuidBytes& id) const {
  const Part& part = part_of(id);
  std::shared_lock lock(part.mutex);
  const auto found = part.sessions.find(id);
  return found == part.sessions.end() ? 0 : found->second.size();
}

bool CleanupScanState::empty() const {
  for (const Part& part : parts_) {
    std::shared_lock lock(part.mutex);
    if (!part.sessions.empty()) return false;
  }
  return true;
}

core::DomainResult<ScanSession> register_scan_session(CleanupScanState& state,
                                                      const std::optional<std::string>& id) {
  ScanSession session;
  if (id) {
    auto parsed = parse_session_id(*id);
    if (!parsed) return base::Unexpected(invalid_session_id(parsed.error()));
    session.id = *parsed;
  } else {
    const std::optional<base::UuidBytes> fresh = base::parse_uuid(base::new_uuid());
    session.id = fresh.value_or(base::UuidBytes{});
  }
  session.id_text = session_id_text(session.id);
  session.cancel = std::make_shared<std::atomic<bool>>(false);
  state.insert(session.id, session.cancel);
  return session;
}

void unregister_scan_session(CleanupScanState& state, const ScanSession& session) {
  state.remove(session.id, session.cancel);
}

core::DomainResult<void> cancel_scan_sessions(CleanupScanState& state,
                                              const std::optional<std::string>& id) {
  if (!id) {
    state.cancel_all();
    return {};
  }
  auto parsed = parse_session_id(*id);
  if (!parsed) return base::Unexpected(invalid_session_id(parsed.error()));
  if (!state.cancel(*parsed)) {
    PELMOR_LOG_DEBUG(kScanCoordinatorTarget, "No active cleanup scan for session {}",
                     session_id_text(*parsed));
  }
  return {};
}

float scan_progress_percent(std::uint64_t index, std::uint64_t total) {
  if (total == 0) return 0.0f;
  return static_cast<float>(index) / static_cast<float>(total) * 100.0f;
}

base::Result<void, std::string> emit_scan_progress_event(core::EventSink* sink,
                                                         const CleanerScanProgressEvent& payload) {
  if (sink == nullptr) return base::Unexpected(std::string("no event sink"));
  return core::emit_event(*sink, kScanProgressEvent, payload);
}

base::Result<void, std::string> emit_scan_result_event(core::EventSink* sink,
                                                       const CleanerScanResultEvent& payload) {
  if (sink == nullptr) return base::Unexpected(std::string("no event sink"));
  return core::emit_event(*sink, kScanResultEvent, payload);
}

base::Result<void, std::string> emit_scan_complete_event(core::EventSink* sink,
                                                         const CleanerScanCompleteEvent& payload) {
  if (sink == nullptr) return base::Unexpected(std::string("no event sink"));
  return core::emit_event(*sink, kScanCompleteEvent, payload);
}

bool ProgressThrottle::emit(core::EventSink* sink, const CleanerScanProgressEvent& payload) {
  if (clock_->mono_now() - last_sent_ < kInterval) return false;
  (void)emit_scan_progress_event(sink, payload);
  last_sent_ = clock_->mono_now();
  return true;
}

ProgressThrottle new_progress_throttle(const base::Clock& clock) { return ProgressThrottle(clock); }

std::size_t scan_in_flight_limit(std::uint32_t processors) {
  if (processors == 0) return 4;
  return std::clamp<std::size_t>(processors, 2, 8);
}

std::shared_ptr<CleanupScanState> cleanup_scan_state(const commands::AppHandle& app) {
  if (auto state = app.state().get<CleanupScanState>()) return state;
  // Registered by the installer; a run without it still gets one shared registry (the first
  // registration wins a race).
  app.state().manage(std::make_shared<CleanupScanState>());
  return app.state().get<CleanupScanState>();
}

ScanEnvironment scan_environment(const commands::AppHandle& app) {
  ScanEnvironment environment;
  environment.sessions = cleanup_scan_state(app);
  environment.events = app.state().get<core::EventSink>();
  environment.scan =
      std::make_shared<const EntryScanFunction>([app](CleanupEntry entry, ScanCancelFlag cancel) {
        return scan_entry_in_background(app, std::move(entry), std::move(cancel));
      });
  environment.in_flight_limit = [machine = app.state().get<windows::Machine>()] {
    return scan_in_flight_limit(machine ? machine->system_info().system_info().number_of_processors
                                        : 0);
  };
  return environment;
}

asio::awaitable<core::DomainResult<ScanResults>> run_cleanup_scan(
    ScanEnvironment environment, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id) {
  const std::size_t n = entries.size();
  PELMOR_LOG_INFO(kScanCoordinatorTarget, "Starting scan of cleanup entries",
                  log::field("entry_count", n));
  const base::Clock& clock = *environment.clock;
  const base::MonoTime started = clock.mono_now();
  auto registered = register_scan_session(*environment.sessions, session_id);
  if (!registered) co_return base::Unexpected(std::move(registered.error()));
  const ScanSessionGuard guard(environment.sessions, std::move(*registered));
  const ScanSession& session = guard.session();

  const std::size_t limit = std::max<std::size_t>(environment.in_flight_limit(), 1);
  const auto finished = std::make_shared<FinishedScans>(limit);
  const auto executor = co_await asio::this_coro::executor;
  ScanResults results;
  results.reserve(n);
  std::size_t in_flight = 0;
  const auto handle = [&results](FinishedScan& scan) {
    if (scan.outcome) {
      results.push_back(std::move(*scan.outcome));
    } else {
      PELMOR_LOG_DEBUG(kScanCoordinatorTarget, "Error scanning entry",
                       log::field("error", scan.outcome.error().display()));
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (session.cancel->load()) {
      PELMOR_LOG_DEBUG(kScanCoordinatorTarget,
                       "Scan cancelled before scheduling remaining entries");
      break;
    }
    queue_entry_scan(executor, environment, finished, i, std::move(entries[i]), session.cancel);
    ++in_flight;
    if (in_flight == limit) {
      auto scan = co_await finished->receive();
      if (!scan) break;
      --in_flight;
      handle(*scan);
    }
  }
  entries.clear();
  while (in_flight > 0) {
    auto scan = co_await finished->receive();
    if (!scan) break;
    --in_flight;
    handle(*scan);
  }
  PELMOR_LOG_INFO(kScanCoordinatorTarget, "Finished scanning all entries",
                  log::field("duration_ms", whole_ms_since(clock, started)),
                  log::field("total_entries_processed", n),
                  log::field("successful_entries", results.size()));
  co_return results;
}

asio::awaitable<core::DomainResult<ScanResults>> run_cleanup_scan_with_progress(
    ScanEnvironment environment, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id) {
  const std::size_t n = entries.size();
  PELMOR_LOG_INFO(kScanCoordinatorTarget, "Starting scan of cleanup entries with progress",
                  log::field("entry_count", n));
  const base::Clock& clock = *environment.clock;
  const base::MonoTime started = clock.mono_now();
  auto registered = register_scan_session(*environment.sessions, session_id);
  if (!registered) co_return base::Unexpected(std::move(registered.error()));
  const ScanSessionGuard guard(environment.sessions, std::move(*registered));
  const ScanSession& session = guard.session();

  core::EventSink* sink = environment.events.get();
  ScanResults results;
  results.reserve(n);
  ProgressThrottle throttle = new_progress_throttle(clock);
  for (std::size_t i = 0; i < n; ++i) {
    if (session.cancel->load()) {
      PELMOR_LOG_INFO(kScanCoordinatorTarget, "Cleanup scan cancelled by user");
      break;
    }
    const std::string_view category = category_name(entries[i].category);
    const std::string_view high = category_name(entries[i].high_level_category);
    throttle.emit(sink,
                  progress_event(kStageEntryStart, entries[i].name, category, high, i, n, session));
    auto outcome = co_await scan_one(environment.scan, std::move(entries[i]), session.cancel);
    if (outcome) {
      (void)emit_scan_progress_event(sink, progress_event(kStageEntryComplete, outcome->entry_name,
                                                          category, high, i + 1, n, session));
      results.push_back(std::move(*outcome));
      continue;
    }
    PELMOR_LOG_DEBUG(kScanCoordinatorTarget, "Error scanning entry",
                     log::field("error", outcome.error().display()));
    (void)emit_scan_progress_event(
        sink, progress_event(kStageEntryError, std::string(), category, high, i + 1, n, session));
    if (outcome.error().error().kind() == core::AppError::Kind::kCancelled) {
      PELMOR_LOG_INFO(kScanCoordinatorTarget, "Stopping further entries due to cancellation");
      break;
    }
  }
  entries.clear();
  PELMOR_LOG_INFO(kScanCoordinatorTarget, "Finished scanning all entries (with progress)",
                  log::field("duration_ms", whole_ms_since(clock, started)),
                  log::field("total_entries_processed", n),
                  log::field("successful_entries", results.size()));
  co_return results;
}

asio::awaitable<core::DomainResult<void>> run_streaming_cleanup_scan(
    ScanEnvironment environment, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id) {
  const std::uint64_t n = entries.size();
  PELMOR_LOG_INFO(kScanCoordinatorTarget, "Starting streaming scan of cleanup entries",
                  log::field("entry_count", n));
  const base::Clock& clock = *environment.clock;
  const base::MonoTime started = clock.mono_now();
  std::uint64_t successful = 0;
  std::uint64_t processed = 0;
  std::uint64_t total_size = 0;
  bool was_cancelled = false;
  auto registered = register_scan_session(*environment.sessions, session_id);
  if (!registered) co_return base::Unexpected(std::move(registered.error()));
  const ScanSessionGuard guard(environment.sessions, std::move(*registered));
  const ScanSession& session = guard.session();

  core::EventSink* sink = environment.events.get();
  ProgressThrottle throttle = new_progress_throttle(clock);
  const std::size_t limit = std::max<std::size_t>(environment.in_flight_limit(), 1);
  const auto finished = std::make_shared<FinishedScans>(limit);
  const auto executor = co_await asio::this_coro::executor;
  std::size_t in_flight = 0;
  std::uint64_t next = 0;
  bool filling = true;
  while (true) {
    while (filling && in_flight < limit) {
      if (session.cancel->load()) {
        was_cancelled = true;
        filling = false;
        break;
      }
      if (next == n) {
        filling = false;
        break;
      }
      const std::uint64_t k = next++;
      CleanupEntry& entry = entries[k];
      throttle.emit(sink,
                    progress_event(kStageEntryStart, entry.name, category_name(entry.category),
                                   category_name(entry.high_level_category), k + 1, n, session));
      queue_entry_scan(executor, environment, finished, k, std::move(entry), session.cancel);
      ++in_flight;
    }
    if (!filling) entries.clear();
    if (in_flight == 0) break;
    auto scan = co_await finished->receive();
    if (!scan) break;
    --in_flight;
    add_saturating(processed, 1);
    if (scan->outcome) {
      add_saturating(total_size, scan->outcome->total_size);
      add_saturating(successful, 1);
      std::string entry_name = scan->outcome->entry_name;
      {
        // The result leaves with its event and is not kept.
        CleanerScanResultEvent event{.session_id = session.id_text,
                                     .result = std::move(*scan->outcome),
                                     .index = successful,
                                     .total = n};
        (void)emit_scan_result_event(sink, event);
      }
      (void)emit_scan_progress_event(
          sink, progress_event(kStageEntryComplete, std::move(entry_name), scan->category,
                               scan->high_level_category, processed, n, session));
      continue;
    }
    PELMOR_LOG_DEBUG(kScanCoordinatorTarget, "Error scanning entry in streaming mode",
                     log::field("error", scan->outcome.error().display()));
    (void)emit_scan_progress_event(
        sink, progress_event(kStageEntryError, std::move(scan->entry_name), scan->category,
                             scan->high_level_category, processed, n, session));
    if (scan->outcome.error().error().kind() == core::AppError::Kind::kCancelled) {
      PELMOR_LOG_INFO(kScanCoordinatorTarget,
                      "Stopping scheduling new entries due to cancellation");
      was_cancelled = true;
    }
  }
  if (session.cancel->load()) was_cancelled = true;
  const std::uint64_t duration_ms = whole_ms_since(clock, started);
  (void)emit_scan_complete_event(sink, CleanerScanCompleteEvent{.session_id = session.id_text,
                                                                .successful_count = successful,
                                                                .total_processed = processed,
                                                                .total_size = total_size,
                                                                .duration_ms = duration_ms,
                                                                .was_cancelled = was_cancelled});
  PELMOR_LOG_INFO(kScanCoordinatorTarget, "Finished streaming scan of cleanup entries",
                  log::field("duration_ms", duration_ms),
                  log::field("successful_count", successful),
                  log::field("processed_count", processed), log::field("total_size", total_size),
                  log::field("was_cancelled", was_cancelled));
  co_return base::Result<void, core::DomainError>{};
}

}  // namespace pelmor::cleaner
