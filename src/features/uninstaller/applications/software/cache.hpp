#pragma once

#include <asio/awaitable.hpp>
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

// The process-wide right to scan: one registry scan at a time, list and count alike.
std::shared_ptr<runtime::RwLock> installed_software_scan_lock();

class InstalledSoftwareService {
 public:
  InstalledSoftwareService(std::shared_ptr<context::AppContext> context,
                           std::shared_ptr<windows::Machine> machine,
                           std::shared_ptr<runtime::RwLock> scan_lock);
  // The service of the application's managed context and machine.
  static InstalledSoftwareService of(const commands::AppHandle& app);

  asio::awaitable<base::Result<std::vector<InstalledSoftware>, core::AppError>>
  fetch_installed_software() const;
  asio::awaitable<base::Result<std::uint32_t, core::AppError>> fetch_installed_software_count()
      const;
  asio::awaitable<base::Result<InstalledSoftware, core::AppError>> find_installed_software(
      SoftwareTarget target) const;
  // Empties both caches, memory and file; the count cache only once the list's is gone.
  base::Result<void, core::AppError> clear_installed_software_caches() const;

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
  std::shared_ptr<runtime::RwLock> scan_lock_;
};

// The first record whose id (else, when the id is blank or matches none, whose name) equals the
// target's, ASCII case ignored. A non-blank id that matches nothing falls back to the name only
// when exactly one record has it, so another application's uninstaller is never picked.
base::Result<InstalledSoftware, core::AppError> find_software_in(
    const std::vector<InstalledSoftware>& list, const SoftwareTarget& target);

}  // namespace pelmor::uninstaller
