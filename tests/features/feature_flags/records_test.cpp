// The flag records and the pure operations around them: the snapshot's JSON, the 24 sorted
// entries built from the service's values, the person properties, the missing keys, the time
// text, the answer's two shapes and its hostile forms, and the protected snapshot's decoding.
#include <gtest/gtest.h>

#include <chrono>

#include "core/account/records.hpp"
#include "core/base/base64.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "features/feature_flags/storage.hpp"
#include "features/feature_flags/types.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::feature_flags {
namespace {

using namespace std::chrono_literals;

// Builds the user by parsing JSON text. The extra text goes in just before the closing brace, so
// it must be empty or begin with a comma. By default the optional members are absent, which the
// person property test relies on.
account::User flags_user(std::string extra = {}) {
  return json::from_text<account::User>(
             R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
             R"("updated_at":"u","status":"active","roles":["member","tester"],)"
             R"("permissions":["scan"],"beta_access":true)" +
             extra + "}")
      .value();
}

// The cast drops anything finer than WallTime's own tick, so a test time has to be a whole number
// of ticks to come back unchanged.
base::WallTime at(std::chrono::nanoseconds since_epoch) {
  return base::WallTime(std::chrono::duration_cast<base::WallTime::duration>(since_epoch));
}

// 1 March 2025, 10:00:00 UTC.
constexpr std::chrono::seconds kMarchFirst{1740823200};

// Looks up one entry by exact name. A name that is not in the snapshot is reported as a test
// failure and not just answered with false, since otherwise a misspelt key would satisfy an
// EXPECT_FALSE.
bool enabled(const FeatureFlagsSnapshot& snapshot, std::string_view key) {
  for (const FeatureFlagState& flag : snapshot.flags) {
    if (flag.name == key) return flag.is_enabled;
  }
  ADD_FAILURE() << "no entry " << key;
  return false;
}

TEST(FlagRecords, TheSnapshotIsWrittenWithEveryMemberAndReadWithTwoRequired) {
  FeatureFlagsSnapshot snapshot;
  // A default snapshot writes its absent values as null, so a reader of the JSON finds the same
  // six members every time.
  EXPECT_EQ(json::to_text(snapshot).value(),
            R"({"userId":null,"distinctId":null,"flags":[],"lastRefreshedAt":null,)"
            R"("stale":false,"error":null})");
  snapshot = build_feature_flags_snapshot("u1", "user:u1", {{"cleaner", true}}, true,
                                          "Operation failed: down", at(kMarchFirst));
  const std::string text = json::to_text(snapshot).value();
  // Only the two ends of the text are compared; the remaining table entries lie between them.
  EXPECT_TRUE(text.starts_with(R"({"userId":"u1","distinctId":"user:u1","flags":[)"
                               R"({"name":"booster","isEnabled":false},)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"({"name":"your_pc_windows_fixer","isEnabled":false}],)"
                             R"("lastRefreshedAt":"2025-03-01T10:00:00+00:00","stale":true,)"
                             R"("error":"Operation failed: down"})"))
      << text;
  EXPECT_EQ(json::from_text<FeatureFlagsSnapshot>(text).value(), snapshot);

  // The flag list and the stale mark are the two required members. The others may be missing and
  // then read as absent.
  EXPECT_EQ(json::from_text<FeatureFlagsSnapshot>(R"({"flags":[],"stale":false})").value(),
            FeatureFlagsSnapshot{});
  // In order: no stale member, no flag list, an entry without isEnabled, and a stale mark of the
  // wrong type. Each must refuse the whole snapshot instead of filling in a default.
  for (const char* refused : {R"({"userId":"u1","flags":[]})", R"({"stale":false})",
                              R"({"flags":[{"name":"cleaner"}],"stale":false})",
                              R"({"flags":[],"stale":"no"})"}) {
    EXPECT_FALSE(json::from_text<FeatureFlagsSnapshot>(refused)) << refused;
  }
}

