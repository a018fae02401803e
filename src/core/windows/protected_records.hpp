#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// Where the stores live: the program's own key of the machine, in the 64-bit view.
inline constexpr std::string_view kProtectedRecordsKey = "SOFTWARE\\pelmorhq";

// How a store's key is guarded, as its security descriptor reads.
struct RecordStoreProtection {
  bool exists = false;
  // Its owner is SYSTEM or the Administrators, and no one else is allowed to set a value, make a
  // subkey, delete it, or change its access list or owner.
  bool only_administrators_change = false;
  // The built-in Users may read its values.
  bool users_read = false;
  friend bool operator==(const RecordStoreProtection&, const RecordStoreProtection&) = default;
};

// Small named records that only an elevated process can write and every user of the machine can
// read: the values of a key `kProtectedRecordsKey\<store>` under HKEY_LOCAL_MACHINE, made with an
// access list of its own (full control for SYSTEM and the Administrators, reading for Users), so
// what the program's data folder, which every process of the user may write, says can be checked
// against what only the program, running elevated, could have written. A record is text.
//
// `store` is one key name, or a key name and one key below it ("<store>\<account>": the records
// one account keeps apart from the others'). Each key on the way is made with that access list, so
// no one but an administrator can have made a store's key before the program did, and the records
// of the outer key are not those of the keys below it. Any other name (empty, a backslash at
// either end or two in a row, a third key) is refused with E_INVALIDARG.
class ProtectedRecords {
 public:
  virtual ~ProtectedRecords() = default;

  // Sets the record, making the store's key with its access list when it is missing and giving
  // an existing key that access list again. Without elevation Windows refuses it (5).
  virtual base::Result<void, WindowsError> put(std::string_view store, std::string_view name,
                                               std::string_view data) = 0;
  // The record; nothing when the store or the record is missing.
  virtual base::Result<std::optional<std::string>, WindowsError> get(std::string_view store,
                                                                     std::string_view name) = 0;
  // Removes the record; a missing record or store is no error.
  virtual base::Result<void, WindowsError> remove(std::string_view store,
                                                  std::string_view name) = 0;
  // The names of the store's records, in the registry's order; none when the store is missing.
  virtual base::Result<std::vector<std::string>, WindowsError> names(std::string_view store) = 0;
  // How the store's key is guarded; `exists` false when it is missing. A store below another
  // counts as changed by administrators alone only when the outer key is too: whoever may make
  // keys in it could have made the store's key, with records of their own, before the program.
  virtual base::Result<RecordStoreProtection, WindowsError> protection(std::string_view store) = 0;
};

// The check of a store name both machines make first.
inline bool is_record_store_name(std::string_view store) {
  const std::size_t split = store.find('\\');
  if (split == std::string_view::npos) return !store.empty();
  const std::string_view below = store.substr(split + 1);
  return split > 0 && !below.empty() && below.find('\\') == std::string_view::npos;
}

// The outer key of a store below another ("<store>" of "<store>\<account>"); nothing for a store
// of one key name.
inline std::optional<std::string_view> outer_record_store(std::string_view store) {
  const std::size_t split = store.find('\\');
  if (split == std::string_view::npos) return std::nullopt;
  return store.substr(0, split);
}

}  // namespace pelmor::windows
