/*
 * Implements the type-independent half of the snapshot cache: expiry arithmetic, fetch
 * coordination, file access and the registry of caches and open stores. The templates in the
 * header drive it. On a memory miss they call read_entry, then wait_or_lead picks one caller to
 * fetch, and the result reaches the file through write_entry. A generation number ties clearing to
 * fetching: clearing raises it, and a write that carries an older number is dropped. The registry
 * erases value types, so a cache can be cleared by its spec alone.
 */
#include "core/cache/cache.hpp"

#include <limits>
#include <vector>
#include <unordered_map>

#include "core/log/log.hpp"

namespace pelmor::core {

namespace {

constexpr std::string_view kCacheTarget = "pelmor::core::cache";
// The engine's hit, miss and refresh events go to a target of their own, so they can be switched
// on alone.
constexpr std::string_view kTraceTarget = "cache";

}  // namespace

namespace detail {

std::optional<std::int64_t> unix_now(const base::Clock& clock) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch());
  // The raw count is tested because duration_cast truncates toward zero: half a second before the
  // epoch would become 0 and pass for a valid time.
  if (clock.wall_now().time_since_epoch().count() < 0) return std::nullopt;
  return since_epoch.count();
}

// A ttl of 2.5 s at now = 1000 gives 1002, since the fraction is dropped. Below one whole second
// the result is now itself, which the reader already counts as stale (now >= expires_at).
std::int64_t expiry_after(std::int64_t now, std::chrono::nanoseconds ttl) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(ttl).count();
  if (seconds <= 0) return now;
  // Subtracting on the right keeps the test itself from overflowing; seconds is positive here.
  if (now > std::numeric_limits<std::int64_t>::max() - seconds) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return now + seconds;
}

// A negative ttl becomes zero, and with zero no memory value is ever fresh, because the age test
// is age >= ttl. The clock is kept by address, so it must outlive the cache.
CacheCore::CacheCore(std::string cache_namespace, std::string store_key,
                     std::chrono::nanoseconds ttl, KvStore store, const base::Clock& clock)
    : namespace_(std::move(cache_namespace)),
      store_key_(std::move(store_key)),
      ttl_(ttl < std::chrono::nanoseconds(0) ? std::chrono::nanoseconds(0) : ttl),
      store_(std::move(store)),
      clock_(&clock) {}

void CacheCore::trace_cache_hit(std::string_view source) {
  // fetch_add returns the count before the addition, so 1 is added to include this hit. The two
  // counters are read separately and may not form one consistent snapshot under concurrent calls.
  const std::uint64_t hits = hits_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t misses = misses_.load(std::memory_order_relaxed);
  PELMOR_LOG_TRACE(kTraceTarget, "cache_hit", log::field("namespace", namespace_),
                   log::field("store_key", store_key_), log::field("source", source),
                   log::field("hits", hits), log::field("misses", misses));
}

void CacheCore::trace_cache_miss(std::string_view reason) {
  const std::uint64_t misses = misses_.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t hits = hits_.load(std::memory_order_relaxed);
  PELMOR_LOG_TRACE(kTraceTarget, "cache_miss", log::field("namespace", namespace_),
                   log::field("store_key", store_key_), log::field("reason", reason),
                   log::field("hits", hits), log::field("misses", misses));
}

void CacheCore::trace_refreshed() const {
  PELMOR_LOG_TRACE(kTraceTarget, "Cache refreshed with new value",
                   log::field("store_key", store_key_), log::field("hits", hits()),
                   log::field("misses", misses()));
}

// A non-null in_flight_ means that a leader is running. Testing and setting it under one lock lets
// only one of several simultaneous callers become leader.
std::optional<CacheCore::Wait> CacheCore::wait_or_lead() {
  std::lock_guard guard(in_flight_mutex_);
  if (in_flight_) {
    // The wait is registered here, under the lock, so a fetch that ends before the waiter
    // suspends still wakes it.
    auto notified = in_flight_->notified();
    return Wait{in_flight_, std::move(notified)};
  }
  in_flight_ = std::make_shared<runtime::Signal>();
  return std::nullopt;
}

