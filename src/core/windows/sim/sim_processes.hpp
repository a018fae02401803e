#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/windows/processes.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// A simulated process table. The program itself runs in session 1 unless told otherwise. Ending a
// process removes it and remembers its exit code; a process marked protected refuses with 5.
//
// Fault calls: processes.snapshot (no subject), processes.terminate (subject: the executable's
// file name).
class SimProcesses final : public Processes {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {"processes.snapshot", "processes.terminate"};

  struct Process {
    ProcessEntry entry;
    bool is_protected = false;
  };

  explicit SimProcesses(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::vector<ProcessEntry>, WindowsError> snapshot() override;
  base::Result<std::uint32_t, WindowsError> current_session_id() override;
  base::Result<void, WindowsError> terminate(std::uint32_t process_id,
                                             std::uint32_t exit_code) override;

  // Adds a process; an id of 0 gets the next free one. Answers the id.
  std::uint32_t add(std::string exe_file, std::uint32_t session_id, bool is_protected = false,
                    std::uint32_t process_id = 0);
  void set_session_id(std::uint32_t session_id);
  std::vector<Process> processes() const;
  // (process id, exit code) of every process ended, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ended() const;

 private:
  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<Process> processes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ended_;
  std::uint32_t session_id_ = 1;
  std::uint32_t next_id_ = 4000;
};

}  // namespace pelmor::windows::sim
