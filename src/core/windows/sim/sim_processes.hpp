#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/windows/processes.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// A simulated process table. The program itself runs in session 1 unless told otherwise. Ending a
// process removes it and remembers its exit code; a process marked protected refuses with 5.
//
// Every process has a priority class (normal, 0x20, unless told otherwise); at most one owns the
// foreground window, with the thread of that window. Opening a protected process for anything is
// refused with 5, a process that is gone with 87; reading the class needs a query right and
// setting it PROCESS_SET_INFORMATION (5 without), and only the six classes Windows knows are set
// (87 for any other value).
//
// Fault calls: processes.snapshot, processes.foreground (no subject), processes.terminate,
// processes.open, processes.priority_class, processes.set_priority_class (subject: the
// executable's file name).
//
// A process may have an image path, which both image queries answer, and a refusal for either
// query: 5 and 87 read as no path (as Windows' refusals to open the process do), any other code
// fails the query. A process without an image path answers nothing. Fault calls
// processes.full_image_name, processes.module_file_name (subject: the executable's file name).
class SimProcesses final : public Processes {
 public:
  // The calls fault rules may name.
  static constexpr std::string_view kFaultCalls[] = {
      "processes.foreground",     "processes.open",     "processes.priority_class",
      "processes.set_priority_class", "processes.snapshot", "processes.terminate",
      "processes.full_image_name", "processes.module_file_name",
      "processes.first_entry", "processes.next_entry"};

  struct Process {
    ProcessEntry entry;
    bool is_protected = false;
    std::uint32_t priority_class = 0x20;
    // The thread of the foreground window, when this process owns it.
    std::optional<std::uint32_t> foreground_thread{};
    std::optional<std::string> image_path{};
    // The error code each image query answers instead of the path; 0 for none.
    std::uint32_t full_image_name_refusal = 0;
    std::uint32_t module_file_name_refusal = 0;
  };

  explicit SimProcesses(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}

  base::Result<std::vector<ProcessEntry>, WindowsError> snapshot() override;
  // Asks processes.snapshot too, then processes.first_entry and processes.next_entry, whose
  // subject is the executable of the entry that read would give ("" past the end).
  ProcessWalk walk() override;
  base::Result<std::uint32_t, WindowsError> current_session_id() override;
  // The process marked as the program itself (set_self), else kDefaultSelfId.
  std::uint32_t current_process_id() override;
  base::Result<void, WindowsError> terminate(std::uint32_t process_id,
                                             std::uint32_t exit_code) override;
  base::Result<std::optional<WindowOwner>, WindowsError> foreground_window_owner() override;
  base::Result<std::unique_ptr<ProcessHandle>, WindowsError> open_process(
      std::uint32_t process_id, std::uint32_t access) override;
  base::Result<std::uint32_t, WindowsError> priority_class(ProcessHandle& process) override;
  base::Result<void, WindowsError> set_priority_class(ProcessHandle& process,
                                                      std::uint32_t priority_class) override;
  base::Result<std::optional<std::string>, WindowsError> full_image_name(
      std::uint32_t process_id) override;
  base::Result<std::optional<std::string>, WindowsError> module_file_name(
      std::uint32_t process_id) override;

  // Adds a process; an id of 0 gets the next free one. Answers the id.
  std::uint32_t add(std::string exe_file, std::uint32_t session_id, bool is_protected = false,
                    std::uint32_t process_id = 0);
  void set_session_id(std::uint32_t session_id);
  // The program's own id when the table names none of its processes as the program.
  static constexpr std::uint32_t kDefaultSelfId = 3100;
  // Marks the process as the program itself; false when there is no such process.
  bool set_self(std::uint32_t process_id);
  std::optional<std::uint32_t> self() const;
  // Gives the foreground window to the process (its window's thread `thread_id`), taking it from
  // any other; false when there is no such process.
  bool set_foreground(std::uint32_t process_id, std::uint32_t thread_id);
  void clear_foreground();
  // Sets the class as stored, any value; false when there is no such process.
  bool put_priority_class(std::uint32_t process_id, std::uint32_t priority_class);
  std::optional<std::uint32_t> priority_class_of(std::uint32_t process_id) const;
  std::vector<Process> processes() const;
  // Adds a whole process (an id of 0 gets the next free one); answers the id.
  std::uint32_t add_process(Process process);
  // Sets a process's parent and image; false when there is no such process.
  bool set_lineage(std::uint32_t process_id, std::uint32_t parent_process_id,
                   std::optional<std::string> image_path);
  // Removes a process as its own end does (nothing is recorded as ended); false when absent.
  bool remove(std::uint32_t process_id);
  // Called before every snapshot and image query, without the table's lock: lets the started
  // programs of the simulation end or hand off on the machine's clock first.
  void set_before_read(std::function<void()> hook);
  // (process id, exit code) of every process ended, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ended() const;

 private:
  Process* find(std::uint32_t process_id);  // caller holds the lock

  void before_read();
  base::Result<std::optional<std::string>, WindowsError> image_query(
      std::uint32_t process_id, std::string_view call, std::uint32_t Process::*refusal);

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::vector<Process> processes_;
  std::function<void()> before_read_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ended_;
  std::uint32_t session_id_ = 1;
  std::optional<std::uint32_t> self_;
  std::uint32_t next_id_ = 4000;
};

}  // namespace pelmor::windows::sim
