// The account records' JSON forms: what the readers accept and refuse, and the writers' exact
// text.
#include <gtest/gtest.h>

#include <string>

#include "core/account/records.hpp"
#include "support/expect_ok.hpp"

namespace pelmor::account {
namespace {

constexpr std::string_view kMinimalUser =
    R"({"id":"u1","username":"ada","email":"ada@example.com","created_at":"2024-01-01T00:00:00Z",)"
    R"("updated_at":"2024-01-02T00:00:00Z","status":"active"})";

constexpr std::string_view kMinimalUserWritten =
    R"({"id":"u1","username":"ada","email":"ada@example.com","avatar_url":null,)"
    R"("avatar_presigned_url":null,"created_at":"2024-01-01T00:00:00Z",)"
    R"("updated_at":"2024-01-02T00:00:00Z","deleted_at":null,"last_active_at":null,)"
    R"("email_verified":null,"metadata":null,"permissions":[],"preferences":null,"roles":[],)"
    R"("status":"active","beta_access":false,"beta_participant":false,"invitations_remaining":0,)"
    R"("tier":null,"tier_expires_at":null,"tier_changed_at":null,"entitlements":[],"badges":[]})";

// A minimal user with one member replaced or added: the text before the closing brace gets
// `extra` appended.
std::string user_with(std::string_view extra) {
  std::string text(kMinimalUser);
  text.pop_back();
  text += ",";
  text += extra;
  text += "}";
  return text;
}

TEST(UserRecord, MinimalObjectReadsAndWritesAllFields) {
  auto user = json::from_text<User>(kMinimalUser);
  ASSERT_OK(user);
  EXPECT_EQ(json::to_text(*user).value(), kMinimalUserWritten);
}

struct ReadCase {
  std::string name;
  std::string text;
  std::string error;  // empty: reads
};

class UserReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UserReads, AcceptsOrRefusesWithItsText) {
  const ReadCase& c = GetParam();
  auto user = json::from_text<User>(c.text);
  if (c.error.empty()) {
    EXPECT_OK(user);
  } else {
    ASSERT_FALSE(user.has_value());
    EXPECT_TRUE(user.error().message.starts_with(c.error)) << user.error().message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserReads,
    ::testing::Values(
        ReadCase{"MissingStatus",
                 R"({"id":"u","username":"a","email":"e","created_at":"c","updated_at":"u"})",
                 "missing field `status`"},
        ReadCase{"FirstMissingInDeclarationOrder", R"({"status":"x","email":"e"})",
                 "missing field `id`"},
        ReadCase{"RepeatedId", user_with(R"("id":"u2")"), "duplicate field `id`"},
        ReadCase{"WrongCaseIsUnknown",
                 R"({"id":"u","username":"a","Email":"e","created_at":"c","updated_at":"u","status":"s"})",
                 "missing field `email`"},
        ReadCase{"UnknownKeySkipped", user_with(R"("nickname":{"deep":[1,2]})"), ""},
        ReadCase{"NullAvatarIsNoValue", user_with(R"("avatar_url":null)"), ""},
        ReadCase{"NullEmailVerifiedIsNoValue", user_with(R"("email_verified":null)"), ""},
        ReadCase{"NullMetadataIsNull", user_with(R"("metadata":null)"), ""},
        ReadCase{"NullPermissionsRefused", user_with(R"("permissions":null)"), "invalid type"},
        ReadCase{"NullBetaAccessRefused", user_with(R"("beta_access":null)"), "invalid type"},
        ReadCase{"MistypedStatus",
                 R"({"id":"u","username":"a","email":"e","created_at":"c","updated_at":"u","status":5})",
                 "invalid type: integer `5`"},
        ReadCase{"CountAbove32Bits", user_with(R"("invitations_remaining":2147483648)"),
                 "invalid value"},
        ReadCase{"NegativeCountReads", user_with(R"("invitations_remaining":-5)"), ""},
        ReadCase{"WholeFloatRefused", user_with(R"("invitations_remaining":3.0)"), "invalid type"},
        ReadCase{"ArrayOfThreeStopsAtCreatedAt", R"(["u","a","e"])",
                 "invalid length 5, expected struct User with 23 elements"},
        ReadCase{"StringIsNoUser", R"("ada")", "invalid type: string \"ada\", expected struct User"}),
    [](const auto& info) { return info.param.name; });

TEST(UserRecord, ValuesReadAsGivenAndMetadataKeysWrittenInOrder) {
  auto user = json::from_text<User>(
      user_with(R"("metadata":{"b":1,"a":2},"invitations_remaining":-5,"roles":["admin"])"));
  ASSERT_OK(user);
  EXPECT_EQ(user->invitations_remaining, -5);
  EXPECT_EQ(user->roles, std::vector<std::string>{"admin"});
  const std::string written = json::to_text(*user).value();
  EXPECT_NE(written.find(R"("metadata":{"a":2,"b":1})"), std::string::npos) << written;
  EXPECT_EQ(written.find("nickname"), std::string::npos);
}

TEST(UserRecord, FromValueReadsTheSame) {
  auto value = json::parse_value(kMinimalUser);
  ASSERT_OK(value);
  auto from_value = json::from_value<User>(*value);
  auto from_text = json::from_text<User>(kMinimalUser);
  ASSERT_OK(from_value);
  ASSERT_OK(from_text);
  EXPECT_EQ(*from_value, *from_text);
}

TEST(BetaStatusRecord, OnlyBetaAccessReadsWithDefaults) {
  auto status = json::from_text<BetaStatusResponse>(R"({"beta_access":true})");
  ASSERT_OK(status);
  EXPECT_EQ(json::to_text(*status).value(),
            R"({"beta_access":true,"invitations_remaining":0,"invite_link":"",)"
            R"("qualified_referral_count":0,"milestones":[]})");
  EXPECT_TRUE(json::from_text<BetaStatusResponse>(R"({"invite_link":"x"})")
                  .error()
                  .message.starts_with("missing field `beta_access`"));
  EXPECT_FALSE(json::from_text<BetaStatusResponse>(R"({"beta_access":true,"invite_link":null})"));
  EXPECT_FALSE(json::from_text<BetaStatusResponse>(R"({"beta_access":true,"milestones":[1.5]})"));
}

TEST(SessionStatsRecord, EveryCountIsRequired) {
  const std::string full =
      R"({"total_sessions":5,"active_sessions":2,"expired_sessions":1,"revoked_sessions":1,)"
      R"("desktop_sessions":1,"web_sessions":1,"employee_sessions":0})";
  auto stats = json::from_text<AuthSessionStats>(full);
  ASSERT_OK(stats);
  EXPECT_EQ(json::to_text(*stats).value(), full);
  auto missing = json::from_text<AuthSessionStats>(
      R"({"total_sessions":5,"active_sessions":2,"expired_sessions":1,"revoked_sessions":1,)"
      R"("desktop_sessions":1,"web_sessions":1})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("missing field `employee_sessions`"));
  EXPECT_EQ(json::from_text<AuthSessionStats>("[1,2,3]").error().message.substr(0, 55),
            "invalid length 3, expected struct AuthSessionStats with");
}

TEST(UserSessionRecord, ListsReadWholeOrNotAtAll) {
  auto sessions = json::from_text<std::vector<AuthUserSession>>(
      R"([{"id":"s1","session_type":"desktop","expires_at":"t"},)"
      R"({"id":"s2","session_type":"web","device_id":null,"expires_at":"t"}])");
  ASSERT_OK(sessions);
  EXPECT_FALSE(sessions->at(0).device_id.has_value());
  EXPECT_FALSE(sessions->at(1).device_id.has_value());
  EXPECT_FALSE(json::from_text<std::vector<AuthUserSession>>(
      R"([{"id":"s1","session_type":"desktop","expires_at":"t"},{"id":"s2"}])"));
  EXPECT_FALSE(json::from_text<std::vector<AuthUserSession>>(
      R"({"id":"s1","session_type":"desktop","expires_at":"t"})"));
  // In the array form an optional field without a default is still needed.
  EXPECT_FALSE(json::from_text<AuthUserSession>(R"(["s1","desktop"])"));
}

TEST(SignInRecords, LoginResponseReadsIgnoringOtherKeys) {
  const std::string text = R"({"mfa_required":false,"user":)" + std::string(kMinimalUser) +
                           R"(,"token":"t","refresh_token":"r","expires_at":"e","session_type":"desktop"})";
  auto login = json::from_text<LoginResponse>(text);
  ASSERT_OK(login);
  EXPECT_EQ(login->session_type, "desktop");
}

TEST(SignInRecords, LoginResponseRefusals) {
  const std::string user(kMinimalUser);
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"user":)" + user + R"(,"token":"t","refresh_token":"r","expires_at":"e"})",
       "missing field `session_type`"},
      {R"({"user":)" + user +
           R"(,"token":"t","token":"u","refresh_token":"r","expires_at":"e","session_type":"d"})",
       "duplicate field `token`"},
      {R"({"user":)" + user +
           R"(,"Token":"t","refresh_token":"r","expires_at":"e","session_type":"d"})",
       "missing field `token`"},
      {R"({"user":)" + user +
           R"(,"token":"t","refresh_token":"r","expires_at":1,"session_type":"d"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["u","t"])", "invalid type"},
  };
  for (const auto& c : cases) {
    auto login = json::from_text<LoginResponse>(c.text);
    ASSERT_FALSE(login) << c.text;
    EXPECT_TRUE(login.error().message.starts_with(c.error)) << login.error().message;
  }
}

