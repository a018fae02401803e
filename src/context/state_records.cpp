#include "context/state_records.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "context/account_records.hpp"
#include "core/history/row_digest.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::context {
namespace {

constexpr std::string_view kStateRecordsTarget = "pelmor::context::state_records";

// Digests a record accepts at most: each crash between a widening and its narrowing adds one, and
// the oldest goes first.
constexpr std::size_t kAcceptedDigestLimit = 8;

std::recursive_mutex& state_records_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Whether an old record of `name` (from before the records were kept per account) can tell
// whose it is: only a record over a file of the account's own, whose text no other account's file
// holds. The autostart switch ("on", "off") and the first run ("ran") bind the same few texts for
// every account, so an old one of them says nothing of which account wrote it: no account takes
// it over, and each account's program writes its own again (the first run at the next start that
// finds stored settings, the switch at the next one the user makes).
bool takes_over_old_record(std::string_view name) {
  return name != kAutostartRecord && name != kFirstRunRecord;
}

std::string record_failure(std::string_view what, std::string_view name,
                           const windows::WindowsError& error) {
  return std::string(what) + " of state " + std::string(name) + ": " + error.display();
}

// The state records of the account the program runs as.
base::Result<AccountRecords, std::string> state_records_of(const commands::AppHandle& app,
                                                           std::string_view name) {
  auto machine = app.state().get<windows::Machine>();
  if (!machine) return base::Unexpected(std::string("Machine not available"));
  auto records = AccountRecords::of(*machine, kStateRecordStore);
  if (!records) {
    return base::Unexpected(record_failure("Failed to read the record", name, records.error()));
  }
  return std::move(*records);
}

// The record is the accepted digests, newest first, separated by blanks.
std::vector<std::string> accepted_digests(const std::optional<std::string>& record) {
  std::vector<std::string> digests;
  if (!record) return digests;
  std::string_view rest = *record;
  while (!rest.empty()) {
    const std::size_t blank = rest.find(' ');
    const std::string_view digest = rest.substr(0, blank);
    if (!digest.empty()) digests.emplace_back(digest);
    if (blank == std::string_view::npos) break;
    rest.remove_prefix(blank + 1);
  }
  return digests;
}

std::string record_text(const std::vector<std::string>& digests) {
  std::string text;
  for (const std::string& digest : digests) {
    if (!text.empty()) text += ' ';
    text += digest;
  }
  return text;
}

base::Result<std::vector<std::string>, std::string> read_accepted(AccountRecords& records,
                                                                  std::string_view name) {
  auto held = records.get(name);
  if (!held)
    return base::Unexpected(record_failure("Failed to read the record", name, held.error()));
  return accepted_digests(*held);
}

// Sets what the record accepts; none removes it.
base::Result<void, windows::WindowsError> put_accepted(AccountRecords& records,
                                                       std::string_view name,
                                                       const std::vector<std::string>& digests) {
  if (digests.empty()) return records.remove(name);
  return records.put(name, record_text(digests));
}

}  // namespace

BoundStateLock::BoundStateLock() : lock_(state_records_mutex()) {}

base::Result<bool, std::string> store_bound_state(const commands::AppHandle& app,
                                                  std::string_view name, std::string_view text,
                                                  const std::function<bool()>& write) {
  auto records = state_records_of(app, name);
  if (!records) return base::Unexpected(std::move(records.error()));
  const BoundStateLock lock;
  // The account's own record only: an old one is taken over by the read that finds the file it
  // binds, never by a store that replaces that file.
  auto before = read_accepted(*records, name);
  if (!before) return base::Unexpected(std::move(before.error()));
  const std::string digest = history::bound_state_digest(name, text);
  std::vector<std::string> widened{digest};
  for (const std::string& held : *before) {
    if (held != digest && widened.size() < kAcceptedDigestLimit) widened.push_back(held);
  }
  if (auto put = put_accepted(*records, name, widened); !put) {
    return base::Unexpected(record_failure("Failed to write the record", name, put.error()));
  }
  const bool written = write();
  // The file holds the new text, or still the old one: the record accepts that one alone.
  const std::vector<std::string> narrowed = written ? std::vector<std::string>{digest} : *before;
  if (auto put = put_accepted(*records, name, narrowed); !put) {
    PELMOR_LOG_WARN(kStateRecordsTarget, "Failed to settle the record of state {}: {}", name,
                    put.error().display(), log::field("state", name));
  }
  return written;
}

base::Result<bool, std::string> is_bound_state(const commands::AppHandle& app,
                                               std::string_view name, std::string_view text) {
  auto records = state_records_of(app, name);
  if (!records) return base::Unexpected(std::move(records.error()));
  const BoundStateLock lock;
  const std::string digest = history::bound_state_digest(name, text);
  const auto holds_digest = [&](const std::vector<std::string>& digests) {
    return std::find(digests.begin(), digests.end(), digest) != digests.end();
  };
  // A record from before the records were kept per account is this account's when it accepts
  // the account's own file.
  auto held =
      takes_over_old_record(name)
          ? records->get_taking_over(name,
                                     [&](std::string_view old) {
                                       return holds_digest(accepted_digests(std::string(old)));
                                     })
          : records->get(name);
  if (!held)
    return base::Unexpected(record_failure("Failed to read the record", name, held.error()));
  const std::vector<std::string> accepted = accepted_digests(*held);
  if (!holds_digest(accepted)) return false;
  // A store a crash cut short: the file holds this one, so the others are never stored again.
  if (accepted.size() > 1) {
    if (auto put = put_accepted(*records, name, {digest}); !put) {
      PELMOR_LOG_WARN(kStateRecordsTarget, "Failed to settle the record of state {}: {}", name,
                      put.error().display(), log::field("state", name));
    }
  }
  return true;
}

base::Result<void, std::string> drop_bound_state(const commands::AppHandle& app,
                                                 std::string_view name) {
  auto records = state_records_of(app, name);
  if (!records) return base::Unexpected(std::move(records.error()));
  const BoundStateLock lock;
  if (auto removed = records->remove(name); !removed) {
    return base::Unexpected(record_failure("Failed to drop the record", name, removed.error()));
  }
  return {};
}

}  // namespace pelmor::context