TEST(FlagRecords, ASnapshotHoldsTheTableKeysSortedWhateverTheValues) {
  // With no values from the service each table key still gets an entry, switched off. A key's
  // absence from an answer therefore reads as disabled.
  const FeatureFlagsSnapshot none = build_feature_flags_snapshot("u1", "user:u1", {}, false,
                                                                 std::nullopt, at(kMarchFirst));
  ASSERT_EQ(none.flags.size(), 24u);
  std::vector<std::string> names;
  for (const FeatureFlagState& flag : none.flags) {
    EXPECT_FALSE(flag.is_enabled) << flag.name;
    names.push_back(flag.name);
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "booster");
  EXPECT_EQ(names[1], "booster_dns_optimizer");
  EXPECT_EQ(names.back(), "your_pc_windows_fixer");

  // Mixes the forms a value can take: a boolean, a variant name and an empty variant, along with a
  // key the table does not know and one that differs only in case. The last two must neither add
  // an entry nor switch one on, so the count stays at 24.
  const FlagValues values = {{"zzz_unknown", true},     {"cleaner", std::string("beta")},
                             {"booster", std::string()}, {"optimizer", false},
                             {"your_pc", true},          {"Cleaner_history", true}};
  const FeatureFlagsSnapshot some = build_feature_flags_snapshot("u1", "user:u1", values, false,
                                                                 std::nullopt, at(kMarchFirst));
  ASSERT_EQ(some.flags.size(), 24u);
  EXPECT_TRUE(enabled(some, "cleaner"));
  EXPECT_TRUE(enabled(some, "booster"));  // the empty variant counts as on
  EXPECT_FALSE(enabled(some, "optimizer"));
  EXPECT_TRUE(enabled(some, "your_pc"));
  EXPECT_FALSE(enabled(some, "cleaner_history"));  // keys match byte for byte
  for (const FeatureFlagState& flag : some.flags) EXPECT_NE(flag.name, "zzz_unknown");
}

