// The protected records: the shared behaviour of both machines (the real one is the registry
// under Wine, with the key's own access list), then what only the simulation can show.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/windows/sim/sim_machine.hpp"
#include "machine_suite.hpp"

namespace pelmor::windows::testing {
namespace {

using ::testing::ElementsAre;

// Name passed to the records calls of the shared tests. `suite_store_path` joins the same name to
// the records key, so the clean-up removes exactly the key those calls write below.
constexpr std::string_view kStore = "SuiteRecords";

std::string suite_store_path() {
  return std::string(kProtectedRecordsKey) + "\\" + std::string(kStore);
}

// Leaves no store behind on the real machine, whatever the test did.
class StoreCleanup {
 public:
  // Clearing at the start matters as much as at the end: a store left by an interrupted run would
  // break the checks that expect nothing there yet.
  explicit StoreCleanup(Registry& registry) : registry_(registry) { clean(); }
  ~StoreCleanup() { clean(); }

 private:
  // The result is dropped because the key is usually absent on the first call. Deleting the whole
  // tree also takes the account stores that a test put below this one.
  void clean() { (void)registry_.delete_tree(RegistryRoot::local_machine, suite_store_path()); }
  Registry& registry_;
};

// Folds a result of whatever value type into one number, with 0 for success, so a test can compare
// outcomes of `put`, `get` and `names` alike. Errors come out in HRESULT form, which is why Win32
// codes are passed through `hresult_from_win32` before comparing.
template <class T>
std::uint32_t record_code(const base::Result<T, WindowsError>& result) {
  return result ? 0 : result.error().code();
}

}  // namespace

// The steps build on each other: reads of an absent store, two writes and an overwrite, the guard
// on the key those writes created, a removal, and last the refused arguments.
TEST_P(MachineTest, ProtectedRecordsAreKeptInAKeyOnlyAdministratorsChange) {
  const StoreCleanup cleanup(registry());
  ProtectedRecords& records = machine().protected_records();

  // Nothing there yet: every read answers empty, a removal is no error.
  auto missing = records.protection(kStore);
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(missing->exists);
  EXPECT_EQ(records.names(kStore).value(), std::vector<std::string>{});
  // An absent record is a successful read holding no value, so `value()` can be called here; only
  // a real failure gives an error.
  EXPECT_EQ(records.get(kStore, "a").value(), std::nullopt);
  EXPECT_TRUE(records.remove(kStore, "a"));

  ASSERT_TRUE(records.put(kStore, "8f0c-first", "d1")) << "first record";
  ASSERT_TRUE(records.put(kStore, "second", std::string(64, 'e')));
  // Replaces the data of the first record instead of adding a third. The list below still shows
  // the spelling the record was created with, while its data is now `d2`.
  ASSERT_TRUE(records.put(kStore, "8F0C-FIRST", "d2"));  // the same name, another case
  EXPECT_THAT(records.names(kStore).value(), ElementsAre("8f0c-first", "second"));
  EXPECT_EQ(records.get(kStore, "8f0c-first").value(), std::optional<std::string>("d2"));
  EXPECT_EQ(records.get(kStore, "second").value(), std::optional<std::string>(std::string(64, 'e')));
  EXPECT_EQ(records.get(kStore, "third").value(), std::nullopt);

  auto guarded = records.protection(kStore);
  ASSERT_TRUE(guarded) << guarded.error().display();
  // All three members are compared at once, so a key that administrators alone can change but that
  // users cannot read would fail too.
  EXPECT_EQ(*guarded, (RecordStoreProtection{
                          .exists = true, .only_administrators_change = true, .users_read = true}));

  ASSERT_TRUE(records.remove(kStore, "8f0c-first"));
  EXPECT_THAT(records.names(kStore).value(), ElementsAre("second"));
  EXPECT_EQ(records.get(kStore, "8f0c-first").value(), std::nullopt);

  // A store is one key name or two; text that is not UTF-8 never reaches the registry.
  for (std::string_view store : {"", "\\a", "a\\", "a\\\\b", "a\\b\\c", "\\"}) {
    // Each store here has an empty part or one part too many: nothing at all, an empty first, last
    // or middle part, three parts, and a bare separator. Reads must refuse them just as writes do.
    EXPECT_EQ(record_code(records.put(store, "x", "y")), kEInvalidArg) << store;
    EXPECT_EQ(record_code(records.get(store, "x")), kEInvalidArg) << store;
    EXPECT_EQ(record_code(records.names(store)), kEInvalidArg) << store;
  }
  // The byte 0xFF occurs nowhere in valid UTF-8. It is tried once as the record's name and once as
  // its data, since both are text that has to be checked.
  EXPECT_EQ(record_code(records.put(kStore, "\xff", "y")), invalid_text_error().code());
  EXPECT_EQ(record_code(records.put(kStore, "x", "\xff")), invalid_text_error().code());
}

// An account's store below the outer one: records of its own, the outer key's apart, both
// guarded as a store is.
TEST_P(MachineTest, ProtectedRecordsKeepAStoreBelowAnotherApart) {
  const StoreCleanup cleanup(registry());
  ProtectedRecords& records = machine().protected_records();
  // The two account stores differ in their last digit only and share one outer key, so a mix-up
  // between neighbours shows as `mine` and `theirs` swapped.
  const std::string account = std::string(kStore) + "\\S-1-5-21-1-2-3-1001";
  const std::string other = std::string(kStore) + "\\S-1-5-21-1-2-3-1002";

  EXPECT_FALSE(records.protection(account).value().exists);
  // The account's record is written before the outer store has any, so this call has to cope with
  // a missing parent. The same record name is then used in all three stores to show that the store
  // is part of a record's identity.
  ASSERT_TRUE(records.put(account, "state", "mine"));
  ASSERT_TRUE(records.put(kStore, "state", "outer"));
  ASSERT_TRUE(records.put(other, "state", "theirs"));
  EXPECT_EQ(records.get(account, "state").value(), std::optional<std::string>("mine"));
  EXPECT_EQ(records.get(kStore, "state").value(), std::optional<std::string>("outer"));
  EXPECT_EQ(records.get(other, "state").value(), std::optional<std::string>("theirs"));
  // The keys below are not records of the outer one.
  EXPECT_THAT(records.names(kStore).value(), ElementsAre("state"));
  // Removing the outer record must leave the record of the same name one level down untouched.
  ASSERT_TRUE(records.remove(kStore, "state"));
  EXPECT_EQ(records.get(account, "state").value(), std::optional<std::string>("mine"));
  EXPECT_THAT(records.names(account).value(), ElementsAre("state"));

  // Both levels are checked because the outer key may come into being as the parent of the
  // account's key, and it needs the same guard then.
  for (std::string_view store : {std::string_view(account), std::string_view(kStore)}) {
    auto guarded = records.protection(store);
    ASSERT_TRUE(guarded) << guarded.error().display();
    EXPECT_EQ(*guarded,
              (RecordStoreProtection{
                  .exists = true, .only_administrators_change = true, .users_read = true}))
        << store;
  }
}

namespace {

// What only the simulation shows: the token decides, the image keeps the records, faults.
TEST(SimProtectedRecords, WithoutElevationNothingIsWrittenButEverythingReads) {
  sim::SimMachine machine;
  ProtectedRecords& records = machine.machine().protected_records();
  // Written while the token is still elevated, which gives the later refusals and reads an
  // existing record to work on.
  ASSERT_TRUE(records.put("History", "id", "digest"));
  auto token = machine.identity().token();
  token.elevated = false;
  // `records` was obtained before this change and still obeys it: the token is looked at for each
  // call, not when the interface is handed out.
  machine.identity().set(token);
  // Overwriting and adding are both tried, as they could take different paths; the reads further
  // down prove that neither left a trace.
  EXPECT_EQ(record_code(records.put("History", "id", "forged")), hresult_from_win32(kErrorAccessDenied));
  EXPECT_EQ(record_code(records.put("History", "new", "forged")),
            hresult_from_win32(kErrorAccessDenied));
  EXPECT_EQ(record_code(records.remove("History", "id")), hresult_from_win32(kErrorAccessDenied));
  EXPECT_TRUE(records.remove("Elsewhere", "id"));  // no key to open
  EXPECT_EQ(records.get("History", "id").value(), std::optional<std::string>("digest"));
  EXPECT_THAT(records.names("History").value(), ElementsAre("id"));
}

TEST(SimProtectedRecords, TheImageKeepsEveryStoreInOrder) {
  sim::SimMachine machine;
  ProtectedRecords& records = machine.machine().protected_records();
  // `b` goes in before `a` on purpose. Sorted names would come back as `a`, `b`, so the order
  // checked after loading can only be that of insertion.
  ASSERT_TRUE(records.put("History", "b", "2"));
  ASSERT_TRUE(records.put("History", "a", "1"));
  ASSERT_TRUE(records.put("Other", "x", "y"));
  ASSERT_TRUE(records.put("History\\S-1-5-21-1-2-3-1001", "c", "3"));
  const std::string image = machine.dump_image();
  EXPECT_NE(image.find(R"("protected_records": {)"), std::string::npos) << image;
  auto again = sim::SimMachine::from_image(image);
  ASSERT_TRUE(again) << again.error();
  ProtectedRecords& loaded = again->machine().protected_records();
  EXPECT_THAT(loaded.names("History").value(), ElementsAre("b", "a"));
  EXPECT_EQ(loaded.get("Other", "x").value(), std::optional<std::string>("y"));
  EXPECT_EQ(loaded.get("History\\S-1-5-21-1-2-3-1001", "c").value(),
            std::optional<std::string>("3"));
  // Dumping the loaded machine must give the same text again, which covers order and nested stores
  // as well as the values read above.
  EXPECT_EQ(again->dump_image(), image);

  // The image obeys the rules of the calls: no store of three parts, no empty part, only text as a
  // record's data, and an object as the section. In the JSON, a doubled backslash stands for one.
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"protected_records": {"a\\b\\c": {}}})"));
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"protected_records": {"a\\": {}}})"));
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"protected_records": {"H": {"x": 1}}})"));
  EXPECT_FALSE(sim::SimMachine::from_image(R"({"protected_records": []})"));
}

TEST(SimProtectedRecords, FaultsNameTheStoreAndTheRecord) {
  sim::SimMachine machine;
  ProtectedRecords& records = machine.machine().protected_records();
  // A fault for one record is addressed as store, backslash, record name. The read of `other` does
  // not match, so it succeeds and leaves the fault waiting for `id`.
  machine.add_fault({.call = "protected_records.get", .path = "History\\id", .code = 1450});
  EXPECT_EQ(record_code(records.get("History", "other")), 0u);
  // Win32 codes come back wrapped as an HRESULT: 1450 is 0x5AA, so the caller sees 0x800705AA.
  EXPECT_EQ(record_code(records.get("History", "id")), hresult_from_win32(1450));
  EXPECT_EQ(record_code(records.get("History", "id")), 0u);  // spent
  // `fail_next` takes no path and hits the next `put` whatever its store. The empty list
  // afterwards shows that the failed write kept nothing.
  machine.fail_next("protected_records.put", 5);
  EXPECT_EQ(record_code(records.put("History", "id", "x")), hresult_from_win32(5));
  EXPECT_EQ(records.names("History").value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace pelmor::windows::testing