TEST(SignInRecords, ExchangeReplyWithRegistrationOnly) {
  auto exchange = json::from_text<DesktopOAuthExchangeResponse>(
      R"({"is_new_user":true,"registration_data":{"provider":"google","provider_id":"p",)"
      R"("email":"e","suggested_username":"s","state":"st"}})");
  ASSERT_OK(exchange);
  EXPECT_FALSE(exchange->login_response.has_value());
  EXPECT_EQ(json::to_text(*exchange).value(),
            R"({"is_new_user":true,"login_response":null,"registration_data":{"provider":"google",)"
            R"("provider_id":"p","email":"e","suggested_username":"s","state":"st"}})");
  EXPECT_FALSE(json::from_text<DesktopOAuthExchangeResponse>(R"({"login_response":null})"));
  auto null_email = json::from_text<DesktopOAuthRegistrationData>(
      R"({"provider":"g","provider_id":"p","email":null,"suggested_username":"s","state":"st"})");
  EXPECT_FALSE(null_email);
  EXPECT_TRUE(json::from_text<DesktopOAuthRegistrationData>("[\"g\"]").error().message.starts_with(
      "invalid length 1, expected struct DesktopOAuthRegistrationData with 5 elements"));
}

TEST(SignInRecords, WritersGiveTheWireText) {
  auto user = json::from_text<User>(kMinimalUser).value();
  LoginResponse login{user, "t", "r", "e", "desktop"};
  const std::string user_text(kMinimalUserWritten);
  EXPECT_EQ(json::to_text(AuthLoginResult{AuthLoginResult::Success{login}}).value(),
            R"({"kind":"success","login":{"user":)" + user_text +
                R"(,"token":"t","refresh_token":"r","expires_at":"e","session_type":"desktop"}})");
  EXPECT_EQ(json::to_text(AuthLoginResult{AuthLoginResult::MfaRequired{{true, "tmp", "x"}}}).value(),
            R"({"kind":"mfa_required","challenge":{"mfa_required":true,)"
            R"("mfa_temporary_token":"tmp","expires_at":"x"}})");
  EXPECT_EQ(json::to_text(LoginRequest{"a@b", "p\"w"}).value(),
            R"({"email":"a@b","password":"p\"w"})");
  EXPECT_EQ(json::to_text(MfaCompleteRequest{"123456", "tmp"}).value(),
            R"({"code":"123456","temporary_token":"tmp"})");
  EXPECT_EQ(json::to_text(DesktopOAuthExchangeRequest{"c"}).value(), R"({"code":"c"})");
  EXPECT_EQ(json::to_text(CompleteOAuthRegistrationRequest{"ada", true, "s"}).value(),
            R"({"username":"ada","accept_terms":true,"state":"s"})");
  EXPECT_EQ(json::to_text(RefreshTokenRequest{"r"}).value(), R"({"refresh_token":"r"})");
  EXPECT_EQ(json::to_text(OAuthCallbackEvent{"http://127.0.0.1:1/cb?code=c"}).value(),
            R"({"url":"http://127.0.0.1:1/cb?code=c"})");
  EXPECT_EQ(json::to_text(AuthLogoutRequiredEvent{}).value(), "null");
}

TEST(StoredAuthStateRecord, SignedOutTextAndForms) {
  EXPECT_EQ(json::to_text(StoredAuthState{}).value(),
            R"({"is_authenticated":false,"user":null,"session_token":null,"refresh_token":null,)"
            R"("last_validated":null,"expires_at":null,"permissions_last_validated":null})");
  auto positional =
      json::from_text<StoredAuthState>(R"([true,null,"s","r",1700000000,"2030-01-01T00:00:00Z",null])");
  ASSERT_OK(positional);
  EXPECT_EQ(positional->last_validated, 1700000000);
  auto shorter = json::from_text<StoredAuthState>(R"([true,null,"s"])");
  ASSERT_FALSE(shorter);
  EXPECT_TRUE(shorter.error().message.starts_with(
      "invalid length 3, expected struct StoredAuthState with 7 elements"))
      << shorter.error().message;
  EXPECT_FALSE(json::from_text<StoredAuthState>(R"([true,null,null,null,null,null,null,null])"));
  auto missing = json::from_text<StoredAuthState>(R"({"session_token":"s"})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("missing field `is_authenticated`"));
}

}  // namespace
}  // namespace pelmor::account
