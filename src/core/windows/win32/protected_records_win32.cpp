#include <windows.h>
// sddl.h after windows.h: it needs the base types.
#include <sddl.h>

#include <string>
#include <vector>

#include "core/windows/win32/unique_handle.hpp"
#include "core/windows/win32/wide.hpp"
#include "core/windows/win32/win32_facilities.hpp"

namespace pelmor::windows::win32 {
namespace {

using base::Unexpected;

// Owned by the Administrators; SYSTEM and the Administrators have full control, the built-in
// Users read. Protected, so nothing the parent key allows flows into it.
constexpr wchar_t kRecordStoreSddl[] = L"O:BAD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)";

// What lets a holder change a key, its values or who may.
constexpr ACCESS_MASK kRecordChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                            DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                            GENERIC_ALL;
constexpr ACCESS_MASK kRecordReadRights = KEY_QUERY_VALUE | GENERIC_READ | GENERIC_ALL;

WindowsError record_status_error(LONG status) {
  return windows_error(static_cast<DWORD>(status));
}

WindowsError record_store_name_error() {
  return layer_error(kEInvalidArg, "A record store is named by one key name");
}

std::string record_store_path(std::string_view store) {
  return std::string(kProtectedRecordsKey) + "\\" + std::string(store);
}

// The store's security descriptor, freed with LocalFree.
class RecordStoreDescriptor {
 public:
  RecordStoreDescriptor() = default;
  RecordStoreDescriptor(const RecordStoreDescriptor&) = delete;
  RecordStoreDescriptor& operator=(const RecordStoreDescriptor&) = delete;
  ~RecordStoreDescriptor() {
    if (descriptor_) LocalFree(descriptor_);
  }
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }
  PSECURITY_DESCRIPTOR* out() { return &descriptor_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

bool is_administrator_sid(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

bool is_users_sid(PSID sid) {
  return IsWellKnownSid(sid, WinBuiltinUsersSid) || IsWellKnownSid(sid, WinWorldSid) ||
         IsWellKnownSid(sid, WinAuthenticatedUserSid);
}

// What the owner and the allowing entries of a descriptor let others do.
RecordStoreProtection read_protection(PSECURITY_DESCRIPTOR descriptor) {
  RecordStoreProtection protection;
  protection.exists = true;
  PSID owner = nullptr;
  BOOL owner_defaulted = FALSE;
  const bool owned_by_administrators =
      GetSecurityDescriptorOwner(descriptor, &owner, &owner_defaulted) && owner != nullptr &&
      is_administrator_sid(owner);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  BOOL dacl_defaulted = FALSE;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &dacl_defaulted) || !present ||
      dacl == nullptr) {
    // No access list at all lets everyone do everything.
    protection.users_read = true;
    return protection;
  }
  bool others_change = false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* raw = nullptr;
    if (!GetAce(dacl, index, &raw)) {
      others_change = true;
      continue;
    }
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for subkeys, not this key
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      // An allowing entry of another form (conditions, objects) is not read: count it as one
      // that may allow a change.
      others_change = true;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    PSID sid = &allowed->SidStart;
    if (!is_administrator_sid(sid) && (allowed->Mask & kRecordChangeRights) != 0) {
      others_change = true;
    }
    if (is_users_sid(sid) && (allowed->Mask & kRecordReadRights) != 0) protection.users_read = true;
  }
  protection.only_administrators_change = owned_by_administrators && !others_change;
  return protection;
}

// Opens or makes the key `name` below `holder` into `key` with the store's owner and access list,
// set again every time: a key that was there keeps its own list through the creation.
base::Result<void, WindowsError> create_guarded_key(HKEY holder, std::string_view name,
                                                    REGSAM access,
                                                    const RecordStoreDescriptor& descriptor,
                                                    UniqueHKey& key) {
  auto wide_name = to_wide(name);
  if (!wide_name) return Unexpected(wide_name.error());
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor.get();
  attributes.bInheritHandle = FALSE;
  LONG status = RegCreateKeyExW(holder, wide_name->c_str(), 0, nullptr, 0,
                                access | WRITE_DAC | WRITE_OWNER | KEY_WOW64_64KEY, &attributes,
                                key.out(), nullptr);
  if (status != ERROR_SUCCESS) return Unexpected(record_status_error(status));
  status = RegSetKeySecurity(
      key.get(),
      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      descriptor.get());
  if (status != ERROR_SUCCESS) return Unexpected(record_status_error(status));
  return {};
}

class Win32ProtectedRecords final : public ProtectedRecords {
 public:
  Win32ProtectedRecords() : registry_(make_registry()) {}

