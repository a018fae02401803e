/*
 * Registers the scan commands and the cancel command, and forwards each to the scan coordinator. A
 * scan handler moves its arguments into a coroutine, which logs the request, builds a scan
 * environment from the application handle, and awaits the matching coordinator function, whose
 * result becomes the reply unchanged. The shared scan state is put in the managed state before any
 * command is added, because the cancel handler looks it up there.
 */
#include "features/cleaner/scanner/scan_commands.hpp"

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/diagnostics/redaction.hpp"
#include "core/log/log.hpp"
#include "features/cleaner/scanner/coordinator.hpp"

namespace pelmor::cleaner {
namespace {

// Log lines of these commands appear under the file_scanner target, so a log filter has to name
// that one.
constexpr std::string_view kScanCommandsTarget = "pelmor::features::cleaner::scanner::file_scanner";

// The entries as a log field: their names, user paths redacted. The whole entries would put every
// path of every rule into the log.
std::string entry_names(const std::vector<CleanupEntry>& entries) {
  // Entries named A and B give ["A", "B"], and no entries give []. Redaction runs once over the
  // joined text, so it covers every name.
  std::string names = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) names += ", ";
    names += "\"" + entries[i].name + "\"";
  }
  return core::redact_user_paths(names + "]");
}

// Keeps a missing id apart from an empty one in the log: None against Some("").
std::string session_field(const std::optional<std::string>& id) {
  return id ? "Some(\"" + *id + "\")" : std::string("None");
}

// The INFO span of a scan command, entered where its task starts (spans belong to a thread).
void log_scan_command(std::string_view command, const std::vector<CleanupEntry>& entries,
                      const std::optional<std::string>& session_id) {
  // The span ends when this function returns, before the calling coroutine first suspends. Held
  // across a co_await, it could be closed on another thread than the one that opened it.
  const auto span =
      PELMOR_SPAN_INFO(kScanCommandsTarget, command, log::field("entries", entry_names(entries)),
                       log::field("session_id", session_field(session_id)),
                       log::field("entry_count", entries.size()));
  PELMOR_LOG_DEBUG(kScanCommandsTarget, "Scan command received",
                   log::field("entry_count", entries.size()));
}

// The parameters are taken by value so that the coroutine frame owns them: the handler that calls
// this returns at once, and references to its arguments would dangle when the body runs. An asio
// awaitable starts suspended, so the logging below happens when it is awaited, not when it is
// created.
asio::awaitable<core::DomainResult<ScanResults>> scan_cleanup_entries(
    commands::AppHandle app, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id) {
  // Logging has to come first, since the entries and the session id are moved away below.
  log_scan_command("scan_cleanup_entries", entries, session_id);
  ScanEnvironment environment = scan_environment(app);
  co_return co_await run_cleanup_scan(std::move(environment), std::move(entries),
                                      std::move(session_id));
}

asio::awaitable<core::DomainResult<ScanResults>> scan_cleanup_entries_with_progress(
    commands::AppHandle app, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id) {
  log_scan_command("scan_cleanup_entries_with_progress", entries, session_id);
  ScanEnvironment environment = scan_environment(app);
  co_return co_await run_cleanup_scan_with_progress(std::move(environment), std::move(entries),
                                                    std::move(session_id));
}

// Success carries no value here, so the reply tells only that the scan ended or failed; the
// findings themselves aren't in it.
asio::awaitable<core::DomainResult<void>> scan_cleanup_entries_streaming(
    commands::AppHandle app, std::vector<CleanupEntry> entries,
    std::optional<std::string> session_id) {
  log_scan_command("scan_cleanup_entries_streaming", entries, session_id);
  ScanEnvironment environment = scan_environment(app);
  co_return co_await run_streaming_cleanup_scan(std::move(environment), std::move(entries),
                                                std::move(session_id));
}

}  // namespace

// Call this before any command can run: the state registered first is what the cancel handler
// dereferences.
void register_scan_commands(commands::Registrar& commands, commands::AppHandle& app) {
  // The program's one registry of running scans, for the scans and the cancels alike.
  app.state().manage(std::make_shared<CleanupScanState>());

  // The names are listed in the order of the handler's parameters; keep both in step when adding
  // or moving one.
  commands.add("scan_cleanup_entries", {"app", "entries", "session_id"},
               [](commands::AppHandle app, std::vector<CleanupEntry> entries,
                  std::optional<std::string> session_id) {
                 return scan_cleanup_entries(std::move(app), std::move(entries),
                                             std::move(session_id));
               });
  commands.add("scan_cleanup_entries_with_progress", {"app", "entries", "session_id"},
               [](commands::AppHandle app, std::vector<CleanupEntry> entries,
                  std::optional<std::string> session_id) {
                 return scan_cleanup_entries_with_progress(std::move(app), std::move(entries),
                                                           std::move(session_id));
               });
  commands.add("scan_cleanup_entries_streaming", {"app", "entries", "session_id"},
               [](commands::AppHandle app, std::vector<CleanupEntry> entries,
                  std::optional<std::string> session_id) {
                 return scan_cleanup_entries_streaming(std::move(app), std::move(entries),
                                                       std::move(session_id));
               });
  commands.add("cancel_cleanup_scan", {"app", "session_id"},
               [](commands::AppHandle app, std::optional<std::string> session_id) {
                 // The state is dereferenced without a check, which relies on the manage call at
                 // the top of this function. A missing session id is passed on as it is, for
                 // cancel_scan_sessions to interpret.
                 return cancel_scan_sessions(*cleanup_scan_state(app), session_id);
               });
}

}  // namespace pelmor::cleaner
