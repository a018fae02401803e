/*
 * Answers system queries (processor topology, power, memory, name, time zone, CPU times, uptime)
 * from a settable state instead of the real machine. The anonymous-namespace helpers lay out the
 * byte records that the topology and power queries return when the state supplies no raw bytes of
 * its own. The state, the clock origin, the thread names and the stack requests are guarded by one
 * mutex; most queries copy the state first and work on the copy without the lock. Where a query
 * takes a fault, a scripted one ends the call before any answer is computed. CPU times and uptime
 * advance with the clock given to set_clock, which must therefore come before either query.
 */
#include "core/windows/sim/sim_system_info.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/base/utf.hpp"

namespace pelmor::windows::sim {
namespace {

// Writes the lowest `width` bytes of `value` in little-endian order: a value of 48 with width 4
// gives 30 00 00 00 in hex. There is no bounds check, so the caller sizes `bytes` to hold offset +
// width, and a width above 8 would shift past the value.
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value,
         std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Sets `count` bits from bit `first`: mask_of(2, 2) is binary 1100. Bits from 64 on are dropped
// because one group mask holds 64 processors, so a core that starts at 64 gets a mask of 0.
std::uint64_t mask_of(std::uint32_t first, std::uint32_t count) {
  std::uint64_t mask = 0;
  for (std::uint32_t bit = first; bit < first + count && bit < 64; ++bit) mask |= 1ull << bit;
  return mask;
}

// Every record starts with its relationship and its total size, four bytes each. Readers step by
// that size, so it has to match the real length; the rest stays zero until the caller fills it.
std::vector<std::uint8_t> record(std::uint32_t relation, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  put(bytes, 0, relation, 4);
  put(bytes, 4, size, 4);
  return bytes;
}

// PROCESSOR_RELATIONSHIP (a core or a package) with one group mask.
std::vector<std::uint8_t> processor_record(std::uint32_t relation, std::uint8_t flags,
                                           std::uint64_t mask) {
  auto bytes = record(relation, 48);
  bytes[8] = flags;
  put(bytes, 30, 1, 2);  // GroupCount
  put(bytes, 32, mask, 8);
  return bytes;
}

// The cache layout keeps its group count and mask at 38 and 40, not at 30 and 32 as in the core
// and package records, which makes it 8 bytes longer.
std::vector<std::uint8_t> cache_record(const CacheSeed& cache, std::uint64_t mask) {
  auto bytes = record(kRelationCache, 56);
  bytes[8] = cache.level;
  bytes[9] = cache.associativity;
  put(bytes, 10, cache.line_size, 2);
  put(bytes, 12, cache.size, 4);
  put(bytes, 16, cache.type, 4);
  put(bytes, 38, 1, 2);  // GroupCount
  put(bytes, 40, mask, 8);
  return bytes;
}

// A threads_per_core of 0 counts as 1. build_logical_processor_information applies the same
// minimum, which keeps the masks in line with this total.
std::uint32_t logical_count(const ProcessorSeed& processor) {
  return processor.cores * std::max<std::uint32_t>(processor.threads_per_core, 1);
}

// The records of `bytes` whose relationship is `relation` (all of them for RelationAll).
std::vector<std::uint8_t> only_relation(const std::vector<std::uint8_t>& bytes,
                                        std::uint32_t relation) {
  if (relation == kRelationAll) return bytes;
  std::vector<std::uint8_t> kept;
  std::size_t offset = 0;
  // Walks the records by their own size field; at least 8 bytes must remain for the header to be
  // readable.
  while (offset + 8 <= bytes.size()) {
    std::uint32_t kind = 0;
    std::uint32_t size = 0;
    std::memcpy(&kind, bytes.data() + offset, 4);
    std::memcpy(&size, bytes.data() + offset + 4, 4);
    // Supplied topology bytes can hold any size. One below 8 could stall the walk (0 would loop
    // forever) and one past the end would read outside the buffer, so the walk stops and keeps
    // what it has matched so far.
    if (size < 8 || offset + size > bytes.size()) break;
    if (kind == relation)
      kept.insert(kept.end(), bytes.begin() + offset, bytes.begin() + offset + size);
    offset += size;
  }
  return kept;
}

// Turns a yearly rule into a date and time still in local terms; the caller subtracts the offset
// to get UTC. Week 5 means the last such weekday of the month, and week 0 is raised to 1. With
// month 3, week 2, day 0 (Sunday) and hour 2, the year 2024 gives 10 March 02:00.
std::chrono::sys_seconds transition_instant(int year, const TimeZoneTransition& rule) {
  using namespace std::chrono;
  const auto month_value = std::chrono::month(rule.month);
  const auto day = std::chrono::weekday(rule.day_of_week);
  sys_days date;
  if (rule.week >= 5) {
    date =
        sys_days(year_month_weekday_last(std::chrono::year(year), month_value, weekday_last(day)));
  } else {
    date = sys_days(year_month_weekday(std::chrono::year(year), month_value,
                                       weekday_indexed(day, std::max<unsigned>(rule.week, 1))));
  }
  return date + hours(rule.hour) + minutes(rule.minute);
}

}  // namespace

// A bias is what is added to local time to reach UTC, hence the negation: bias 300 with a daylight
// bias of -60 gives -300 in standard time and -240 in daylight time. A month of 0 in either rule
// means the zone has no daylight time.
std::int32_t time_zone_offset_minutes(const TimeZoneSeed& zone, std::int64_t unix_seconds) {
  const std::int32_t standard = -(zone.bias + zone.standard_bias);
  const std::int32_t daylight = -(zone.bias + zone.daylight_bias);
  if (zone.standard_date.month == 0 || zone.daylight_date.month == 0) return standard;
  using namespace std::chrono;
  const sys_seconds instant{seconds(unix_seconds)};
  const int year = static_cast<int>(year_month_day(floor<days>(instant)).year());
  // The transitions are local times: the start in standard time, the end in daylight time.
  const sys_seconds start = transition_instant(year, zone.daylight_date) - minutes(standard);
  // With offsets of -300 and -240, a start at 02:00 local falls at 07:00 UTC and an end at 02:00
  // local at 06:00 UTC. When the start comes later in the year than the end, as in southern zones,
  // daylight time is everything outside the span from end to start.
  const sys_seconds end = transition_instant(year, zone.standard_date) - minutes(daylight);
  const bool in_daylight =
      start < end ? (instant >= start && instant < end) : (instant >= start || instant < end);
  return in_daylight ? daylight : standard;
}

// Emits cores, one NUMA node, per-core caches, shared caches, one package and one group, in that
// order. Thread numbers are consecutive within a core: with 2 cores of 2 threads, the core masks
// are 0x3 and 0xC, and the node, package and group masks are 0xF.
std::vector<std::uint8_t> build_logical_processor_information(const ProcessorSeed& processor) {
  const std::uint32_t threads = std::max<std::uint32_t>(processor.threads_per_core, 1);
  const std::uint32_t logical = logical_count(processor);
  std::vector<std::uint8_t> bytes;
  auto append = [&bytes](const std::vector<std::uint8_t>& one) {
    bytes.insert(bytes.end(), one.begin(), one.end());
  };
  for (std::uint32_t core = 0; core < processor.cores; ++core) {
    append(processor_record(kRelationProcessorCore, threads > 1 ? 1 : 0,
                            mask_of(core * threads, threads)));
  }
  auto numa = record(kRelationNumaNode, 48);
  put(numa, 30, 1, 2);
  put(numa, 32, mask_of(0, logical), 8);
  append(numa);
  for (std::uint32_t core = 0; core < processor.cores; ++core) {
    for (const CacheSeed& cache : processor.caches) {
      if (cache.per_core) append(cache_record(cache, mask_of(core * threads, threads)));
    }
  }
  for (const CacheSeed& cache : processor.caches) {
    if (!cache.per_core) append(cache_record(cache, mask_of(0, logical)));
  }
  append(processor_record(kRelationProcessorPackage, 0, mask_of(0, logical)));
  auto group = record(kRelationGroup, 80);
  put(group, 8, 1, 2);
  put(group, 10, 1, 2);
  // The maximum and the active processor count are both capped at 64 to agree with the 64-bit mask
  // written below.
  group[32] = static_cast<std::uint8_t>(std::min<std::uint32_t>(logical, 64));
  group[33] = static_cast<std::uint8_t>(std::min<std::uint32_t>(logical, 64));
  put(group, 72, mask_of(0, logical), 8);
  append(group);
  return bytes;
}

SystemInfoRecord SimSystemInfo::system_info() {
  State state = this->state();
  return {state.processor.architecture, logical_count(state.processor)};
}

SystemInfoRecord SimSystemInfo::native_system_info() { return system_info(); }

// Callers probe with an empty buffer, read `length`, then call again. `length` receives the full
// size on success and on a short buffer, but a fault leaves it untouched. If no record matches,
// even an empty buffer succeeds, with length 0.
base::Result<void, WindowsError> SimSystemInfo::logical_processor_information(
    std::uint32_t relation, std::span<std::uint8_t> buffer, std::uint32_t& length) {
  if (auto fault = faults_->take("system_info.logical_processor_information",
                                 buffer.empty() ? "probe" : "read")) {
    return base::Unexpected(*fault);
  }
  State state = this->state();
  const std::vector<std::uint8_t> bytes =
      only_relation(state.topology_bytes ? *state.topology_bytes
                                         : build_logical_processor_information(state.processor),
                    relation);
  if (buffer.size() < bytes.size()) {
    length = static_cast<std::uint32_t>(bytes.size());
    return base::Unexpected(windows_error(hresult_from_win32(kErrorInsufficientBuffer)));
  }
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  length = static_cast<std::uint32_t>(bytes.size());
  return {};
}

std::int32_t SimSystemInfo::power_information(std::uint32_t level, std::span<std::uint8_t> buffer) {
  if (auto fault = faults_->take("system_info.power_information", "")) {
    return static_cast<std::int32_t>(fault->code());
  }
  if (level != kProcessorInformationLevel) return static_cast<std::int32_t>(0xC000000D);
  State state = this->state();
  std::vector<std::uint8_t> bytes;
  if (state.power_bytes) {
    bytes = *state.power_bytes;
  } else {
    // One record per logical processor. The fourth value repeats max_mhz, and bytes not written
    // here stay zero.
    const std::uint32_t logical = logical_count(state.processor);
    bytes.assign(logical * kProcessorPowerRecordSize, 0);
    for (std::uint32_t i = 0; i < logical; ++i) {
      const std::size_t at = i * kProcessorPowerRecordSize;
      put(bytes, at, i, 4);
      put(bytes, at + 4, state.processor.max_mhz, 4);
      put(bytes, at + 8, state.processor.current_mhz, 4);
      put(bytes, at + 12, state.processor.max_mhz, 4);
      put(bytes, at + 16, 2, 4);
    }
  }
  if (buffer.size() < bytes.size()) return kStatusBufferTooSmall;
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  return 0;
}

bool SimSystemInfo::processor_feature_present(std::uint32_t feature) {
  State state = this->state();
  return std::ranges::find(state.processor.features, feature) != state.processor.features.end();
}

std::array<std::uint32_t, 4> SimSystemInfo::cpuid(std::uint32_t leaf) {
  State state = this->state();
  auto found = state.processor.cpuid.find(leaf);
  if (found == state.processor.cpuid.end()) return {0, 0, 0, 0};
  return found->second;
}

base::Result<std::uint64_t, WindowsError> SimSystemInfo::installed_memory_kb() {
  if (auto fault = faults_->take("system_info.installed_memory", "")) {
    return base::Unexpected(*fault);
  }
  State state = this->state();
  if (!state.installed_memory_kb) return base::Unexpected(windows_error(hresult_from_win32(1168)));
  return *state.installed_memory_kb;
}

base::Result<void, WindowsError> SimSystemInfo::computer_name(std::span<char16_t> buffer,
                                                              std::uint32_t& size) {
  if (auto fault = faults_->take("system_info.computer_name", "")) return base::Unexpected(*fault);
  const std::u16string name = base::utf8_to_utf16_lossy(state().computer_name);
  // `size` counts UTF-16 units and differs by outcome: a four-unit name needs a buffer of 5 and
  // reports 5 when it is too short, but reports 4 on success, without the terminator.
  if (buffer.size() < name.size() + 1) {
    size = static_cast<std::uint32_t>(name.size() + 1);
    return base::Unexpected(windows_error(hresult_from_win32(111)));
  }
  std::copy(name.begin(), name.end(), buffer.begin());
  buffer[name.size()] = u'\0';
  size = static_cast<std::uint32_t>(name.size());
  return {};
}

std::optional<std::int32_t> SimSystemInfo::utc_offset_minutes(std::int64_t unix_seconds) {
  State state = this->state();
  // A state without a time zone answers as UTC, not as an empty optional.
  if (!state.time_zone) return 0;
  return time_zone_offset_minutes(*state.time_zone, unix_seconds);
}

base::Result<SystemTimes, WindowsError> SimSystemInfo::system_times() {
  if (auto fault = faults_->take("system_info.system_times", "")) return base::Unexpected(*fault);
  // The lock is held to the end because the first call sets clock_origin_. state_ is read
  // directly, since state() would lock the same mutex again.
  std::lock_guard lock(mutex_);
  const base::MonoTime now = clock_->mono_now();
  if (!clock_origin_) clock_origin_ = now;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
          now - *clock_origin_);
  // Elapsed time in 100 ns units, summed over all logical processors. One second on 4 processors
  // at 25 percent gives 40,000,000 ticks: 10,000,000 busy and 30,000,000 idle.
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)) *
      logical_count(state_.processor);
  const std::uint64_t busy = ticks / 100 * std::min<std::uint32_t>(state_.cpu_busy_percent, 100);
  const std::uint64_t idle = ticks - busy;
  SystemTimes times = state_.system_times;
  times.idle += idle;
  // Kernel time includes idle time, as Windows reports it, so kernel plus user minus idle is the
  // busy share. In the example above, kernel grows by 35,000,000 and user by 5,000,000.
  // Subtracting busy / 2 for user keeps the odd tick.
  times.kernel += idle + busy / 2;
  times.user += busy - busy / 2;
  return times;
}

