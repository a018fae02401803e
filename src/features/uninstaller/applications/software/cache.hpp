#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "features/uninstaller/applications/software/model.hpp"

namespace pelmor::context {
class AppContext;
}
namespace pelmor::windows {
class Machine;
}
namespace pelmor::runtime {
class RwLock;
}

// The installed applications through the snapshot cache: a list cache and a count cache of one
// hour each, filled by registry scans that never overlap.
namespace pelmor::uninstaller {

// What every service of one program shares, kept in its managed state from the first use: the
// right to scan (one registry scan at a time, list and count alike, whichever runtime asks) and
// the number of clears so far. A read that a clear overtook answers its caller but stores nothing
// and saves no snapshot.
class InstalledSoftwareScans {
 public:
  InstalledSoftwareScans();
  ~InstalledSoftwareScans();
  InstalledSoftwareScans(const InstalledSoftwareScans&) = delete;
  InstalledSoftwareScans& operator=(const InstalledSoftwareScans&) = delete;

  runtime::RwLock& scan_lock() { return *scan_lock_; }
  // Orders the snapshot saves of reads (shared) against a clear and its deletions (exclusive).
  runtime::RwLock& snapshot_lock() { return *snapshot_lock_; }
  std::uint64_t clears() const { return clears_.load(std::memory_order_acquire); }
  void count_clear() { clears_.fetch_add(1, std::memory_order_acq_rel); }

  // The program's, made on first use.
  static std::shared_ptr<InstalledSoftwareScans> of(const commands::AppHandle& app);

 private:
  std::unique_ptr<runtime::RwLock> scan_lock_;
  std::unique_ptr<runtime::RwLock> snapshot_lock_;
  std::atomic<std::uint64_t> clears_{0};
};

class InstalledSoftwareService {
 public:
  InstalledSoftwareService(std::shared_ptr<context::AppContext> context,
                           std::shared_ptr<windows::Machine> machine,
                           std::shared_ptr<InstalledSoftwareScans> scans);
  // The service of the application's managed context and machine.
  static InstalledSoftwareService of(const commands::AppHandle& app);

  asio::awaitable<base::Result<std::vector<InstalledSoftware>, core::AppError>>
  fetch_installed_software() const;
  asio::awaitable<base::Result<std::uint32_t, core::AppError>> fetch_installed_software_count()
      const;
  asio::awaitable<base::Result<InstalledSoftware, core::AppError>> find_installed_software(
      SoftwareTarget target) const;
  // Empties both caches, memory and file; the count cache only once the list's is gone. Reads
  // under way then store nothing.
  base::Result<void, core::AppError> clear_installed_software_caches() const;

  // The clears so far: a read that saw another number when it began was overtaken by one.
  std::uint64_t clears() const { return scans_->clears(); }
  InstalledSoftwareScans& scans() const { return *scans_; }

  // The locked scan; quick mode for counts.
  asio::awaitable<base::Result<std::vector<InstalledSoftware>, core::AppError>>
  scan_installed_software(bool quick) const;

 private:
  // Fetches run after the caller's copy of the service may be gone: each keeps its own.
  static asio::awaitable<base::Result<std::vector<InstalledSoftware>, core::AppError>> list_fetch(
      InstalledSoftwareService self);
  static asio::awaitable<base::Result<std::uint32_t, core::AppError>> count_fetch(
      InstalledSoftwareService self);
  asio::awaitable<void> store_installed_software_count(std::uint32_t count) const;
  asio::awaitable<std::optional<std::vector<InstalledSoftware>>> fresh_list() const;
  asio::awaitable<std::optional<std::uint32_t>> fresh_count() const;

  std::shared_ptr<context::AppContext> context_;
  std::shared_ptr<windows::Machine> machine_;
  std::shared_ptr<InstalledSoftwareScans> scans_;
};

// The first record whose id (else, when the id is blank or matches none, whose name) equals the
// target's, ASCII case ignored. A non-blank id that matches nothing falls back to the name only
// when exactly one record has it, so another application's uninstaller is never picked.
base::Result<InstalledSoftware, core::AppError> find_software_in(
    const std::vector<InstalledSoftware>& list, const SoftwareTarget& target);

}  // namespace pelmor::uninstaller
