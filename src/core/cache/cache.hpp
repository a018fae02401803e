#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "core/base/clock.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"
#include "core/runtime/blocking.hpp"
#include "core/runtime/signal.hpp"
#include "core/storage/kv_store.hpp"

// The snapshot cache: results of expensive probes of the machine, kept in memory and in cache
// files under the data folder's "cache" folder, each for a lifetime. A feature names its cache
// with a CacheSpec and reads through get_or_fetch_cached:
//
//   auto apps = co_await get_or_fetch_cached<StartupApps>(manager, spec, [&] { return probe(); });
//
// A fresh value in memory is answered at once; otherwise the cache file is read on the pool for
// blocking work and a fresh entry refills memory; otherwise one fetch runs for every caller that
// is waiting, and its value goes to memory and to the file. When the cache cannot help, the value
// is computed directly: the cache never fails a request on its own account.
namespace pelmor::core {

// The lifetime classes; the position is the class number stored by the system record table.
enum class CacheLifetime : std::uint8_t {
  kTenMinutes = 0,
  kThirtyMinutes = 1,
  kOneHour = 2,
  kOneDay = 3,
  kSevenDays = 4,
  kThirtyDays = 5,
  kOneWeek = kSevenDays,
};

// Fixed durations, not calendar periods: thirty days are 2592000 s in every month.
inline constexpr std::array<std::chrono::seconds, 6> kCacheLifetimes{
    std::chrono::seconds(600),   std::chrono::seconds(1800),   std::chrono::seconds(3600),
    std::chrono::seconds(86400), std::chrono::seconds(604800), std::chrono::seconds(2592000)};

constexpr std::chrono::seconds cache_lifetime_duration(CacheLifetime lifetime) {
  return kCacheLifetimes[static_cast<std::size_t>(lifetime)];
}

// One cache: its feature area (for logs), its file relative to the data folder, its key in that
// file and its lifetime.
struct CacheSpec {
  std::string cache_namespace;
  std::string store_file;
  std::string store_key;
  std::chrono::nanoseconds ttl{};
};

// The record under a cache's key in its file. Written as {"expires_at": N, "value": ...}; read
// from that object (other members ignored) or from the array [value, expires_at]. For an
// optional value type a missing "value" reads as no value.
template <class T>
struct DiskEntry {
  T value{};
  std::int64_t expires_at = 0;  // Unix seconds from which the entry is stale

  static auto json_record() {
    using R = DiskEntry;
    if constexpr (json::detail::IsOptional<T>::value) {
      return json::record("DiskEntry", json::nullable("value", &R::value),
                          json::required("expires_at", &R::expires_at));
    } else {
      return json::record("DiskEntry", json::required("value", &R::value),
                          json::required("expires_at", &R::expires_at));
    }
  }
};

// Why get_or_fetch gave no value.
struct CacheError {
  enum class Kind : std::uint8_t {
    kFetcher,          // the fetch failed: `fetch_error`
    kDiskRead,         // the blocking read of the cache file did not run to its end
    kFetcherConsumed,  // the call's fetcher was already used
  };
  Kind kind = Kind::kFetcher;
  AppError fetch_error;
  std::string message;

  static CacheError fetcher(AppError error) { return {Kind::kFetcher, std::move(error), {}}; }
  static CacheError disk_read(std::string message) {
    return {Kind::kDiskRead, {}, std::move(message)};
  }
  static CacheError fetcher_consumed() {
    return {Kind::kFetcherConsumed, {}, "cache fetcher can only be consumed once"};
  }
  std::string display() const { return kind == Kind::kFetcher ? fetch_error.display() : message; }
};

// Starts one independent run of a fetch each time it is called.
template <class T>
using CacheFetcher = std::function<asio::awaitable<base::Result<T, AppError>>()>;

// What a fetch found, and whether the cache may keep it. A value that stands in for a failure
// (a fallback text after a failed read) is answered but not kept, so the next call reads again;
// a genuine absence is kept like any value.
template <class T>
struct Fetched {
  Fetched(T fetched, bool kept, std::string failed = {})
      : value(std::move(fetched)), keep(kept), failure(std::move(failed)) {}

