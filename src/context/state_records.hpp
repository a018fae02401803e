#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"

// The binding of a state file of the program to a protected record. The data folder is written by
// every process of the user, the program runs elevated: a state that makes the program change the
// machine at start-up (performance mode's active state, the uninstall workflow, the autostart
// switch, the first run, the start-up health record) acts only when it is one the program itself
// stored. Its record, in the machine's protected records
// (HKLM\SOFTWARE\pelmorhq\StateRecords\<SID>, the key of the account the program runs as, which
// only an elevated process can write; context/account_records.hpp), holds the digest of the state
// text (core/history/row_digest.hpp), under the state's name. A record written before the records
// were kept per account is taken over by the first check that finds the account's own file
// accepted by it; one whose text is the same for every account (the autostart switch, the first
// run) tells no account's, and is taken over by none.
//
// The record moves first. A store first makes the record accept the new text beside what it
// accepted before, then writes the file, then narrows the record to the new text (or back to what
// it accepted before, when the file was not written). A crash at any point leaves a file, old or
// new, that its record accepts; a text the program never stored matches none of them. The first
// check that finds the text among several narrows the record to it.
//
// Blocking: the records are registry values. Run on the pool for blocking work.
namespace pelmor::context {

inline constexpr std::string_view kStateRecordStore = "StateRecords";
// The names of the bound states.
inline constexpr std::string_view kPerformanceModeStateRecord = "PerformanceMode";
inline constexpr std::string_view kUninstallWorkflowRecord = "UninstallWorkflow";
inline constexpr std::string_view kAutostartRecord = "Autostart";
// That start-up has acted once for the account (the text kFirstRunRecordText): settings that are
// gone after that are no first run, and register no elevated logon task by default.
inline constexpr std::string_view kFirstRunRecord = "FirstRun";
inline constexpr std::string_view kFirstRunRecordText = "ran";
// The start-up health record ("runtime/startup-health.json"), from which the emergency check
// decides a rollback.
inline constexpr std::string_view kStartupHealthRecord = "StartupHealth";

// The text kAutostartRecord binds: the program's last switch of the logon task.
inline constexpr std::string_view autostart_record_text(bool enabled) {
  return enabled ? "on" : "off";
}

// Held around a read of a state file and its check, or around more than one store, so that no
// other store of a bound state comes in between. Every function below takes it too (it is
// recursive).
class BoundStateLock {
 public:
  BoundStateLock();

 private:
  std::unique_lock<std::recursive_mutex> lock_;
};

// Stores `text` as the state `name` through `write` (true when the file now holds the text), in
// the order above. The record that cannot be widened first is the error, and `write` is not
// called; the result of `write` otherwise, as `write` reports it (a failure to narrow the record
// afterwards is logged: it then still accepts the state stored before).
base::Result<bool, std::string> store_bound_state(const commands::AppHandle& app,
                                                  std::string_view name, std::string_view text,
                                                  const std::function<bool()>& write);

// Whether `text` is a state `name` the program stored. Nothing is bound without a record (a state
// of an older build included); an unreadable record is the error.
base::Result<bool, std::string> is_bound_state(const commands::AppHandle& app,
                                               std::string_view name, std::string_view text);

// Removes the record of `name`, before the state file itself goes: no text is bound any more.
base::Result<void, std::string> drop_bound_state(const commands::AppHandle& app,
                                                 std::string_view name);

}  // namespace pelmor::context