TEST(FlagRecords, TheRefreshTimeHasTheFewestFractionDigitsAndAnOffset) {
  // The fraction grows in groups of three digits: none for a whole second, .500 for 500 ms,
  // .123456 for 123456 us. 123456700 ns does not fit in six digits, so it takes nine, with the
  // zeros at the end kept.
  const struct {
    std::chrono::nanoseconds after;
    const char* text;
  } cases[] = {
      {0ns, "2025-03-01T10:00:00+00:00"},
      {500ms, "2025-03-01T10:00:00.500+00:00"},
      {123456us, "2025-03-01T10:00:00.123456+00:00"},
      {123456700ns, "2025-03-01T10:00:00.123456700+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_refreshed_at(at(kMarchFirst + c.after)), c.text);
  }
}

TEST(FlagRecords, ThePersonPropertiesHaveSevenMembersOrNine) {
  // The user's JSON has neither email_verified nor tier, so both are left out. beta_participant is
  // not in that JSON either, yet it is written as false.
  const json::Value seven = build_flags_person_properties(flags_user(), "0.2.4");
  EXPECT_EQ(seven, json::Value::parse(
                       R"({"email":"ada@example.com","username":"ada","app_version":"0.2.4",)"
                       R"("beta_access":true,"beta_participant":false,)"
                       R"("roles":["member","tester"],"permissions":["scan"]})"));
  // Presence decides, not the value: email_verified is false here and is still added, which makes
  // nine members.
  const json::Value nine = build_flags_person_properties(
      flags_user(R"(,"email_verified":false,"tier":"pro")"), "0.2.4");
  EXPECT_EQ(nine.size(), 9u);
  EXPECT_EQ(nine["email_verified"], false);
  EXPECT_EQ(nine["tier"], "pro");
}

TEST(FlagRecords, TheMissingKeysKeepTheOrderGivenAndTheFirstEntryDecides) {
  FeatureFlagsSnapshot snapshot = build_feature_flags_snapshot(
      "u1", "user:u1", {{"booster", true}, {"cleaner", true}}, false, std::nullopt,
      at(kMarchFirst));
  // A later entry of the same name does not count.
  snapshot.flags.push_back({"booster_startup_apps", true});
  // A key asked twice is reported twice, and nothing is sorted or merged. An unknown key, or one
  // in a different case, counts as missing, so a misspelt requirement refuses and does not pass
  // unnoticed.
  const struct {
    std::vector<std::string> keys;
    std::vector<std::string> missing;
  } cases[] = {
      {{"booster", "booster_startup_apps"}, {"booster_startup_apps"}},
      {{"booster_services", "booster", "booster_services"},
       {"booster_services", "booster_services"}},
      {{"Cleaner"}, {"Cleaner"}},
      {{"unknown_key"}, {"unknown_key"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect_missing_feature_flags(c.keys, snapshot), c.missing);
  }
  // An empty snapshot has no entries at all, so every key asked for is missing: without flags the
  // answer is a refusal.
  EXPECT_EQ(collect_missing_feature_flags({"booster", "booster_startup_apps"}, {}),
            (std::vector<std::string>{"booster", "booster_startup_apps"}));
  // Stale or not, the flags alone decide.
  snapshot.stale = true;
  snapshot.error = "Operation failed: down";
  EXPECT_TRUE(collect_missing_feature_flags({"booster", "cleaner"}, snapshot).empty());
}

TEST(FlagAnswers, BothShapesGiveAValuePerKey) {
  // In the first shape an enabled flag yields its variant if it has one and true otherwise, while
  // a disabled flag yields false even with a variant, as optimizer shows. The name is the member's
  // key, so "other-name" inside booster is ignored. A reported computing error does not refuse the
  // answer. In the second shape the values are taken as they stand.
  const struct {
    const char* body;
    FlagValues values;
  } cases[] = {
      {R"({"flags":{"cleaner":{"key":"cleaner","enabled":true,"variant":"beta","reason":null,)"
       R"("metadata":{"id":1,"version":2,"payload":null,"description":null}},)"
       R"("booster":{"key":"other-name","enabled":true,"variant":null},)"
       R"("optimizer":{"key":"optimizer","enabled":false,"variant":"beta"},)"
       R"("your_pc":{"key":"your_pc","enabled":true}},"errorsWhileComputingFlags":true})",
       {{"cleaner", std::string("beta")},
        {"booster", true},
        {"optimizer", false},
        {"your_pc", true}}},
      {R"({"flags":{}})", {}},
      {R"({"featureFlags":{"cleaner":"","booster":false,"optimizer":true},)"
       R"("featureFlagPayloads":{},"errors":null})",
       {{"cleaner", std::string()}, {"booster", false}, {"optimizer", true}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_flags_answer(c.body);
    ASSERT_TRUE(parsed) << c.body << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.values) << c.body;
  }
}

TEST(FlagAnswers, HostileAnswersAreRefused) {
  // The value alone is as long as the limit, so the JSON around it takes the answer over. The text
  // is otherwise well formed, which leaves the length as the only reason to refuse it.
  const std::string long_answer =
      R"({"featureFlags":{"cleaner":")" + std::string(kMaxFlagsAnswerBytes, 'x') + R"("}})";
  // Duplicate keys are refused at any depth, even inside a metadata payload whose content is not
  // used. Otherwise the outcome would depend on which copy a parser keeps: one cleaner entry says
  // off, the other says on.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"flags":{"cleaner":{"key":"cleaner","enabled":true,"variant":7}}})",
       "`variant`, expected a string or null"},
      {R"({"featureFlags":{"cleaner":1}})", "expected a boolean or a string"},
      {R"({"flags":{"cleaner":{"key":"cleaner","variant":null}}})", "missing field `enabled`"},
      {R"({"flags":{"cleaner":{"key":"cleaner","enabled":"yes"}}})", "expected a boolean"},
      {R"({"flags":{},"flags":{}})", "duplicate key `flags`"},
      {R"({"flags":{"cleaner":{"key":"cleaner","enabled":false},)"
       R"("cleaner":{"key":"cleaner","enabled":true}}})",
       "duplicate key `cleaner`"},
      {R"({"flags":{"cleaner":{"key":"cleaner","enabled":true,)"
       R"("metadata":{"payload":{"a":1,"a":2}}}}})",
       "duplicate key `a`"},
      {R"({"flags":[]})", "`flags`, expected an object"},
      {R"({"something":"else"})", "missing field `flags`"},
      {R"([1,2])", "expected an object"},
      {"not json", ""},
      {long_answer, "longer than"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_flags_answer(c.body);
    // Only the first 80 characters are printed, so a failure on the oversized answer does not
    // flood the output.
    ASSERT_FALSE(parsed) << c.body.substr(0, 80);
    EXPECT_NE(parsed.error().find(c.error), std::string::npos)
        << c.body.substr(0, 80) << ": " << parsed.error();
  }
}

// Gives each test a simulated machine whose data protection seals and opens the payloads. The
// reference from protection() points into that machine and is valid only as long as the fixture.
class ProtectedFlagsTest : public ::testing::Test {
 protected:
  windows::DataProtection& protection() { return machine_.machine().data_protection(); }
  windows::sim::SimMachine machine_;
};

TEST_F(ProtectedFlagsTest, SnapshotsComeBackAsTheyWereSealed) {
  FeatureFlagsSnapshot full = build_feature_flags_snapshot(
      "u1", "user:u1", {{"cleaner", true}}, false, std::nullopt, at(kMarchFirst));
  // The empty snapshot is included because its null members must survive sealing and reading just
  // like filled ones.
  for (const FeatureFlagsSnapshot& snapshot : {FeatureFlagsSnapshot{}, full}) {
    auto payload = encode_protected_flags_snapshot(protection(), snapshot);
    ASSERT_OK(payload);
    EXPECT_EQ(payload->at("version"), 1);
    const std::string ciphertext = payload->at("ciphertext").get<std::string>();
    EXPECT_FALSE(ciphertext.empty());
    EXPECT_EQ(ciphertext.find("cleaner"), std::string::npos);
    auto decoded = decode_protected_flags_snapshot(protection(), *payload);
    ASSERT_OK(decoded);
    EXPECT_EQ(*decoded, snapshot);
  }
}

TEST_F(ProtectedFlagsTest, EveryStoredValueThatIsNoSnapshotSaysWhy) {
  const FeatureFlagsSnapshot snapshot = build_feature_flags_snapshot(
      "u1", "user:u1", {{"cleaner", true}}, false, std::nullopt, at(kMarchFirst));
  // The valid payload from which most of the bad ones are made. Changing one thing at a time ties
  // each error text to a single step of the decoding.
  const json::Value payload = encode_protected_flags_snapshot(protection(), snapshot).value();
  const std::string ciphertext = payload.at("ciphertext").get<std::string>();

  json::Value version_two = payload;
  version_two["version"] = 2;
  json::Value version_300 = payload;
  // 300 does not fit in eight bits, so the value is not recognised as a sealed payload at all. It
  // is then read as a plain snapshot, and the error is about the missing flags. Version 2 does fit
  // and gets the error about an unsupported version.
  version_300["version"] = 300;
  json::Value not_base64 = payload;
  not_base64["ciphertext"] = "*not base64*";
  std::string sealed = base::base64_decode_to_string(ciphertext).value();
  // Flips one bit in the middle of the sealed bytes and then encodes them again. The Base64 stays
  // valid, so it is the unprotect step that has to notice the change.
  sealed[sealed.size() / 2] = static_cast<char>(sealed[sealed.size() / 2] ^ 1);
  json::Value altered = payload;
  altered["ciphertext"] = base::base64_encode(sealed);
  // Sealed by another Windows user.
  windows::sim::SimMachine other;
  // Only the user's identity is changed. Data sealed under one SID must not open under another,
  // even though the snapshot inside is the same.
  other.identity().set({.sid = "S-1-5-21-1-2-3-1002"});
  const json::Value foreign =
      encode_protected_flags_snapshot(other.machine().data_protection(), snapshot).value();
  // Sealed correctly by the right user, but the JSON inside has no flags. It passes version,
  // Base64 and unprotect, and fails only when the snapshot is read.
  const json::Value not_a_snapshot =
      account::seal_record_text(protection(), R"({"userId":"u1"})", kFeatureFlagsTexts).value();

  const struct {
    const char* name;
    json::Value stored;
    std::string error;  // the start of the text
  } cases[] = {
      {"VersionTwo", version_two, "Unsupported feature flags payload version: 2"},
      {"VersionBeyondEightBits", version_300, "missing field `flags`"},
      {"NotBase64", not_base64, "Failed to decode feature flags payload: "},
      {"AlteredByte", altered, "Failed to unprotect feature flags payload: "},
      {"AnotherUsersBlob", foreign, "Failed to unprotect feature flags payload: "},
      {"SealedNonSnapshot", not_a_snapshot, "Failed to deserialize feature flags snapshot: "},
      {"Text", json::Value("feature flags"), "invalid type"},
      {"Number", json::Value(5), "invalid type"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_protected_flags_snapshot(protection(), c.stored);
    ASSERT_FALSE(decoded) << c.name;
    // Only the start of the text is compared, since what follows comes from the step that failed.
    // The version error is checked in full afterwards.
    EXPECT_TRUE(decoded.error().starts_with(c.error)) << c.name << ": " << decoded.error();
  }
  EXPECT_EQ(decode_protected_flags_snapshot(protection(), version_two).error(),
            "Unsupported feature flags payload version: 2");

  // A plain snapshot object is read as it is.
  auto plain = decode_protected_flags_snapshot(protection(), json::to_value(snapshot).value());
  ASSERT_OK(plain);
  EXPECT_EQ(*plain, snapshot);
}

}  // namespace
}  // namespace pelmor::feature_flags
