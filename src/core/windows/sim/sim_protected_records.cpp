/*
 * Keeps named records in stores, both matched by folded name, and plays the refusals that guarded
 * records give. The calls of the ProtectedRecords interface ask the fault rules first, then check
 * the names, and only then lock and look. Writes also ask whether the token is elevated, which
 * must happen before the lock is taken. Import and export work on the same stores but skip the
 * rules, the name checks and the token.
 */
#include "core/windows/sim/sim_protected_records.hpp"

#include <algorithm>

#include "core/base/utf.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

WindowsError bad_store_name() {
  return layer_error(kEInvalidArg, "A record store is named by one key name");
}

// Answers the refusal, or nullopt when both names are fit to use. The store's form is tested
// before the encoding, so a name that fails both gets the store name error. Calls that concern a
// whole store pass "" as the record name.
std::optional<WindowsError> check_names(std::string_view store, std::string_view name) {
  if (!is_record_store_name(store)) return bad_store_name();
  if (!base::is_valid_utf8(store) || !base::is_valid_utf8(name)) return invalid_text_error();
  return std::nullopt;
}

std::string subject(std::string_view store, std::string_view name) {
  return std::string(store) + "\\" + std::string(name);
}

}  // namespace

SimProtectedRecords::SimProtectedRecords(std::shared_ptr<Faults> faults)
    : faults_(std::move(faults)) {}

void SimProtectedRecords::set_elevation(std::function<bool()> elevated) {
  std::lock_guard lock(mutex_);
  elevated_ = std::move(elevated);
}

// Locks mutex_ itself, so a caller that already held it would lock the same std::mutex twice. With
// no function set, the answer is true.
bool SimProtectedRecords::may_write() const {
  std::function<bool()> elevated;
  {
    std::lock_guard lock(mutex_);
    elevated = elevated_;
  }
  // Asked outside the lock: the identity has a lock of its own.
  return !elevated || elevated();
}

void SimProtectedRecords::set_record(std::string_view store, std::string_view name,
                                     std::string_view data) {
  // The subscript makes the store when its first record is written.
  Store& held = stores_[fold_name(store)];
  // An empty name marks a store just made, so the first spelling is kept: writing to "Ab" and
  // later to "aB" leaves one store listed as "Ab".
  if (held.name.empty()) held.name = std::string(store);
  const std::u16string folded = fold_name(name);
  auto it = std::ranges::find(held.records, folded, &Record::folded);
  if (it != held.records.end()) {
    // Only the data changes; the record keeps its first spelling and its place in the order.
    it->data = std::string(data);
  } else {
    held.records.push_back({std::string(name), folded, std::string(data)});
  }
}

base::Result<void, WindowsError> SimProtectedRecords::put(std::string_view store,
                                                          std::string_view name,
                                                          std::string_view data) {
  // Asked before the names are checked, so a rule can also match a name that would be refused.
  if (auto fault = faults_->take("protected_records.put", subject(store, name))) {
    return Unexpected(*fault);
  }
  if (auto refused = check_names(store, name)) return Unexpected(*refused);
  if (!base::is_valid_utf8(data)) return Unexpected(invalid_text_error());
  // Comes after the text checks, so a caller without elevation still gets the text error for
  // malformed input.
  if (!may_write()) return Unexpected(sim_error(kErrorAccessDenied));
  std::lock_guard lock(mutex_);
  set_record(store, name, data);
  return {};
}

base::Result<std::optional<std::string>, WindowsError> SimProtectedRecords::get(
    std::string_view store, std::string_view name) {
  if (auto fault = faults_->take("protected_records.get", subject(store, name))) {
    return Unexpected(*fault);
  }
  if (auto refused = check_names(store, name)) return Unexpected(*refused);
  std::lock_guard lock(mutex_);
  auto held = stores_.find(fold_name(store));
  // A missing store and a missing record give the same answer, a success without a value.
  if (held == stores_.end()) return std::optional<std::string>();
  auto it = std::ranges::find(held->second.records, fold_name(name), &Record::folded);
  if (it == held->second.records.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->data);
}

base::Result<void, WindowsError> SimProtectedRecords::remove(std::string_view store,
                                                             std::string_view name) {
  if (auto fault = faults_->take("protected_records.remove", subject(store, name))) {
    return Unexpected(*fault);
  }
  if (auto refused = check_names(store, name)) return Unexpected(*refused);
  // Asked here because may_write needs the lock free, though the answer counts only if the store
  // exists.
  const bool allowed = may_write();
  std::lock_guard lock(mutex_);
  auto held = stores_.find(fold_name(store));
  // Nothing can be removed from a store that is not there, so this succeeds even without
  // elevation.
  if (held == stores_.end()) return {};
  // The key opens for writing only with elevation, whether or not the record is there.
  if (!allowed) return Unexpected(sim_error(kErrorAccessDenied));
  const std::u16string folded = fold_name(name);
  // Erasing nothing is a success too. The store stays when its last record goes, so names then
  // answers an empty list and protection still says that it exists.
  std::erase_if(held->second.records, [&](const Record& record) { return record.folded == folded; });
  return {};
}

base::Result<std::vector<std::string>, WindowsError> SimProtectedRecords::names(
    std::string_view store) {
  if (auto fault = faults_->take("protected_records.names", store)) return Unexpected(*fault);
  if (auto refused = check_names(store, "")) return Unexpected(*refused);
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  auto held = stores_.find(fold_name(store));
  if (held == stores_.end()) return out;
  for (const Record& record : held->second.records) out.push_back(record.name);
  return out;
}

base::Result<RecordStoreProtection, WindowsError> SimProtectedRecords::protection(
    std::string_view store) {
  if (auto fault = faults_->take("protected_records.protection", store)) {
    return Unexpected(*fault);
  }
  if (auto refused = check_names(store, "")) return Unexpected(*refused);
  std::lock_guard lock(mutex_);
  // Uses contains rather than the subscript, which would make the store merely by asking about it.
  if (!stores_.contains(fold_name(store))) return RecordStoreProtection{};
  return RecordStoreProtection{
      .exists = true, .only_administrators_change = true, .users_read = true};
}

std::vector<SimProtectedRecords::ExportedStore> SimProtectedRecords::export_stores() const {
  std::lock_guard lock(mutex_);
  std::vector<ExportedStore> out;
  // Stores come out in the order of their folded names, the records of each in the order they were
  // made.
  for (const auto& [folded, store] : stores_) {
    ExportedStore exported{store.name, {}};
    for (const Record& record : store.records) exported.records.emplace_back(record.name, record.data);
    out.push_back(std::move(exported));
  }
  return out;
}

void SimProtectedRecords::import_record(std::string_view store, std::string_view name,
                                        std::string_view data) {
  std::lock_guard lock(mutex_);
  set_record(store, name, data);
}

}  // namespace pelmor::windows::sim
