// The registry batch: grouping by key, order, creation before deletion and the first failure.
#include "features/optimizations/scripts/registry_batch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/optimizations/scripts/script_test_machine.hpp"

namespace pelmor::optimizations::scripts::testing {
namespace {

constexpr std::string_view kKey = "SOFTWARE\\PelmorBatch";
constexpr std::string_view kOther = "SOFTWARE\\PelmorBatchOther";

using BatchTest = ScriptMachineTest;

TEST_F(BatchTest, AnEmptyBatchOpensNoKey) {
  // Every registry call is made to fail here, so a success shows that the empty batch made none.
  fail("registry.*", "", 5, std::nullopt);
  EXPECT_TRUE(apply_registry_batch(registry(), RegistryBatch{}));
  sim().clear_faults();
}

TEST_F(BatchTest, DeletingFromAMissingKeyCreatesItAndSucceeds) {
  RegistryBatch batch;
  batch.delete_value(kHklm, kKey, "Gone");
  ASSERT_TRUE(apply_registry_batch(registry(), std::move(batch)));
  // The key is created before its operations run, even for a batch of deletes alone, and a value
  // that is not there counts as deleted.
  EXPECT_TRUE(key_exists(HKLM, kKey));
  EXPECT_FALSE(value(HKLM, kKey, "Gone"));
}

TEST_F(BatchTest, OperationsOnOneValueRunInTheOrderAppended) {
  RegistryBatch set_then_delete;
  set_then_delete.set_dword(kHklm, kKey, "A", 7).delete_value(kHklm, kKey, "A");
  ASSERT_TRUE(apply_registry_batch(registry(), std::move(set_then_delete)));
  EXPECT_FALSE(value(HKLM, kKey, "A"));

  RegistryBatch delete_then_set;
  delete_then_set.delete_value(kHklm, kKey, "A").set_dword(kHklm, kKey, "A", 0);
  ASSERT_TRUE(apply_registry_batch(registry(), std::move(delete_then_set)));
  EXPECT_EQ(dword(HKLM, kKey, "A"), 0u);  // 0 is written, not deleted
}

TEST_F(BatchTest, AnEmptyStringIsOneNulUnit) {
  RegistryBatch batch;
  batch.set_string(kHkcu, kKey, "Empty", "");
  ASSERT_TRUE(apply_registry_batch(registry(), std::move(batch)));
  // Reads the raw data, because a decoded string would not show the terminator: one UTF-16 NUL
  // unit is the two bytes 0, 0.
  auto key = registry().open_key(HKCU, kKey);
  ASSERT_TRUE(key);
  auto raw = key->get_raw_value("Empty");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->type, windows::kRegSz);
  EXPECT_EQ(raw->bytes, (std::vector<std::uint8_t>{0, 0}));
}

// Keys A, B, A: the groups run A (both of its operations), then B, whose key cannot be created.
TEST_F(BatchTest, GroupsRunInTheOrderOfTheirFirstOperationAndStopAtTheFirstFailure) {
  fail("registry.create_key", "HKLM\\" + std::string(kOther), 5);
  RegistryBatch batch;
  batch.set_dword(kHklm, kKey, "First", 1)
      .set_dword(kHklm, kOther, "Second", 2)
      .set_dword(kHklm, kKey, "Third", 3);
  auto applied = apply_registry_batch(registry(), std::move(batch));
  ASSERT_FALSE(applied);
  // The Windows error 5 comes back as an HRESULT: 0x80070000 with 5 in the low 16 bits.
  EXPECT_EQ(applied.error(), "Access is denied. (0x80070005)");
  EXPECT_EQ(dword(HKLM, kKey, "First"), 1u);
  // Appended last, yet written before the failure, because it belongs to the group that First
  // opened.
  EXPECT_EQ(dword(HKLM, kKey, "Third"), 3u);
  EXPECT_FALSE(key_exists(HKLM, kOther));
}

TEST_F(BatchTest, TheSecondOfThreeOperationsFailingKeepsTheFirstAndSkipsTheThird) {
  fail("registry.set_value", "HKLM\\" + std::string(kKey) + "\\Two", 5);
  RegistryBatch batch;
  batch.set_dword(kHklm, kKey, "One", 1)
      .set_dword(kHklm, kKey, "Two", 2)
      .set_dword(kHklm, kKey, "Three", 3);
  auto applied = apply_registry_batch(registry(), std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Access is denied. (0x80070005)");
  EXPECT_EQ(dword(HKLM, kKey, "One"), 1u);
  // There is no rollback: One stays written, and the batch ends at Two without trying Three.
  EXPECT_FALSE(value(HKLM, kKey, "Two"));
  EXPECT_FALSE(value(HKLM, kKey, "Three"));
}

// Byte-for-byte grouping: "software\pelmorcase" is a group of its own after kOther's, although
// the registry takes both spellings as one key.
TEST_F(BatchTest, PathsThatDifferInCaseAreTwoGroupsOfOneKey) {
  // The failure of the key in between tells the two cases apart: in one group with Upper, Lower
  // would have been written before it; in a group of its own it comes after and is skipped.
  fail("registry.create_key", "HKLM\\" + std::string(kOther), 5);
  RegistryBatch batch;
  batch.set_dword(kHklm, "SOFTWARE\\PelmorCase", "Upper", 1)
      .set_dword(kHklm, kOther, "Between", 2)
      .set_dword(kHklm, "software\\pelmorcase", "Lower", 3);
  EXPECT_FALSE(apply_registry_batch(registry(), std::move(batch)));
  EXPECT_EQ(dword(HKLM, "SOFTWARE\\PelmorCase", "Upper"), 1u);
  EXPECT_FALSE(value(HKLM, "SOFTWARE\\PelmorCase", "Lower"));

  // The second spelling on its own is read back under the first one, so Lower was missing above
  // because of the grouping and not because of its path.
  RegistryBatch again;
  again.set_dword(kHklm, "software\\pelmorcase", "Lower", 3);
  ASSERT_TRUE(apply_registry_batch(registry(), std::move(again)));
  EXPECT_EQ(dword(HKLM, "SOFTWARE\\PelmorCase", "Lower"), 3u);
}

TEST_F(BatchTest, ADeleteThatTheRegistryRefusesIsTheBatchsFailure) {
  // The value has to exist, as deleting a missing one is no failure; what is refused here is the
  // access, and the value survives.
  put_dword(HKLM, kKey, "Kept", 1);
  fail("registry.delete_value", "HKLM\\" + std::string(kKey) + "\\Kept", 5);
  RegistryBatch batch;
  batch.delete_value(kHklm, kKey, "Kept");
  auto applied = apply_registry_batch(registry(), std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Access is denied. (0x80070005)");
  EXPECT_EQ(dword(HKLM, kKey, "Kept"), 1u);
}

TEST_F(BatchTest, AHiveThatIsNoPredefinedRootIsRefused) {
  RegistryBatch batch;
  // A real predefined handle of Windows, but not one the batch takes. 0x80070057 carries 0x57,
  // which is 87, invalid parameter. How the hive is rendered between the two ends of the text is
  // left open.
  batch.set_dword(windows::kHkeyPerformanceData, kKey, "A", 1);
  auto applied = apply_registry_batch(registry(), std::move(batch));
  ASSERT_FALSE(applied);
  EXPECT_THAT(applied.error(), ::testing::StartsWith("Unsupported registry hive: "));
  EXPECT_THAT(applied.error(), ::testing::EndsWith("(0x80070057)"));
}

}  // namespace
}  // namespace pelmor::optimizations::scripts::testing