  T value;
  bool keep;
  // For a value not kept: the failure it stands in for, in words ("Failed to get physical
  // adapters: ..."); empty when the reader gives none.
  std::string failure;
};

template <class T>
using KeepingCacheFetcher = std::function<asio::awaitable<base::Result<Fetched<T>, AppError>>()>;

namespace detail {

// Unix seconds of the wall clock, or nothing before the epoch (no entry is fresh, none written).
std::optional<std::int64_t> unix_now(const base::Clock& clock);
// now + ttl's whole seconds, held at the largest value instead of wrapping.
std::int64_t expiry_after(std::int64_t now, std::chrono::nanoseconds ttl);

// The part of a cache that does not depend on its value type.
class CacheCore {
 public:
  CacheCore(std::string cache_namespace, std::string store_key, std::chrono::nanoseconds ttl,
            KvStore store, const base::Clock& clock);

  const std::string& cache_namespace() const { return namespace_; }
  const std::string& store_key() const { return store_key_; }
  std::chrono::nanoseconds ttl() const { return ttl_; }
  const KvStore& store() const { return store_; }
  const base::Clock& clock() const { return *clock_; }

  std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
  std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }
  void trace_cache_hit(std::string_view source);
  void trace_cache_miss(std::string_view reason);
  void trace_refreshed() const;

  // The number of invalidations so far; a fetch that saw another number when it began stores
  // nothing.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  void bump_generation() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  // Either the running fetch to wait for (the wait counts from this call) or, when none runs,
  // nothing: the caller is now the leader and must call finish_in_flight_fetch.
  struct Wait {
    std::shared_ptr<runtime::Signal> signal;  // kept alive until the wait is over
    asio::awaitable<void> notified;
  };
  std::optional<Wait> wait_or_lead();
  void finish_in_flight_fetch();

  // Blocking: the cache file's entry as stored, or nothing when the key is absent. `written`
  // is the entry as the file's text gave it when an object in it names a key twice (the value
  // then holds only the last copy), so reading refuses a member given twice.
  struct StoredEntry {
    json::Value value;
    std::shared_ptr<const json::Document> written;
  };
  std::optional<StoredEntry> read_entry() const;
  // Blocking: writes the entry unless an invalidation came after `generation`.
  base::Result<void, std::string> write_entry(json::Value entry, std::uint64_t generation);
  // Blocking: deletes the key and saves the file.
  base::Result<void, KvStoreError> clear_entry();

  void warn_undecodable(const std::string& error) const;

  // Tests: awaited by every caller that found neither memory nor the file fresh, just before it
  // asks to lead the fetch, so a test can hold a caller in that gap while another fetch ends.
  using BeforeLeadHook = std::function<asio::awaitable<void>()>;
  void set_before_lead_hook(BeforeLeadHook hook) { before_lead_ = std::move(hook); }
  const BeforeLeadHook& before_lead_hook() const { return before_lead_; }

 private:
  std::string namespace_;
  std::string store_key_;
  std::chrono::nanoseconds ttl_;
  KvStore store_;
  const base::Clock* clock_;
  std::atomic<std::uint64_t> hits_{0};
  std::atomic<std::uint64_t> misses_{0};
  std::atomic<std::uint64_t> generation_{0};
  std::mutex in_flight_mutex_;
  std::shared_ptr<runtime::Signal> in_flight_;
  // Orders this cache's file writes against its clearing; taken only on blocking threads.
  std::mutex disk_mutex_;
  BeforeLeadHook before_lead_;
};

// Ends the leader's fetch however the leader leaves: with a value, an error, an exception, or
// by being dropped while it waits. Waiters are always woken and a later miss can lead.
class LeaderGuard {
 public:
  explicit LeaderGuard(CacheCore& core) : core_(&core) {}
  ~LeaderGuard() { finish(); }
  LeaderGuard(const LeaderGuard&) = delete;
  LeaderGuard& operator=(const LeaderGuard&) = delete;
  void finish() {
    if (core_ != nullptr) std::exchange(core_, nullptr)->finish_in_flight_fetch();
  }

