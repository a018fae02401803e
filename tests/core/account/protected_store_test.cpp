// The stored session: protected for the user, read back, and every way a stored value can fail
// to be one.
#include "core/account/protected_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/base/base64.hpp"
#include "core/log/testing/capture_output.hpp"
#include "core/windows/sim/sim_machine.hpp"
#include "support/expect_ok.hpp"
#include "support/temp_folder.hpp"

namespace pelmor::account {
namespace {

using windows::sim::SimMachine;

StoredAuthState signed_in() {
  StoredAuthState state;
  state.is_authenticated = true;
  state.user = json::from_text<User>(
                   R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"c",)"
                   R"("updated_at":"u","status":"active"})")
                   .value();
  state.session_token = "secret-session-token";
  state.refresh_token = "secret-refresh-token";
  state.last_validated = 1700000000;
  state.expires_at = "2030-01-01T00:00:00Z";
  return state;
}

std::string read_store_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class ProtectedStoreTest : public ::testing::Test {
 protected:
  core::KvStore store() { return files_.open(std::string(kAuthSessionStorePath)).value(); }
  windows::DataProtection& protection() { return machine_.machine().data_protection(); }

  // What decoding the value `stored` gives, and the error text it logged.
  std::pair<std::optional<ProtectedRead<StoredAuthState>>, std::string> decode(json::Value stored) {
    core::KvStore kv = store();
    kv.set(kAuthStateKey, stored);
    log::testing::CaptureOutput capture;
    auto read = decode_protected_auth_state(kv, protection());
    std::string error;
    const auto logged = capture.find(log::Level::error, "Failed to decode stored auth state");
    if (!logged.empty()) {
      EXPECT_EQ(logged.at(0).target, kStorageTarget);
      error = logged.at(0).field_text("error").value_or("");
    }
    // A value that does not decode stays where it is.
    EXPECT_EQ(kv.get(kAuthStateKey), stored);
    return {std::move(read), error};
  }

  json::Value sealed_payload(const StoredAuthState& state) {
    core::KvStore kv = store();
    EXPECT_OK(encode_protected_auth_state(kv, protection(), state));
    return kv.get(kAuthStateKey).value();
  }

  testing::TempFolder data_;
  core::KvStoreFiles files_{{data_.path()}};
  SimMachine machine_;
};

TEST_F(ProtectedStoreTest, RoundTripKeepsEveryValueAndAbsence) {
  core::KvStore kv = store();
  ASSERT_OK(encode_protected_auth_state(kv, protection(), signed_in()));
  auto read = decode_protected_auth_state(kv, protection());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->record, signed_in());
  EXPECT_FALSE(read->was_plain);
  EXPECT_FALSE(read->record.permissions_last_validated.has_value());
}

TEST_F(ProtectedStoreTest, ThePayloadLiesSortedAndNoTokenReachesTheFile) {
  core::KvStore kv = store();
  ASSERT_OK(encode_protected_auth_state(kv, protection(), signed_in()));
  ASSERT_OK(kv.save());
  const json::Value stored = kv.get(kAuthStateKey).value();
  ASSERT_TRUE(stored.is_object());
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("version"), 1);
  EXPECT_OK(base::base64_decode(stored.at("ciphertext").get<std::string>()));
  EXPECT_TRUE(stored.dump().starts_with(R"({"ciphertext":)"));
  const std::string file = read_store_file(kv.path());
  EXPECT_EQ(file.find("secret-session-token"), std::string::npos);
  EXPECT_EQ(file.find("secret-refresh-token"), std::string::npos);
  EXPECT_EQ(file.find("ada@example.com"), std::string::npos);
}

TEST_F(ProtectedStoreTest, SignedOutStateIsProtectedToo) {
  const json::Value stored = sealed_payload(StoredAuthState{});
  auto opened = open_stored_value(protection(), stored, kAuthStateTexts);
  ASSERT_OK(opened);
  EXPECT_EQ(std::get<OpenedPayload>(*opened).json_text,
            R"({"is_authenticated":false,"user":null,"session_token":null,"refresh_token":null,)"
            R"("last_validated":null,"expires_at":null,"permissions_last_validated":null})");
}

TEST_F(ProtectedStoreTest, NothingStoredIsNoSessionAndNoLog) {
  core::KvStore kv = store();
  log::testing::CaptureOutput capture;
  EXPECT_FALSE(decode_protected_auth_state(kv, protection()).has_value());
  EXPECT_TRUE(capture.events(log::Level::error).empty());
}