  base::Result<void, WindowsError> put(std::string_view store, std::string_view name,
                                       std::string_view data) override {
    if (!is_record_store_name(store)) return Unexpected(record_store_name_error());
    auto wide_name = to_wide(name);
    if (!wide_name) return Unexpected(wide_name.error());
    auto wide_data = to_wide(data);
    if (!wide_data) return Unexpected(wide_data.error());
    auto wide_parent = to_wide(kProtectedRecordsKey);
    if (!wide_parent) return Unexpected(wide_parent.error());

    // The program's key as its parent makes it; only the stores below it get their own list.
    UniqueHKey parent;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide_parent->c_str(), 0, nullptr, 0,
                                  KEY_CREATE_SUB_KEY | KEY_WOW64_64KEY, nullptr, parent.out(),
                                  nullptr);
    if (status != ERROR_SUCCESS) return Unexpected(record_status_error(status));
    RecordStoreDescriptor descriptor;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRecordStoreSddl, SDDL_REVISION_1,
                                                              descriptor.out(), nullptr)) {
      return Unexpected(last_error());
    }
    // A store below another: the outer key first, guarded the same way, so no one else could
    // have made the store's key in it.
    UniqueHKey outer;
    HKEY holder = parent.get();
    if (const auto outer_name = outer_record_store(store)) {
      auto made = create_guarded_key(holder, *outer_name, KEY_CREATE_SUB_KEY, descriptor, outer);
      if (!made) return Unexpected(made.error());
      holder = outer.get();
      store.remove_prefix(outer_name->size() + 1);
    }
    UniqueHKey key;
    auto made = create_guarded_key(holder, store, KEY_SET_VALUE, descriptor, key);
    if (!made) return Unexpected(made.error());
    const auto bytes = static_cast<DWORD>((wide_data->size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), wide_name->c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(wide_data->c_str()), bytes);
    if (status != ERROR_SUCCESS) return Unexpected(record_status_error(status));
    return {};
  }

  base::Result<std::optional<std::string>, WindowsError> get(std::string_view store,
                                                             std::string_view name) override {
    if (!is_record_store_name(store)) return Unexpected(record_store_name_error());
    auto key = registry_->open_key(RegistryRoot::local_machine, record_store_path(store));
    if (!key && key.error().win32_code() == kErrorFileNotFound) return std::optional<std::string>();
    if (!key) return Unexpected(key.error());
    auto value = key->get_value(name);
    if (!value && value.error().win32_code() == kErrorFileNotFound) {
      return std::optional<std::string>();
    }
    if (!value) return Unexpected(value.error());
    auto text = registry_string(*value);
    if (!text) return Unexpected(layer_error(kEFail, "The record is not text"));
    return std::optional<std::string>(std::move(*text));
  }

  base::Result<void, WindowsError> remove(std::string_view store, std::string_view name) override {
    if (!is_record_store_name(store)) return Unexpected(record_store_name_error());
    auto key = registry_->open_key(RegistryRoot::local_machine, record_store_path(store),
                                   RegistryAccess::set_value);
    if (!key && key.error().win32_code() == kErrorFileNotFound) return {};
    if (!key) return Unexpected(key.error());
    auto removed = key->delete_value(name);
    if (!removed && removed.error().win32_code() == kErrorFileNotFound) return {};
    return removed;
  }

  base::Result<std::vector<std::string>, WindowsError> names(std::string_view store) override {
    if (!is_record_store_name(store)) return Unexpected(record_store_name_error());
    auto key = registry_->open_key(RegistryRoot::local_machine, record_store_path(store));
    if (!key && key.error().win32_code() == kErrorFileNotFound) {
      return std::vector<std::string>();
    }
    if (!key) return Unexpected(key.error());
    return key->value_names();
  }

  base::Result<RecordStoreProtection, WindowsError> protection(std::string_view store) override {
    if (!is_record_store_name(store)) return Unexpected(record_store_name_error());
    auto own = key_protection(store);
    if (!own || !own->exists || !own->only_administrators_change) return own;
    const auto outer_name = outer_record_store(store);
    if (!outer_name) return own;
    auto outer = key_protection(*outer_name);
    if (!outer) return Unexpected(outer.error());
    own->only_administrators_change = outer->only_administrators_change;
    return own;
  }

 private:
  // How the one key of `store` is guarded, as its own descriptor reads.
  base::Result<RecordStoreProtection, WindowsError> key_protection(std::string_view store) {
    auto path = to_wide(record_store_path(store));
    if (!path) return Unexpected(path.error());
    UniqueHKey key;
    LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path->c_str(), 0,
                                READ_CONTROL | KEY_WOW64_64KEY, key.out());
    if (status == ERROR_FILE_NOT_FOUND) return RecordStoreProtection{};
    if (status != ERROR_SUCCESS) return Unexpected(record_status_error(status));
    const SECURITY_INFORMATION asked = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    DWORD size = 0;
    status = RegGetKeySecurity(key.get(), asked, nullptr, &size);
    std::vector<std::uint8_t> buffer;
    // The descriptor can grow between the sizing call and the read; read again at its new size.
    while (status == ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(size);
      status = RegGetKeySecurity(key.get(), asked, buffer.data(), &size);
    }
    if (status != ERROR_SUCCESS) return Unexpected(record_status_error(status));
    return read_protection(static_cast<PSECURITY_DESCRIPTOR>(buffer.data()));
  }

  std::unique_ptr<Registry> registry_;
};

}  // namespace

std::unique_ptr<ProtectedRecords> make_protected_records() {
  return std::make_unique<Win32ProtectedRecords>();
}

}  // namespace pelmor::windows::win32