 private:
  CacheCore* core_;
};

void warn_persist_failed(const std::string& error);
void log_init_failure(const CacheSpec& spec, const AppError& error);
void log_engine_failure(const CacheSpec& spec, const CacheError& error);

}  // namespace detail

// One cache of one value type, shared by every caller of its spec.
template <class T>
class SnapshotCache {
 public:
  SnapshotCache(std::string cache_namespace, std::string store_key, std::chrono::nanoseconds ttl,
                KvStore store, const base::Clock& clock)
      : core_(std::move(cache_namespace), std::move(store_key), ttl, std::move(store), clock) {}

  // The value from memory, from the file, or from one fetch shared by every concurrent caller.
  // Callers share the value memory holds: it is never changed once stored (a new value replaces
  // it whole), so a hit costs a reference, not a copy.
  asio::awaitable<base::Result<std::shared_ptr<const T>, CacheError>> get_or_fetch(
      CacheFetcher<T> fetcher);
  // The same, with a fetch that may say its value is not to be kept: such a value goes back to
  // this caller alone, memory and file stay as they were, and waiting callers fetch again.
  asio::awaitable<base::Result<std::shared_ptr<const T>, CacheError>> get_or_fetch_keeping(
      KeepingCacheFetcher<T> fetcher);

  // The value in memory when it is younger than the lifetime, shared; empty otherwise.
  std::shared_ptr<const T> shared_memory_value() const;
  // A copy of the same.
  std::optional<T> fresh_memory_value() const;
  // Puts a copy of `value` into memory, stamped now.
  void store_memory_value(const T& value);
  // Empties memory and marks every fetch still running as stale (it will store nothing).
  void clear_memory();

  // Empties memory and deletes the entry from the file, which is saved.
  asio::awaitable<base::Result<void, AppError>> invalidate();
  // The same, blocking: for callers on the main thread or the pool for blocking work.
  base::Result<void, KvStoreError> invalidate_blocking() {
    clear_memory();
    return core_.clear_entry();
  }

  const std::string& cache_namespace() const { return core_.cache_namespace(); }
  const std::string& store_key() const { return core_.store_key(); }
  std::chrono::nanoseconds ttl() const { return core_.ttl(); }
  const KvStore& store() const { return core_.store(); }
  std::uint64_t hits() const { return core_.hits(); }
  std::uint64_t misses() const { return core_.misses(); }
  // The number of invalidations so far: a caller that saw another number before its fetch knows
  // the cache was cleared meanwhile.
  std::uint64_t generation() const { return core_.generation(); }

  // Tests only, set before the cache is shared: see CacheCore::set_before_lead_hook.
  void set_before_lead_hook(detail::CacheCore::BeforeLeadHook hook) {
    core_.set_before_lead_hook(std::move(hook));
  }

 private:
  struct Slot {
    std::shared_ptr<const T> value;
    base::MonoTime stored_at;
  };

  bool store_memory_value_if(std::shared_ptr<const T> value, std::uint64_t generation);
  static asio::awaitable<base::Result<Fetched<T>, AppError>> keep_every_value(
      std::shared_ptr<CacheFetcher<T>> fetcher);
  asio::awaitable<base::Result<std::optional<T>, CacheError>> read_disk_cache_entry();
  asio::awaitable<void> persist_disk_entry(const T& value, std::uint64_t generation);

  detail::CacheCore core_;
  mutable std::mutex memory_mutex_;
  std::optional<Slot> memory_;
};

// "cache/" followed by the path, unless it already starts so; backslashes become slashes.
std::string normalize_store_path(std::string_view path);

// The registry of caches: one cache per namespace, file, key and value type, and one open store
// per file. Copies share both registries.
class CacheManager {
 public:
  explicit CacheManager(std::shared_ptr<KvStoreFiles> files,
                        const base::Clock& clock = base::system_clock());