// The slot is emptied before the waiters wake, so a woken caller that misses again can lead or
// join a newer fetch instead of waiting on a finished signal. With no fetch in flight this does
// nothing.
void CacheCore::finish_in_flight_fetch() {
  std::lock_guard guard(in_flight_mutex_);
  if (auto signal = std::exchange(in_flight_, nullptr)) signal->notify_all();
}

// Expiry is not checked here; the caller decodes the entry and compares its time.
std::optional<CacheCore::StoredEntry> CacheCore::read_entry() const {
  auto value = store_.get(store_key_);
  if (!value) return std::nullopt;
  return StoredEntry{std::move(*value), store_.written_with_repeats(store_key_)};
}

base::Result<void, std::string> CacheCore::write_entry(json::Value entry,
                                                       std::uint64_t generation) {
  // The lock covers both the generation check and the save. Clearing raises the generation before
  // it takes this lock, so a stale write either sees the new number and stops, or finishes first
  // and is then deleted. A skipped write counts as success.
  std::lock_guard guard(disk_mutex_);
  // Cleared since the fetch began: the file keeps what the clearing left.
  if (this->generation() != generation) return {};
  KvStore store = store_;
  store.set(store_key_, std::move(entry));
  auto saved = store.save();
  if (!saved) return base::Unexpected(std::move(saved.error().message));
  return {};
}

// The generation must be raised before this runs, as clear_memory does; otherwise a fetch still
// running could write its old value back after the deletion.
base::Result<void, KvStoreError> CacheCore::clear_entry() {
  std::lock_guard guard(disk_mutex_);
  KvStore store = store_;
  store.remove(store_key_);
  return store.save();
}

void CacheCore::warn_undecodable(const std::string& error) const {
  PELMOR_LOG_WARN(kCacheTarget, "Failed to deserialize disk cache entry for {}", store_key_,
                  log::field("error", error));
}

// Memory already holds the value when this is logged, so the caller still gets its answer.
void warn_persist_failed(const std::string& error) {
  PELMOR_LOG_WARN(kCacheTarget, "Failed to persist cache entry to disk",
                  log::field("error", error));
}

void log_init_failure(const CacheSpec& spec, const AppError& error) {
  PELMOR_LOG_ERROR(kCacheTarget,
                   "Failed to initialise cache {}#{}: {} \u2013 falling back to live computation",
                   spec.store_file, spec.store_key, error.display());
}

// Also reached when the fetch itself failed, in which case the caller runs the fetch a second
// time, outside the cache.
void log_engine_failure(const CacheSpec& spec, const CacheError& error) {
  PELMOR_LOG_ERROR(kCacheTarget, "Cache {}#{} returned error: {} \u2013 recomputing",
                   spec.store_file, spec.store_key, error.display());
}

}  // namespace detail

std::string normalize_store_path(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    // Slashes are converted before the prefix test, so "cache\a.json" becomes "cache/a.json" and
    // is not prefixed twice, while "a.json" becomes "cache/a.json".
    if (c == '\\') c = '/';
  }
  if (out.starts_with("cache/")) return out;
  return "cache/" + out;
}

namespace {

struct CacheKey {
  std::string ns;
  std::string path;
  std::string key;
  std::type_index type;
  friend bool operator==(const CacheKey&, const CacheKey&) = default;
};

// Each step depends on the hash so far, so swapping path and key normally changes the result.
// Types whose hash_code coincides are still told apart by operator==.
struct CacheKeyHash {
  std::size_t operator()(const CacheKey& k) const {
    std::size_t h = std::hash<std::string>()(k.ns);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>()(k.path));
    mix(std::hash<std::string>()(k.key));
    mix(k.type.hash_code());
    return h;
  }
};

}  // namespace

// State common to all copies of a manager. The two mutexes are never held together, so they need
// no locking order.
struct CacheManager::Shared {
  std::shared_ptr<KvStoreFiles> files;
  const base::Clock* clock;

