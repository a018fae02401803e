#include "core/history/pool.hpp"

#include <utility>
#include <vector>

#include "core/log/log.hpp"

namespace pelmor::history {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPoolTarget = "pelmor::core::history::store";

// A retry after a failed opening waits this long, or less when the deadline is nearer.
constexpr auto kOpenRetryDelay = 50ms;

base::Result<void, sqlite::SqlError> set_up(sqlite::Connection& connection, int busy_timeout_ms) {
  // Every process of the user can write the file, and this one runs elevated: nothing the file
  // itself holds (a trigger, a view, a function its schema names) runs in this connection. This
  // comes first, so that not even the pragmas below read the schema trusting it.
  if (auto distrusted = connection.distrust_schema(); !distrusted) return distrusted;
  // The row journal_mode answers with ("wal") is of no interest.
  for (const std::string_view pragma :
       {"PRAGMA journal_mode = WAL;", "PRAGMA synchronous = NORMAL;",
        "PRAGMA temp_store = MEMORY;"}) {
    if (auto done = connection.execute(pragma); !done) return done;
  }
  return connection.set_busy_timeout(busy_timeout_ms);
}

// The check made before a connection is handed out, prepared once per connection.
bool responds(sqlite::Connection& connection) {
  auto check = connection.cached("SELECT 1;");
  return check && (*check)->run().has_value();
}

}  // namespace

ConnectionPool::Lease::~Lease() {
  if (pool_ && connection_) pool_->give_back(std::move(connection_), created_);
}

ConnectionPool::ConnectionPool(std::filesystem::path file, PoolSettings settings)
    : file_(std::move(file)), settings_(settings) {}

ConnectionPool::~ConnectionPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

base::Result<std::shared_ptr<ConnectionPool>, std::string> ConnectionPool::create(
    std::filesystem::path file, PoolSettings settings) {
  auto pool = std::make_shared<ConnectionPool>(std::move(file), settings);
  // The first connection proves the file can be opened; it stays as the idle one.
  auto first = pool->acquire();
  if (!first) return base::Unexpected(std::move(first.error()));
  { auto returned = std::move(*first); }
  pool->sweeper_ = std::thread([raw = pool.get()] { raw->run_sweeper(); });
  return pool;
}

base::Result<sqlite::Connection, sqlite::SqlError> ConnectionPool::open_connection() {
  auto connection = sqlite::Connection::open(file_);
  if (!connection) return base::Unexpected(std::move(connection.error()));
  if (auto ready = set_up(*connection, settings_.busy_timeout_ms); !ready) {
    return base::Unexpected(std::move(ready.error()));
  }
  return std::move(*connection);
}

bool ConnectionPool::expired(const Pooled& pooled, Clock::time_point now) const {
  return now - pooled.created >= settings_.max_lifetime ||
         now - pooled.idle_since >= settings_.idle_timeout;
}

base::Result<ConnectionPool::Lease, std::string> ConnectionPool::acquire() {
  const auto deadline = Clock::now() + settings_.acquire_timeout;
  std::unique_lock lock(mutex_);
  while (true) {
    if (!idle_.empty()) {
      // The most recently used connection first: its pages are the warmest.
      Pooled pooled = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      const bool usable = !expired(pooled, Clock::now()) && responds(pooled.connection);
      if (usable) return Lease(this, std::move(pooled.connection), pooled.created);
      pooled.connection = {};
      lock.lock();
      --open_;
      continue;
    }
    if (open_ < settings_.max_connections) {
      ++open_;
      lock.unlock();
      auto opened = open_connection();
      const auto now = Clock::now();
      if (opened) return Lease(this, std::move(*opened), now);
      PELMOR_LOG_ERROR(kPoolTarget, "Failed to open a history database connection: {}",
                       opened.error().describe());
      lock.lock();
      --open_;
      // A refusal stands however long one waits: it is the answer, not a reason to retry.
      if (opened.error().refused) {
        available_.notify_one();
        return base::Unexpected(std::move(opened.error().message));
      }
      last_open_error_ = opened.error().describe();
      available_.notify_one();
      if (now >= deadline) break;
      available_.wait_until(lock, std::min(deadline, now + kOpenRetryDelay));
      continue;
    }
    if (Clock::now() >= deadline) break;
    available_.wait_until(lock, deadline);
  }
  std::string message = "timed out waiting for connection";
  if (last_open_error_) message += ": " + *last_open_error_;
  return base::Unexpected(std::move(message));
}

void ConnectionPool::give_back(sqlite::Connection connection, Clock::time_point created) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back({std::move(connection), created, Clock::now()});
  }
  available_.notify_one();
}

void ConnectionPool::sweep() {
  std::vector<Pooled> closing;
  std::unique_lock lock(mutex_);
  const auto now = Clock::now();
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (expired(*it, now)) {
      closing.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  while (!stopping_ && idle_.size() < settings_.min_idle && open_ < settings_.max_connections) {
    ++open_;
    lock.unlock();
    auto opened = open_connection();
    lock.lock();
    if (!opened) {
      PELMOR_LOG_ERROR(kPoolTarget, "Failed to open a history database connection: {}",
                       opened.error().describe());
      --open_;
      last_open_error_ = opened.error().describe();
      break;
    }
    const auto opened_at = Clock::now();
    idle_.push_back({std::move(*opened), opened_at, opened_at});
    available_.notify_one();
  }
  lock.unlock();
  closing.clear();  // closed outside the lock
}

void ConnectionPool::run_sweeper() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (stop_.wait_for(lock, settings_.sweep_interval, [this] { return stopping_; })) break;
    lock.unlock();
    sweep();
    lock.lock();
  }
}

std::size_t ConnectionPool::open_count() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace pelmor::history