  // The cache of `spec` for T, created (and its file opened, on the pool for blocking work) on
  // first use. Later calls return the same cache, whatever lifetime they carry. "Failed to open
  // cache store {}: {}" when the file cannot be opened.
  template <class T>
  asio::awaitable<base::Result<std::shared_ptr<SnapshotCache<T>>, AppError>> get_or_create_cache(
      CacheSpec spec) const;

  // Clears the cache of `spec` in memory and in its file (creating the cache when it was never
  // used). "Failed to clear cache: {}" when the file cannot be saved; memory is empty by then.
  template <class T>
  asio::awaitable<base::Result<void, AppError>> invalidate_cache_entry(CacheSpec spec) const;

  // Clears two caches that go together (a list and its summary or count): the list first, then
  // the other. When the list cannot be cleared the other is left as it is, so a summary is never
  // dropped while the list it sums up stays.
  template <class List, class Other>
  asio::awaitable<base::Result<void, AppError>> invalidate_cache_pair(CacheSpec list,
                                                                      CacheSpec other) const;

  // Blocking: empties the memory of every cache registered under this namespace, file and key,
  // whatever its value type (a fetch running now stores nothing), and deletes that entry's key
  // from its file, which is saved, even when no cache for the entry was used yet. "Failed to open
  // cache store {}: {}" or "Failed to clear cache: {}" when the file cannot be opened or saved.
  base::Result<void, AppError> clear_cache_blocking(const CacheSpec& spec) const;

  // The open store of a normalised path, opened on first use. Blocking.
  base::Result<KvStore, AppError> store_handle_for_path(const std::string& normalized) const;

  const base::Clock& clock() const;

 private:
  struct Shared;
  using Erased = std::shared_ptr<void>;
  // SnapshotCache<T>::invalidate_blocking of an erased cache.
  using EraseClear = base::Result<void, KvStoreError> (*)(void* cache);

  template <class T>
  static base::Result<void, KvStoreError> clear_erased(void* cache) {
    return static_cast<SnapshotCache<T>*>(cache)->invalidate_blocking();
  }

  Erased find_cache(const std::string& ns, const std::string& path, const std::string& key,
                    std::type_index type) const;
  // Registers `cache` unless a caller that missed at the same time registered its own first;
  // returns the registered one either way.
  Erased insert_cache(std::string ns, std::string path, std::string key, std::type_index type,
                      Erased cache, EraseClear clear) const;
  std::optional<KvStore> open_store(const std::string& normalized) const;

  std::shared_ptr<Shared> shared_;
};

// The cached value of `spec`, or the fetch's own result when the cache cannot give it. `fetch`
// is called with no arguments and returns asio::awaitable<Result<T, AppError>>; it may run once
// per miss, and again (uncached) when the cache fails. Only the fetch's own error reaches the
// caller.
template <class T, class Fetch>
asio::awaitable<base::Result<T, AppError>> get_or_fetch_cached(const CacheManager& manager,
                                                               CacheSpec spec, Fetch fetch);

// The same with a fetch that returns asio::awaitable<Result<Fetched<T>, AppError>>: a value it
// marks as not to be kept is answered and left out of memory and file.
template <class T, class Fetch>
asio::awaitable<base::Result<T, AppError>> get_or_fetch_cached_keeping(const CacheManager& manager,
                                                                       CacheSpec spec,
                                                                       Fetch fetch);

// The same, telling whether the value is a reading or a fallback: `keep` is false (with the
// reader's `failure`) exactly when this call's own fetch answered a value not to be kept. A value
// served from memory or file was kept, so it is a reading.
template <class T, class Fetch>
asio::awaitable<base::Result<Fetched<T>, AppError>> get_or_fetch_cached_marked(
    const CacheManager& manager, CacheSpec spec, Fetch fetch);

// ---------------------------------------------------------------------------------------------

template <class T>
std::shared_ptr<const T> SnapshotCache<T>::shared_memory_value() const {
  const base::MonoTime now = core_.clock().mono_now();
  std::lock_guard guard(memory_mutex_);
  if (!memory_) return nullptr;
  const auto age =
      now < memory_->stored_at ? std::chrono::nanoseconds(0) : now - memory_->stored_at;
  if (age >= core_.ttl()) return nullptr;
  return memory_->value;
}

