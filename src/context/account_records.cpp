/*
 * Reads, writes and removes one account's protected records under that account's own registry key,
 * and settles what becomes of a record of the same name still lying in the store's shared key. A
 * text in the shared key is either a bare record or one wrapped with the SID of its claimant; the
 * wrapping is parsed and built here. Plain reads, writes and listings ignore the shared key, so a
 * caller that may meet an old record has to read through get_taking_over. Nothing is cached: every
 * call asks the registry again.
 */
#include "context/account_records.hpp"

#include <utility>

#include "core/log/log.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::context {
namespace {

constexpr std::string_view kAccountRecordsTarget = "pelmor::context::account_records";

// An old record an account has claimed: "claimed <SID> <record>". No record the program ever
// wrote begins so (digests, entry ids and their lists are hexadecimal, dashes and blanks).
constexpr std::string_view kClaimPrefix = "claimed ";

struct Claim {
  std::string_view sid;
  std::string_view record;
};

// Splits at the first blank after the prefix, so "claimed S-1-5-18 ab cd" gives the SID "S-1-5-18"
// and the record "ab cd". Without that blank the whole rest is the SID and the record is empty.
// Both views point into `text`, which must outlive the claim.
std::optional<Claim> claim_of(std::string_view text) {
  if (!text.starts_with(kClaimPrefix)) return std::nullopt;
  text.remove_prefix(kClaimPrefix.size());
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return Claim{text, {}};
  return Claim{text.substr(0, blank), text.substr(blank + 1)};
}

// The inverse of claim_of: it holds because a SID contains no blank, while the record may.
std::string claim_text(std::string_view sid, std::string_view record) {
  return std::string(kClaimPrefix) + std::string(sid) + " " + std::string(record);
}

}  // namespace

std::string account_record_store(std::string_view store, std::string_view sid) {
  return std::string(store) + "\\" + std::string(sid);
}

// Every dash must follow a digit and the text must end in one: "S-1-5-21" passes, while "S-1-",
// "S-1-5-" and "S-1-5--21" fail. A backslash is refused too, so an accepted SID adds just one
// level to the key path.
bool is_account_sid(std::string_view sid) {
  if (!sid.starts_with("S-1-") || sid.size() > 184) return false;
  bool digit_before = false;
  for (const char c : sid.substr(4)) {
    if (c >= '0' && c <= '9') {
      digit_before = true;
    } else if (c == '-' && digit_before) {
      digit_before = false;
    } else {
      return false;
    }
  }
  return digit_before;
}

// The key is built from the members, since the parameter `sid` has already been moved from; store_
// and sid_ must therefore stay declared before account_store_. The SID is not checked here, only
// in of(), and `records` must outlive the object.
AccountRecords::AccountRecords(windows::ProtectedRecords& records, std::string_view store,
                               std::string sid)
    : records_(records),
      store_(store),
      sid_(std::move(sid)),
      account_store_(account_record_store(store_, sid_)) {}

base::Result<AccountRecords, windows::WindowsError> AccountRecords::of(windows::Machine& machine,
                                                                       std::string_view store) {
  auto user = machine.identity().current_user();
  if (!user) return base::Unexpected(std::move(user.error()));
  // The key name comes from the token, never from the data folder; anything but a SID would name
  // another key.
  if (!is_account_sid(user->sid)) {
    return base::Unexpected(windows::layer_error(
        windows::kEFail, "The account the program runs as has no usable identifier"));
  }
  return AccountRecords(machine.protected_records(), store, std::move(user->sid));
}

base::Result<std::optional<std::string>, windows::WindowsError> AccountRecords::get(
    std::string_view name) {
  return records_.get(account_store_, name);
}

base::Result<void, windows::WindowsError> AccountRecords::put(std::string_view name,
                                                              std::string_view data) {
  return records_.put(account_store_, name, data);
}

base::Result<void, windows::WindowsError> AccountRecords::remove(std::string_view name) {
  if (auto removed = records_.remove(account_store_, name); !removed) return removed;
  auto old = records_.get(store_, name);
  if (!old) return base::Unexpected(std::move(old.error()));
  if (!*old) return {};
  const auto claim = claim_of(**old);
  // A bare old record stays, as do those of other claimants: without `accepts` nothing here can
  // tell whose files it binds.
  if (!claim || claim->sid != sid_) return {};
  return records_.remove(store_, name);
}

base::Result<void, windows::WindowsError> AccountRecords::remove_taking_over(
    std::string_view name, const std::function<bool(std::string_view)>& accepts) {
  if (auto removed = records_.remove(account_store_, name); !removed) return removed;
  auto old = records_.get(store_, name);
  if (!old) return base::Unexpected(std::move(old.error()));
  if (!*old) return {};
  const auto claim = claim_of(**old);
  // A claim settles ownership by itself; `accepts` is asked only about a bare record. A record
  // that is not this account's is left in place and still counts as success.
  if (claim ? claim->sid != sid_ : !accepts(**old)) return {};
  return records_.remove(store_, name);
}

base::Result<std::vector<std::string>, windows::WindowsError> AccountRecords::names() {
  return records_.names(account_store_);
}

base::Result<std::optional<std::string>, windows::WindowsError> AccountRecords::get_taking_over(
    std::string_view name, const std::function<bool(std::string_view)>& accepts) {
  using Found = std::optional<std::string>;
  auto own = records_.get(account_store_, name);
  if (!own) return base::Unexpected(std::move(own.error()));
  // Read even when the account has its own record, to find a claimed leftover; a failure here
  // fails the whole call.
  auto old = records_.get(store_, name);
  if (!old) return base::Unexpected(std::move(old.error()));
  std::optional<Claim> claim;
  if (*old) claim = claim_of(**old);
  const bool claimed_here = claim && claim->sid == sid_;
  if (*own) {
    // A move cut short after its record was written: the claimed one goes now.
    if (claimed_here) {
      if (auto removed = records_.remove(store_, name); !removed) {
        PELMOR_LOG_WARN(kAccountRecordsTarget, "Failed to remove the old record {} of {}: {}", name,
                        store_, removed.error().display(), log::field("record", name));
      }
    }
    return own;
  }
  if (!*old || (claim && !claimed_here)) return Found();
  // A claim of this account resumes an interrupted move: the wrapping is stripped and `accepts` is
  // not asked again.
  std::string record = claimed_here ? std::string(claim->record) : **old;
  if (!claimed_here) {
    if (!accepts(record)) return Found();
    if (auto claimed = records_.put(store_, name, claim_text(sid_, record)); !claimed) {
      return base::Unexpected(std::move(claimed.error()));
    }
  }
  // Writes the bare record, not the claim text. On failure the claim stays behind, and the next
  // read resumes from it.
  if (auto moved = records_.put(account_store_, name, record); !moved) {
    return base::Unexpected(std::move(moved.error()));
  }
  if (auto removed = records_.remove(store_, name); !removed) {
    // Left claimed: it binds nothing for another account, and the next read removes it.
    PELMOR_LOG_WARN(kAccountRecordsTarget, "Failed to remove the old record {} of {}: {}", name,
                    store_, removed.error().display(), log::field("record", name));
  }
  PELMOR_LOG_INFO(kAccountRecordsTarget, "Took over the record {} of {} for this account", name,
                  store_, log::field("record", name));
  return Found(std::move(record));
}

}  // namespace pelmor::context
