#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/base/result.hpp"
#include "core/history/sqlite.hpp"

namespace pelmor::history {

// The limits of the history database's connection pool. The program uses the defaults; tests
// shorten the waits.
struct PoolSettings {
  std::size_t max_connections = 4;
  std::size_t min_idle = 1;
  // The wait for a free connection, and at start for the first one.
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(600);
  std::chrono::milliseconds max_lifetime = std::chrono::seconds(1800);
  std::chrono::milliseconds sweep_interval = std::chrono::seconds(30);
  // How long SQLite retries a locked database before it reports it busy.
  int busy_timeout_ms = 5000;
};

// A pool of at most `max_connections` connections to one database file. Every connection is
// set up for the history store when it is opened (the file's schema distrusted, so none of its
// triggers or views runs; write-ahead log, synchronous NORMAL, temporary tables in memory, the
// busy timeout) and checked with "SELECT 1;" before it is
// handed out. A sweeper thread closes connections that sat idle or lived too long and keeps
// `min_idle` ready. Thread-safe.
class ConnectionPool {
 public:
  class Lease;

  // Builds the pool and waits until its first connection is open; the text of what failed
  // otherwise.
  static base::Result<std::shared_ptr<ConnectionPool>, std::string> create(
      std::filesystem::path file, PoolSettings settings = {});

  ConnectionPool(std::filesystem::path file, PoolSettings settings);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // A connection for the caller alone until the lease is dropped, or "timed out waiting for
  // connection" (with the last opening error, when there was one) after the acquire timeout.
  base::Result<Lease, std::string> acquire();

  const std::filesystem::path& file() const { return file_; }
  const PoolSettings& settings() const { return settings_; }
  // Connections open now, handed out or idle.
  std::size_t open_count() const;
  std::size_t idle_count() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Pooled {
    sqlite::Connection connection;
    Clock::time_point created;
    Clock::time_point idle_since;
  };

  base::Result<sqlite::Connection, sqlite::SqlError> open_connection();
  bool expired(const Pooled& pooled, Clock::time_point now) const;
  void give_back(sqlite::Connection connection, Clock::time_point created);
  void sweep();
  void run_sweeper();

  std::filesystem::path file_;
  PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<Pooled> idle_;
  std::size_t open_ = 0;  // idle, handed out, or being opened
  std::optional<std::string> last_open_error_;
  bool stopping_ = false;
  std::condition_variable stop_;
  std::thread sweeper_;
};

// A connection handed out by the pool; it goes back when the lease is dropped.
class ConnectionPool::Lease {
 public:
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) noexcept = default;
  ~Lease();

  sqlite::Connection& operator*() { return connection_; }
  sqlite::Connection* operator->() { return &connection_; }

 private:
  friend class ConnectionPool;
  Lease(ConnectionPool* pool, sqlite::Connection connection, Clock::time_point created)
      : pool_(pool), connection_(std::move(connection)), created_(created) {}

  struct NoDelete {
    void operator()(ConnectionPool*) const noexcept {}
  };
  std::unique_ptr<ConnectionPool, NoDelete> pool_;
  sqlite::Connection connection_;
  Clock::time_point created_;
};

}  // namespace pelmor::history