  std::mutex stores_mutex;
  std::unordered_map<std::string, KvStore> stores;

  struct Registered {
    Erased cache;
    // Must be instantiated for the same value type as the cache beside it, since it casts the
    // erased pointer back.
    EraseClear clear;
  };
  std::mutex caches_mutex;
  std::unordered_map<CacheKey, Registered, CacheKeyHash> caches;
};

CacheManager::CacheManager(std::shared_ptr<KvStoreFiles> files, const base::Clock& clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->files = std::move(files);
  shared_->clock = &clock;
}

const base::Clock& CacheManager::clock() const { return *shared_->clock; }

CacheManager::Erased CacheManager::find_cache(const std::string& ns, const std::string& path,
                                              const std::string& key, std::type_index type) const {
  const CacheKey wanted{ns, path, key, type};
  std::lock_guard guard(shared_->caches_mutex);
  const auto it = shared_->caches.find(wanted);
  return it == shared_->caches.end() ? nullptr : it->second.cache;
}

CacheManager::Erased CacheManager::insert_cache(std::string ns, std::string path, std::string key,
                                                std::type_index type, Erased cache,
                                                EraseClear clear) const {
  CacheKey entry{std::move(ns), std::move(path), std::move(key), type};
  std::lock_guard guard(shared_->caches_mutex);
  // The type is part of the key, so an entry already there is a cache of the same type.
  return shared_->caches
      .try_emplace(std::move(entry), Shared::Registered{std::move(cache), clear})
      .first->second.cache;
}

base::Result<void, AppError> CacheManager::clear_cache_blocking(const CacheSpec& spec) const {
  const std::string path = normalize_store_path(spec.store_file);
  // Registrations are copied out so that the lock is not held during file writes; the copies also
  // keep the caches alive meanwhile.
  std::vector<Shared::Registered> caches;
  {
    std::lock_guard guard(shared_->caches_mutex);
    // A full scan, because the value type is part of the map key and a spec does not carry one.
    for (const auto& [key, registered] : shared_->caches) {
      if (key.ns == spec.cache_namespace && key.path == path && key.key == spec.store_key) {
        caches.push_back(registered);
      }
    }
  }
  const auto failed = [](const KvStoreError& error) {
    return base::Unexpected(AppError::operation("Failed to clear cache: " + error.message));
  };
  for (const Shared::Registered& registered : caches) {
    if (auto cleared = registered.clear(registered.cache.get()); !cleared) {
      return failed(cleared.error());
    }
  }
  // Each clear above has already deleted the key and saved the file.
  if (!caches.empty()) return {};
  // No cache registered for this entry yet: only the file can hold its value.
  auto store = store_handle_for_path(path);
  if (!store) return base::Unexpected(std::move(store.error()));
  store->remove(spec.store_key);
  if (auto saved = store->save(); !saved) return failed(saved.error());
  return {};
}

// Lookup only; it lets get_or_create_cache skip the blocking pool when the file is already open.
std::optional<KvStore> CacheManager::open_store(const std::string& normalized) const {
  std::lock_guard guard(shared_->stores_mutex);
  const auto it = shared_->stores.find(normalized);
  if (it == shared_->stores.end()) return std::nullopt;
  return it->second;
}

base::Result<KvStore, AppError> CacheManager::store_handle_for_path(
    const std::string& normalized) const {
  // Held while the file is opened: one file is never opened twice.
  std::lock_guard guard(shared_->stores_mutex);
  if (const auto it = shared_->stores.find(normalized); it != shared_->stores.end()) {
    return it->second;
  }
  // Going through u8string makes the path read as UTF-8 whatever the platform's narrow encoding. A
  // failed open is not remembered, so the next call tries again.
  auto opened = shared_->files->open(
      std::filesystem::path(std::u8string(normalized.begin(), normalized.end())));
  if (!opened) {
    return base::Unexpected(AppError::operation("Failed to open cache store " + normalized + ": " +
                                                opened.error().message));
  }
  shared_->stores.emplace(normalized, *opened);
  return std::move(*opened);
}

}  // namespace pelmor::core
