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
// `store` is one key name: an empty one, or one holding a backslash, is refused with
// E_INVALIDARG.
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
  // How the store's key is guarded; `exists` false when it is missing.
  virtual base::Result<RecordStoreProtection, WindowsError> protection(std::string_view store) = 0;
};

// The check of a store name both machines make first.
inline bool is_record_store_name(std::string_view store) {
  return !store.empty() && store.find('\\') == std::string_view::npos;
}

}  // namespace pelmor::windows