template <class T>
std::optional<T> SnapshotCache<T>::fresh_memory_value() const {
  if (auto value = shared_memory_value()) return *value;
  return std::nullopt;
}

template <class T>
void SnapshotCache<T>::store_memory_value(const T& value) {
  Slot slot{std::make_shared<const T>(value), core_.clock().mono_now()};
  std::lock_guard guard(memory_mutex_);
  memory_ = std::move(slot);
}

template <class T>
bool SnapshotCache<T>::store_memory_value_if(std::shared_ptr<const T> value,
                                             std::uint64_t generation) {
  Slot slot{std::move(value), core_.clock().mono_now()};
  std::lock_guard guard(memory_mutex_);
  if (core_.generation() != generation) return false;
  memory_ = std::move(slot);
  return true;
}

template <class T>
void SnapshotCache<T>::clear_memory() {
  std::optional<Slot> dropped;
  std::lock_guard guard(memory_mutex_);
  core_.bump_generation();
  dropped.swap(memory_);
}

template <class T>
asio::awaitable<base::Result<std::optional<T>, CacheError>>
SnapshotCache<T>::read_disk_cache_entry() {
  auto stored = co_await runtime::run_blocking([this] { return core_.read_entry(); });
  if (!stored) co_return base::Unexpected(CacheError::disk_read(stored.error().message));
  if (!*stored) co_return std::nullopt;
  const detail::CacheCore::StoredEntry& found = **stored;
  auto entry = found.written
                   ? json::read<DiskEntry<T>>(json::Input(found.written->root, *found.written))
                   : json::from_value<DiskEntry<T>>(found.value);
  if (!entry) {
    core_.warn_undecodable(entry.error().message);
    co_return std::nullopt;
  }
  const auto now = detail::unix_now(core_.clock());
  if (!now || *now >= entry->expires_at) co_return std::nullopt;
  co_return std::optional<T>(std::move(entry->value));
}

template <class T>
asio::awaitable<void> SnapshotCache<T>::persist_disk_entry(const T& value,
                                                           std::uint64_t generation) {
  auto written = co_await runtime::run_blocking(
      [this, &value, generation]() -> base::Result<void, std::string> {
        const auto now = detail::unix_now(core_.clock());
        if (!now) return base::Unexpected(std::string("the system clock is before the Unix epoch"));
        json::Writer writer(json::Writer::Form::kTree);
        writer.begin_object();
        writer.key("expires_at");
        writer.integer(detail::expiry_after(*now, core_.ttl()));
        writer.key("value");
        json::write(writer, value);
        writer.end_object();
        auto entry = writer.take_value();
        if (!entry) return base::Unexpected(std::move(entry.error().message));
        return core_.write_entry(std::move(*entry), generation);
      });
  if (!written) {
    detail::warn_persist_failed(written.error().message);
  } else if (!*written) {
    detail::warn_persist_failed(written->error());
  }
}

template <class T>
asio::awaitable<base::Result<std::shared_ptr<const T>, CacheError>>
SnapshotCache<T>::get_or_fetch(CacheFetcher<T> fetcher) {
  // The common case answered before the fetch is wrapped for the general path.
  if (auto value = shared_memory_value()) {
    core_.trace_cache_hit("memory");
    co_return std::move(value);
  }
  auto shared = std::make_shared<CacheFetcher<T>>(std::move(fetcher));
  KeepingCacheFetcher<T> keeping = [shared] { return keep_every_value(shared); };
  co_return co_await get_or_fetch_keeping(std::move(keeping));
}

template <class T>
asio::awaitable<base::Result<Fetched<T>, AppError>> SnapshotCache<T>::keep_every_value(
    std::shared_ptr<CacheFetcher<T>> fetcher) {
  auto value = co_await (*fetcher)();
  if (!value) co_return base::Unexpected(std::move(value.error()));
  co_return Fetched<T>{std::move(*value), true};
}