std::uint64_t SimSystemInfo::uptime_ms() {
  std::lock_guard lock(mutex_);
  const base::MonoTime now = clock_->mono_now();
  // The origin is shared with system_times: whichever is called first starts the elapsed time for
  // both.
  if (!clock_origin_) clock_origin_ = now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *clock_origin_);
  return state_.uptime_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
}

base::Result<MemoryStatus, WindowsError> SimSystemInfo::memory_status() {
  if (auto fault = faults_->take("system_info.memory_status", "")) return base::Unexpected(*fault);
  State state = this->state();
  if (state.memory_status) return *state.memory_status;
  const std::uint64_t total =
      state.installed_memory_kb ? *state.installed_memory_kb * 1024 : std::uint64_t{16} << 30;
  return MemoryStatus{0, total, total};
}

// Only the address is kept, so the clock has to outlive its use here. Clearing the origin matters
// because instants of two clocks can't be compared.
void SimSystemInfo::set_clock(const base::Clock& clock) {
  std::lock_guard lock(mutex_);
  clock_ = &clock;
  clock_origin_.reset();
}

// Leaves the clock origin alone, so time already elapsed is still added to the new state's uptime
// and CPU times.
void SimSystemInfo::set(State state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

SimSystemInfo::State SimSystemInfo::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimSystemInfo::name_current_thread(const std::string& name) {
  std::lock_guard lock(mutex_);
  thread_names_.push_back(name);
}

std::vector<std::string> SimSystemInfo::thread_names() const {
  std::lock_guard lock(mutex_);
  return thread_names_;
}

base::Result<void, WindowsError> SimSystemInfo::run_thread_with_stack(std::size_t stack_bytes,
                                                                      std::function<void()> body) {
  {
    std::lock_guard lock(mutex_);
    // Recorded before the fault check, so a request that fails is listed too. The inner scope
    // releases the mutex before the body runs; otherwise a body calling name_current_thread would
    // deadlock with the join below.
    thread_stack_requests_.push_back(stack_bytes);
  }
  if (auto fault = faults_->take("system_info.run_thread_with_stack", "")) {
    return base::Unexpected(*fault);
  }
  std::thread thread(std::move(body));
  thread.join();
  return {};
}

std::vector<std::size_t> SimSystemInfo::thread_stack_requests() const {
  std::lock_guard lock(mutex_);
  return thread_stack_requests_;
}

}  // namespace pelmor::windows::sim
