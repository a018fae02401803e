#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/managed_state.hpp"
#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/processes.hpp"
#include "features/uninstaller/extensions/types.hpp"

// Which of the supported browsers run, and ending them: the processes whose image name is the
// executable of a known browser, in this program's own logon session only (the program runs
// elevated, and other users' browsers are not its business). Every call walks a new snapshot.
namespace pelmor::uninstaller::extensions {

// Same length and equal once ASCII A-Z are folded to lower case; nothing else is normalised.
bool browser_names_equal(std::string_view a, std::string_view b);

// The walks, blocking. The display names of the known browsers running, each once, in no defined
// order; a first entry that cannot be read gives an empty list (after its WARN).
base::Result<std::vector<std::string>, std::string> enumerate_running_browsers(
    windows::Processes& processes);
// Ends every process whose image name equals `executable`; true when no ending failed. A walk that
// could not read its first entry ended nothing and answers false (after its WARN).
base::Result<bool, std::string> terminate_browser_by_executable(windows::Processes& processes,
                                                                std::string_view executable);
// The same for the four browsers' executables.
base::Result<bool, std::string> terminate_all_known_browsers(windows::Processes& processes);
// Opens the process with PROCESS_TERMINATE and ends it with exit code 1; false for id 0 and when
// either step fails (TRACE).
bool terminate_process_by_pid(windows::Processes& processes, std::uint32_t process_id);

// The enumeration as one job on the blocking pool.
asio::awaitable<base::Result<std::vector<std::string>, std::string>> get_running_browser_processes(
    windows::Processes& processes);
// Whether the browser of `browser_id` (known, else detected) runs: its display name alone, or
// nothing.
asio::awaitable<base::Result<BrowserProcessesStatus, std::string>> check_specific_browser_status(
    windows::Machine& machine, std::string_view browser_id);

// The four commands' bodies.
asio::awaitable<base::Result<BrowserProcessesStatus, core::DomainError>> check_browser_processes(
    commands::AppHandle app);
asio::awaitable<base::Result<BrowserProcessesStatus, core::DomainError>> check_specific_browser(
    commands::AppHandle app, std::string browser_id);
asio::awaitable<base::Result<BrowserProcessesStatus, core::DomainError>> terminate_specific_browser(
    commands::AppHandle app, std::string browser_id);
asio::awaitable<base::Result<BrowserProcessesStatus, core::DomainError>> terminate_browser_processes(
    commands::AppHandle app);

}  // namespace pelmor::uninstaller::extensions