// g++ 12 at -O2 reports the coroutine frame of this function as freed by a mismatched delete
// once the frame's allocation is inlined (a false positive: Asio's frame type allocates and frees
// through its own pair of operators).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
template <class T>
asio::awaitable<base::Result<std::shared_ptr<const T>, CacheError>>
SnapshotCache<T>::get_or_fetch_keeping(KeepingCacheFetcher<T> fetcher) {
  std::optional<KeepingCacheFetcher<T>> slot(std::move(fetcher));
  for (;;) {
    if (auto value = shared_memory_value()) {
      core_.trace_cache_hit("memory");
      co_return std::move(value);
    }
    const std::uint64_t read_generation = core_.generation();
    auto disk = co_await read_disk_cache_entry();
    if (!disk) co_return base::Unexpected(std::move(disk.error()));
    if (*disk) {
      // Memory serves the entry for a full lifetime from now, unless the cache was cleared while
      // the file was read.
      auto value = std::make_shared<const T>(std::move(**disk));
      store_memory_value_if(value, read_generation);
      core_.trace_cache_hit("disk");
      co_return std::move(value);
    }
    if (core_.before_lead_hook()) co_await core_.before_lead_hook()();
    if (auto wait = core_.wait_or_lead()) {
      co_await std::move(wait->notified);
      continue;
    }

    detail::LeaderGuard leader(core_);
    // A fetch that ended between this caller's miss and its taking the lead stored its value
    // before it let go: take that value rather than fetching again.
    if (auto value = shared_memory_value()) {
      leader.finish();
      core_.trace_cache_hit("memory");
      co_return std::move(value);
    }
    core_.trace_cache_miss("stale_or_missing");
    if (!slot) co_return base::Unexpected(CacheError::fetcher_consumed());
    KeepingCacheFetcher<T> run = std::move(*slot);
    slot.reset();
    const std::uint64_t generation = core_.generation();
    auto fetched = co_await run();
    if (!fetched) co_return base::Unexpected(CacheError::fetcher(std::move(fetched.error())));
    auto value = std::make_shared<const T>(std::move(fetched->value));
    if (!fetched->keep) co_return std::move(value);
    // A cache cleared while the fetch ran keeps what it was cleared to: the value goes back to
    // this caller only, and the waiters fetch again.
    if (store_memory_value_if(value, generation)) {
      co_await persist_disk_entry(*value, generation);
      leader.finish();
      core_.trace_refreshed();
    }
    co_return std::move(value);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

template <class T>
asio::awaitable<base::Result<void, AppError>> SnapshotCache<T>::invalidate() {
  clear_memory();
  auto cleared = co_await runtime::run_blocking([this] { return core_.clear_entry(); });
  if (!cleared) {
    co_return base::Unexpected(
        AppError::operation("Failed to clear cache: " + cleared.error().message));
  }
  if (!*cleared) {
    co_return base::Unexpected(
        AppError::operation("Failed to clear cache: " + cleared->error().message));
  }
  co_return base::Result<void, AppError>();
}

template <class T>
asio::awaitable<base::Result<std::shared_ptr<SnapshotCache<T>>, AppError>>
CacheManager::get_or_create_cache(CacheSpec spec) const {
  std::string path = normalize_store_path(spec.store_file);
  const std::type_index type(typeid(T));
  if (auto found = find_cache(spec.cache_namespace, path, spec.store_key, type)) {
    co_return std::static_pointer_cast<SnapshotCache<T>>(std::move(found));
  }
  std::optional<KvStore> store = open_store(path);
  if (!store) {
    auto opened =
        co_await runtime::run_blocking([this, &path] { return store_handle_for_path(path); });
    if (!opened) {
      co_return base::Unexpected(AppError::operation("Failed to open cache store " + path + ": " +
                                                     opened.error().message));
    }
    if (!*opened) co_return base::Unexpected(std::move(opened->error()));
    store = std::move(**opened);
  }
  auto cache = std::make_shared<SnapshotCache<T>>(spec.cache_namespace, spec.store_key, spec.ttl,
                                                  std::move(*store), clock());
  // Callers that miss together end up with one cache, so they also share its one fetch.
  co_return std::static_pointer_cast<SnapshotCache<T>>(insert_cache(
      std::move(spec.cache_namespace), std::move(path), std::move(spec.store_key), type, cache,
      &CacheManager::clear_erased<T>));
}

template <class T>
asio::awaitable<base::Result<void, AppError>> CacheManager::invalidate_cache_entry(
    CacheSpec spec) const {
  auto cache = co_await get_or_create_cache<T>(std::move(spec));
  if (!cache) co_return base::Unexpected(std::move(cache.error()));
  co_return co_await (*cache)->invalidate();
}

template <class List, class Other>
asio::awaitable<base::Result<void, AppError>> CacheManager::invalidate_cache_pair(
    CacheSpec list, CacheSpec other) const {
  auto cleared = co_await invalidate_cache_entry<List>(std::move(list));
  if (!cleared) co_return cleared;
  co_return co_await invalidate_cache_entry<Other>(std::move(other));
}

template <class T, class Fetch>
asio::awaitable<base::Result<T, AppError>> get_or_fetch_cached(const CacheManager& manager,
                                                               CacheSpec spec, Fetch fetch) {
  // The fetch function lives here for the whole call: a coroutine lambda's captures stay in the
  // lambda object, which every run it starts refers to.
  auto shared = std::make_shared<Fetch>(std::move(fetch));
  CacheFetcher<T> fetcher = [shared]() -> asio::awaitable<base::Result<T, AppError>> {
    return (*shared)();
  };
  auto cache = co_await manager.get_or_create_cache<T>(spec);
  if (!cache) {
    detail::log_init_failure(spec, cache.error());
    co_return co_await fetcher();
  }
  CacheFetcher<T> for_engine = fetcher;
  auto value = co_await (*cache)->get_or_fetch(std::move(for_engine));
  if (value) co_return T(**value);
  detail::log_engine_failure(spec, value.error());
  co_return co_await fetcher();
}

namespace detail {

// What the last run of one call's fetch answered: whether it was kept, and why not.
struct FetchMark {
  bool keep = true;
  std::string failure;
};

template <class T, class Fetch>
asio::awaitable<base::Result<Fetched<T>, AppError>> run_marking_fetch(
    std::shared_ptr<Fetch> fetch, std::shared_ptr<FetchMark> mark) {
  auto fetched = co_await (*fetch)();
  if (fetched) *mark = FetchMark{fetched->keep, fetched->failure};
  co_return fetched;
}

}  // namespace detail

template <class T, class Fetch>
asio::awaitable<base::Result<Fetched<T>, AppError>> get_or_fetch_cached_marked(
    const CacheManager& manager, CacheSpec spec, Fetch fetch) {
  auto shared = std::make_shared<Fetch>(std::move(fetch));
  // The engine hands back the value of this call's own fetch whenever that fetch ran, so the
  // mark of its last run tells what the answer is.
  auto mark = std::make_shared<detail::FetchMark>();
  KeepingCacheFetcher<T> fetcher = [shared, mark] {
    return detail::run_marking_fetch<T>(shared, mark);
  };
  auto cache = co_await manager.get_or_create_cache<T>(spec);
  if (!cache) {
    detail::log_init_failure(spec, cache.error());
    co_return co_await fetcher();
  }
  KeepingCacheFetcher<T> for_engine = fetcher;
  auto value = co_await (*cache)->get_or_fetch_keeping(std::move(for_engine));
  if (value) co_return Fetched<T>{T(**value), mark->keep, mark->failure};
  detail::log_engine_failure(spec, value.error());
  co_return co_await fetcher();
}

template <class T, class Fetch>
asio::awaitable<base::Result<T, AppError>> get_or_fetch_cached_keeping(const CacheManager& manager,
                                                                       CacheSpec spec,
                                                                       Fetch fetch) {
  auto fetched = co_await get_or_fetch_cached_marked<T>(manager, std::move(spec), std::move(fetch));
  if (!fetched) co_return base::Unexpected(std::move(fetched.error()));
  co_return std::move(fetched->value);
}

}  // namespace pelmor::core
