#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {
class Machine;
class ProtectedRecords;
}  // namespace pelmor::windows

// The protected records are kept per account. Every Windows account has its own data folder, and
// a program of one account must never read, narrow or sweep what another account's program bound:
// so each store of records (the bound states, the history records, the tweaks' newest entries)
// keeps an account's records in a key of its own below the store, named by the SID of the account
// the program runs as: HKLM\SOFTWARE\pelmorhq\<store>\<SID>. The store's own key, guarded the same
// way, holds only the records written before they were kept per account.
//
// Those old records belong to whichever account stored the files they bind, and no other: the
// first account whose own files one of them accepts takes it over. The takeover first marks the
// old record as claimed by the account, in place (one value written, "claimed <SID> <record>"),
// then writes it under the account's key, then removes the old one. A claimed record binds nothing
// for any other account; for the claiming one it is its record until the move is done, which its
// next read finishes. So at every step exactly one record accepts the account's files, and none
// accepts another account's.
//
// Blocking: registry values.
namespace pelmor::context {

// "<store>\<sid>": the key of the account's records below the store.
std::string account_record_store(std::string_view store, std::string_view sid);

// Whether `sid` reads as a security identifier in its string form ("S-1-5-21-...").
bool is_account_sid(std::string_view sid);

// The records of one account in one store.
class AccountRecords {
 public:
  AccountRecords(windows::ProtectedRecords& records, std::string_view store, std::string sid);

  // The records of the account the program runs as (the process token's user) in `store`.
  static base::Result<AccountRecords, windows::WindowsError> of(windows::Machine& machine,
                                                                std::string_view store);

  // The account's key below the store, for the facility's calls.
  const std::string& account_store() const { return account_store_; }
  const std::string& sid() const { return sid_; }

  // The account's own record only.
  base::Result<std::optional<std::string>, windows::WindowsError> get(std::string_view name);
  base::Result<void, windows::WindowsError> put(std::string_view name, std::string_view data);
  // Removes the account's record, and an old record the account had claimed but not yet moved,
  // which its next read would otherwise bring back.
  base::Result<void, windows::WindowsError> remove(std::string_view name);
  // Removes the account's record and the old record of the same name when the account claimed
  // it or `accepts` says it binds the account's own files: for a record that must bind nothing
  // any more, wherever it still lies.
  base::Result<void, windows::WindowsError> remove_taking_over(
      std::string_view name, const std::function<bool(std::string_view)>& accepts);
  base::Result<std::vector<std::string>, windows::WindowsError> names();

  // The account's record, taking over the old record of the same name when the account has none
  // and `accepts` says the old one binds the account's own files (it is given the old record's
  // text). A record another account claimed is none. A failed step of the takeover is the error:
  // the old record then stays where it was, or claimed by the account, and the next read goes on.
  base::Result<std::optional<std::string>, windows::WindowsError> get_taking_over(
      std::string_view name, const std::function<bool(std::string_view)>& accepts);

 private:
  windows::ProtectedRecords& records_;
  std::string store_;
  std::string sid_;
  std::string account_store_;
};

}  // namespace pelmor::context
