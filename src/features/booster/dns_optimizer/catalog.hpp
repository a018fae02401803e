#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/clock.hpp"
#include "core/runtime/rw_lock.hpp"
#include "features/booster/dns_optimizer/models.hpp"

// The built-in resolver catalogue, its validation, and the managed state every DNS command
// shares.
namespace pelmor::booster::dns {

using DnsCatalog = std::unordered_map<std::string, DnsServer>;

// The thirteen built-in entries, in the order they are validated.
std::vector<DnsServer> builtin_dns_servers();

// Nothing, or the text logged for an entry that is left out.
std::optional<std::string> validate_dns_server(const DnsServer& server);

// Validates `entries` in order and keeps the valid ones by id (a later duplicate wins).
DnsCatalog build_dns_catalog(std::vector<DnsServer> entries);
DnsCatalog build_dns_catalog();

// The one latency run's bookkeeping. Cancelling is per run: `cancel_dns_test` marks the flag of
// the run that holds the slot now, so a late cancel never reaches the next run.
class DnsTestSlot {
 public:
  // The run's own cancel flag, or nothing when a run holds the slot already.
  std::shared_ptr<std::atomic<bool>> claim();
  void release(const std::shared_ptr<std::atomic<bool>>& run);
  // Whether a run held the slot (and is now asked to stop).
  bool cancel();
  bool in_progress() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<std::atomic<bool>> current_;
};

// When a failed read of the current resolvers last left a history entry, by error text: a front
// end that polls a broken configuration would otherwise fill the shared journal.
class FailureHistoryThrottle {
 public:
  // Whether an entry for `text` may be recorded at `now` (and marks it recorded).
  bool allow(const std::string& text, base::MonoTime now, std::chrono::nanoseconds window);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, base::MonoTime> last_;
};

struct DnsOptimizerState {
  std::shared_ptr<runtime::RwLock> lock = std::make_shared<runtime::RwLock>();
  // Guarded by `lock`: read for lookups and copies, written only by a completed latency run.
  std::shared_ptr<DnsCatalog> servers = std::make_shared<DnsCatalog>();
  std::shared_ptr<DnsTestSlot> test = std::make_shared<DnsTestSlot>();
  // Held exclusively by apply, reset and the DNS revert, whose netsh calls must not interleave.
  std::shared_ptr<runtime::RwLock> change_lock = std::make_shared<runtime::RwLock>();
  std::shared_ptr<FailureHistoryThrottle> failure_history =
      std::make_shared<FailureHistoryThrottle>();
};

std::shared_ptr<DnsOptimizerState> init_dns_optimizer_state(DnsCatalog catalog);
std::shared_ptr<DnsOptimizerState> init_dns_optimizer_state();

// Copies of every server, sorted by name (bytewise, stable).
asio::awaitable<std::vector<DnsServer>> list_dns_servers(const DnsOptimizerState& state);

}  // namespace pelmor::booster::dns
