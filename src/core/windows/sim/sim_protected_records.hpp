#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/windows/protected_records.hpp"
#include "core/windows/sim/faults.hpp"

namespace pelmor::windows::sim {

// The simulated protected records. Every store is a key made by this facility, so it is guarded
// as the real one makes it: SYSTEM and the Administrators change it, Users read it. Writing takes
// an elevated token (the machine passes its identity's), as Windows refuses the key under
// HKEY_LOCAL_MACHINE otherwise (5). Names compare without case and keep the case they were
// first written with; a store lists its records in the order they were made, as the registry
// lists values. The records are kept apart from the simulated registry.
//
// Fault calls, the subject "<store>\<name>" (the store alone for names and protection):
// protected_records.put, .get, .remove, .names, .protection.
class SimProtectedRecords final : public ProtectedRecords {
 public:
  static constexpr std::string_view kFaultCalls[] = {
      "protected_records.get", "protected_records.names", "protected_records.protection",
      "protected_records.put", "protected_records.remove"};

  explicit SimProtectedRecords(std::shared_ptr<Faults> faults);

  base::Result<void, WindowsError> put(std::string_view store, std::string_view name,
                                       std::string_view data) override;
  base::Result<std::optional<std::string>, WindowsError> get(std::string_view store,
                                                             std::string_view name) override;
  base::Result<void, WindowsError> remove(std::string_view store, std::string_view name) override;
  base::Result<std::vector<std::string>, WindowsError> names(std::string_view store) override;
  base::Result<RecordStoreProtection, WindowsError> protection(std::string_view store) override;

  // Whether the process token is elevated, read at each write (true when never set).
  void set_elevation(std::function<bool()> elevated);

  // For machine images, past the faults and the token: every store with its records, in order.
  struct ExportedStore {
    std::string name;
    std::vector<std::pair<std::string, std::string>> records;
  };
  std::vector<ExportedStore> export_stores() const;
  void import_record(std::string_view store, std::string_view name, std::string_view data);

 private:
  struct Record {
    std::string name;
    std::u16string folded;
    std::string data;
  };
  struct Store {
    std::string name;
    std::vector<Record> records;  // in creation order
  };

  // Whether the token may write the machine's key; taken without the lock held.
  bool may_write() const;
  // The caller holds the lock.
  void set_record(std::string_view store, std::string_view name, std::string_view data);

  std::shared_ptr<Faults> faults_;
  mutable std::mutex mutex_;
  std::map<std::u16string, Store> stores_;  // by folded name
  std::function<bool()> elevated_;
};

}  // namespace pelmor::windows::sim
