#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/error.hpp"
#include "core/runtime/channel.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/registry.hpp"
#include "features/cleaner/cleanup/models.hpp"
#include "features/cleaner/scanner/scan_findings.hpp"

// The deletion engine: one task per scan result, at most four program-wide, their outcomes
// merged in the order they finish.
namespace pelmor::cleaner {

inline constexpr std::size_t kCleanerPermits = 4;

// The program's one limit on scan results being cleaned at once (managed state). Permits are
// awaited, never waited for by blocking a thread.
class CleanerSemaphore {
 public:
  // Held by one per-result task; given back when dropped.
  class Permit {
   public:
    explicit Permit(std::shared_ptr<runtime::Channel<char>> tokens) : tokens_(std::move(tokens)) {}
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { release(); }

   private:
    void release();
    std::shared_ptr<runtime::Channel<char>> tokens_;
  };

  explicit CleanerSemaphore(std::size_t permits = kCleanerPermits);

  // A permit once one is free; nothing once the semaphore is closed.
  asio::awaitable<std::optional<Permit>> acquire();
  // Wakes every waiter empty-handed; permits held stay valid. The program never closes it.
  void close() { tokens_->close(); }
  // The permits free at this moment.
  std::size_t available() const { return tokens_->size(); }

 private:
  std::shared_ptr<runtime::Channel<char>> tokens_;
};

// What every cleanup call works with, built after the feature gate let it through.
struct CleanupCoordinator {
  commands::AppHandle app;
  std::shared_ptr<CleanerSemaphore> semaphore;
  windows::FileSystem* files = nullptr;
  windows::Registry* registry = nullptr;
  // Only what these scans reported is deleted.
  std::shared_ptr<ScanFindings> findings;
  std::vector<std::string> protected_dirs;
};

// Over the application's machine, its CleanerSemaphore (a semaphore of its own for this call
// when none is registered), its record of findings and the guard's protected folders (read once
// per application from SystemDrive).
core::DomainResult<CleanupCoordinator> make_cleanup_coordinator(commands::AppHandle app);

// The one judgement of a selected item before a cleanup removes it or a dry run counts it: the
// guard (validate_cleanup_target), then the record of findings, which must hold the item as a
// folder or as a file as the item says. The item comes back with the size the scan reported in
// place of the one it was sent with; a refusal is the reason.
core::DomainResult<ScanResult> admit_cleanup_item(const CleanupCoordinator& coordinator,
                                                  ScanResult item);

// What cleaning `results` would give, with nothing removed: repeated items dropped, each selected
// item admitted as the real clean admits it and checked as its removal would find it
// (check_cleanup_item), so only what the real clean would remove is counted, with the size the
// scan reported, under the result's category and high-level category. Refused items add to
// `failed_count`; registry keys are not looked at; the lists stay empty. Blocking (it opens each
// admitted item); takes no permit.
CleanupResult simulate_scan_results_cleanup(const CleanupCoordinator& coordinator,
                                            std::vector<CleanupScanResult> results);

// Drops every selected item that an earlier selected item of the list names already (by
// path_match_key: "C:\Windows\TEMP\x" and "C:\Windows\Temp\x" are one file, found by two
// rules or two spellings), so the file is removed, counted and simulated once.
void drop_repeated_items(std::vector<CleanupScanResult>& results);

// Cleans every scan result (repeated items dropped) and merges the outcomes. Fails only when the semaphore closes while
// a result waits for its permit: {Cleaner, Unexpected} "Cleanup semaphore closed unexpectedly".
asio::awaitable<core::DomainResult<CleanupResult>> clean_scan_results_coordinated(
    std::shared_ptr<const CleanupCoordinator> coordinator, std::vector<CleanupScanResult> results);

// The outcome of one scan result: its selected items that pass the guard and the record of
// findings removed, then its recorded registry findings deleted. Never fails. Runs under the
// caller's permit, which the caller gives back once it has handed the outcome on.
asio::awaitable<CleanupResult> clean_scan_result_items(
    std::shared_ptr<const CleanupCoordinator> coordinator, CleanupScanResult result,
    const CleanerSemaphore::Permit& permit);

}  // namespace pelmor::cleaner
