// The protected records' key on the real machine, under Wine: a store key that was there with a
// weaker access list (everyone may change it) reads as such, and the next record written gives it
// the store's own owner and list again; a store below it counts as guarded only while it is too.
#include <gtest/gtest.h>
#include <windows.h>
// sddl.h after windows.h: it needs the base types.
#include <sddl.h>

#include <string>

#include "core/windows/real_machine.hpp"

namespace pelmor::windows {
namespace {

constexpr std::string_view kWeakStore = "SuiteWeakRecords";

std::string weak_store_path() {
  return std::string(kProtectedRecordsKey) + "\\" + std::string(kWeakStore);
}

// Makes the store's key as another tool might have: Everyone has full control.
void make_weak_key() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;CI;KA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HKEY key = nullptr;
  const std::wstring path = L"SOFTWARE\\pelmorhq\\SuiteWeakRecords";
  const LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, &attributes, &key, nullptr);
  ASSERT_EQ(status, ERROR_SUCCESS);
  // Given again explicitly: a creation may take the parent's list in place of the one asked for.
  const LONG set = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  RegCloseKey(key);
  ASSERT_EQ(set, ERROR_SUCCESS);
}

TEST(ProtectedRecordsReal, AWeakerKeyIsReadAsSuchAndGuardedAgainByTheNextRecord) {
  Machine machine = make_real_machine();
  (void)machine.registry().delete_tree(RegistryRoot::local_machine, weak_store_path());
  ASSERT_NO_FATAL_FAILURE(make_weak_key());
  ProtectedRecords& records = machine.protected_records();

  auto weak = records.protection(kWeakStore);
  ASSERT_TRUE(weak) << weak.error().display();
  EXPECT_TRUE(weak->exists);
  EXPECT_FALSE(weak->only_administrators_change);
  EXPECT_TRUE(weak->users_read);  // Everyone reads too

  ASSERT_TRUE(records.put(kWeakStore, "id", "digest"));
  auto guarded = records.protection(kWeakStore);
  ASSERT_TRUE(guarded) << guarded.error().display();
  EXPECT_EQ(*guarded, (RecordStoreProtection{
                          .exists = true, .only_administrators_change = true, .users_read = true}));
  EXPECT_EQ(records.get(kWeakStore, "id").value(), std::optional<std::string>("digest"));

  // An account's store below the weakened key: its record guards the outer key again, and the
  // outer key weakened once more makes the store below read as changeable by others.
  const std::string account = std::string(kWeakStore) + "\\S-1-5-21-1-2-3-1001";
  ASSERT_NO_FATAL_FAILURE(make_weak_key());
  ASSERT_TRUE(records.put(account, "id", "mine"));
  EXPECT_TRUE(records.protection(kWeakStore).value().only_administrators_change);
  EXPECT_EQ(records.protection(account).value(),
            (RecordStoreProtection{
                .exists = true, .only_administrators_change = true, .users_read = true}));
  ASSERT_NO_FATAL_FAILURE(make_weak_key());
  auto below_weak = records.protection(account);
  ASSERT_TRUE(below_weak) << below_weak.error().display();
  EXPECT_TRUE(below_weak->exists);
  EXPECT_FALSE(below_weak->only_administrators_change);
  EXPECT_EQ(records.get(account, "id").value(), std::optional<std::string>("mine"));
  (void)machine.registry().delete_tree(RegistryRoot::local_machine, weak_store_path());
}

}  // namespace
}  // namespace pelmor::windows