TEST_F(ProtectedStoreTest, StoredValuesThatAreNoSession) {
  json::Value payload = sealed_payload(signed_in());
  const std::string ciphertext = payload.at("ciphertext").get<std::string>();

  json::Value version_two = payload;
  version_two["version"] = 2;
  json::Value version_300 = payload;
  version_300["version"] = 300;
  // A blob of 64 bytes ends in "==" padding.
  auto padded = seal_record_text(protection(), "{ }", kAuthStateTexts);
  ASSERT_OK(padded);
  const std::string padded_text = padded->at("ciphertext").get<std::string>();
  ASSERT_TRUE(padded_text.ends_with("==")) << padded_text;
  json::Value unpadded = *padded;
  unpadded["ciphertext"] = padded_text.substr(0, padded_text.size() - 2);
  json::Value spaced = payload;
  spaced["ciphertext"] = " " + ciphertext;

  // The same blob with its last byte changed.
  std::string sealed = base::base64_decode_to_string(ciphertext).value();
  sealed.back() = static_cast<char>(sealed.back() ^ 1);
  json::Value altered = payload;
  altered["ciphertext"] = base::base64_encode(sealed);

  // Sealed on another user's machine.
  SimMachine other;
  other.identity().set({.sid = "S-1-5-21-1-2-3-1002"});
  core::KvStore other_store = files_.open("state/security/other.dat").value();
  ASSERT_OK(encode_protected_auth_state(other_store, other.machine().data_protection(),
                                        signed_in()));
  const json::Value foreign = other_store.get(kAuthStateKey).value();

  // A payload whose sealed text is no session.
  auto not_a_session = seal_record_text(protection(), R"({"user":null})", kAuthStateTexts);
  ASSERT_OK(not_a_session);

  const struct {
    std::string name;
    json::Value stored;
    std::string error;
  } cases[] = {
      {"VersionTwo", version_two, "Unsupported auth payload version: 2"},
      {"VersionBeyondEightBits", version_300, "missing field `is_authenticated`"},
      {"UnpaddedBase64", unpadded, "Failed to decode auth payload: "},
      {"SpaceInBase64", spaced, "Failed to decode auth payload: "},
      {"AlteredBlob", altered, "Failed to unprotect auth payload: The data is invalid."},
      {"AnotherUsersBlob", foreign,
       "Failed to unprotect auth payload: Key not valid for use in specified state."},
      {"SealedNonSession", *not_a_session,
       "Failed to deserialize auth state: missing field `is_authenticated`"},
      {"String", "a string", "invalid type: string \"a string\", expected struct StoredAuthState"},
      {"Number", 42, "invalid type: integer `42`, expected struct StoredAuthState"},
  };
  for (const auto& c : cases) {
    auto [read, error] = decode(c.stored);
    EXPECT_FALSE(read.has_value()) << c.name;
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
  }
}

TEST_F(ProtectedStoreTest, PlainSessionIsReadOnceAndSaidToBePlain) {
  auto [read, error] = decode(json::parse_value(
      R"({"is_authenticated":true,"session_token":"s","remember_me":true})").value());
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_TRUE(read->was_plain);
  StoredAuthState expected;
  expected.is_authenticated = true;
  expected.session_token = "s";
  EXPECT_EQ(read->record, expected);
}

TEST_F(ProtectedStoreTest, ExtraMembersOfThePayloadAreIgnored) {
  json::Value payload = sealed_payload(signed_in());
  payload["written_by"] = "a later version";
  auto [read, error] = decode(payload);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(read->record, signed_in());
  EXPECT_FALSE(read->was_plain);
}

TEST_F(ProtectedStoreTest, AFailedProtectKeepsTheEarlierValue) {
  core::KvStore kv = store();
  ASSERT_OK(encode_protected_auth_state(kv, protection(), signed_in()));
  const json::Value before = kv.get(kAuthStateKey).value();
  machine_.fail_next("data_protection.protect", 5);
  auto failed = encode_protected_auth_state(kv, protection(), StoredAuthState{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to protect auth state: Access is denied. (0x80070005)");
  EXPECT_EQ(kv.get(kAuthStateKey), before);
}

TEST_F(ProtectedStoreTest, MachinesOfOneImageShareBlobs) {
  const std::string image = machine_.dump_image();
  auto twin = SimMachine::from_image(image);
  ASSERT_OK(twin);
  const json::Value stored = sealed_payload(signed_in());
  auto read = decode_protected_value<StoredAuthState>(twin->machine().data_protection(), stored,
                                                      kAuthStateTexts);
  ASSERT_OK(read);
  EXPECT_EQ(read->record, signed_in());
}

}  // namespace
}  // namespace pelmor::account
