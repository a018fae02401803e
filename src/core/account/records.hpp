#pragma once

// The records of the account web service: what its replies carry, what the program sends it,
// what the stored session holds and what the front end receives. Every record has one JSON form
// with snake_case keys, the same toward the service, on disk and toward the front end; readers
// skip unknown keys and refuse repeated, mistyped and missing required ones.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace pelmor::account {

// The signed-in user's account record.
struct User {
  std::string id;
  std::string username;
  std::string email;
  std::optional<std::string> avatar_url;
  std::optional<std::string> avatar_presigned_url;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> deleted_at;
  std::optional<std::string> last_active_at;
  std::optional<bool> email_verified;
  json::Value metadata;
  std::vector<std::string> permissions;
  json::Value preferences;
  std::vector<std::string> roles;
  std::string status;
  bool beta_access = false;
  bool beta_participant = false;
  std::int32_t invitations_remaining = 0;
  std::optional<std::string> tier;
  std::optional<std::string> tier_expires_at;
  std::optional<std::string> tier_changed_at;
  std::vector<std::string> entitlements;
  std::vector<std::string> badges;

  friend bool operator==(const User&, const User&) = default;

  static auto json_record() {
    using R = User;
    return json::record(
               "User", json::required("id", &R::id).doc(" Unique identifier for the user."),
               json::required("username", &R::username).doc(" User's chosen username."),
               json::required("email", &R::email).doc(" User's email address."),
               json::defaulted("avatar_url", &R::avatar_url)
                   .doc(" URL to user's avatar image, if any."),
               json::defaulted("avatar_presigned_url", &R::avatar_presigned_url)
                   .doc(" Pre-signed URL to user's avatar image, if any."),
               json::required("created_at", &R::created_at)
                   .doc(" Timestamp when the user account was created."),
               json::required("updated_at", &R::updated_at)
                   .doc(" Timestamp when the user account was last updated."),
               json::defaulted("deleted_at", &R::deleted_at)
                   .doc(" Timestamp when the user account was deleted, if any."),
               json::nullable("last_active_at", &R::last_active_at)
                   .doc(" Timestamp of last user activity."),
               json::nullable("email_verified", &R::email_verified)
                   .doc(" Whether the user's email is verified."),
               json::defaulted("metadata", &R::metadata)
                   .doc(" Additional metadata for the user."),
               json::defaulted("permissions", &R::permissions)
                   .doc(" List of permission names granted to the user."),
               json::defaulted("preferences", &R::preferences)
                   .doc(" User preferences as a JSON object."),
               json::defaulted("roles", &R::roles).doc(" List of role names assigned to the user."),
               json::required("status", &R::status).doc(" User's account status."),
               json::defaulted("beta_access", &R::beta_access)
                   .doc(" Whether the user has beta access."),
               json::defaulted("beta_participant", &R::beta_participant)
                   .doc(" Whether the user participated in the beta program (permanent badge)."),
               json::defaulted("invitations_remaining", &R::invitations_remaining)
                   .doc(" Number of beta invitations remaining."),
               json::defaulted("tier", &R::tier).doc(" Subscription tier of the account, if any."),
               json::defaulted("tier_expires_at", &R::tier_expires_at)
                   .doc(" Timestamp when the current tier ends, if it does."),
               json::defaulted("tier_changed_at", &R::tier_changed_at)
                   .doc(" Timestamp when the tier last changed, if it did."),
               json::defaulted("entitlements", &R::entitlements)
                   .doc(" Names of the entitlements the account holds."),
               json::defaulted("badges", &R::badges).doc(" Names of the badges the user earned."))
        .doc(" Represents a user in the system.");
  }
};

// One entry of the user's list of sessions ("/auth/sessions"); read only.
struct AuthUserSession {
  std::string id;
  std::string session_type;
  std::optional<std::string> device_id;
  std::string expires_at;

  friend bool operator==(const AuthUserSession&, const AuthUserSession&) = default;

  static auto json_record() {
    using R = AuthUserSession;
    return json::record("AuthUserSession", json::required("id", &R::id),
                        json::required("session_type", &R::session_type),
                        json::nullable("device_id", &R::device_id),
                        json::required("expires_at", &R::expires_at));
  }
};

// The user's session counts ("/auth/sessions/stats").
struct AuthSessionStats {
  std::int32_t total_sessions = 0;
  std::int32_t active_sessions = 0;
  std::int32_t expired_sessions = 0;
  std::int32_t revoked_sessions = 0;
  std::int32_t desktop_sessions = 0;
  std::int32_t web_sessions = 0;
  std::int32_t employee_sessions = 0;

  friend bool operator==(const AuthSessionStats&, const AuthSessionStats&) = default;

  static auto json_record() {
    using R = AuthSessionStats;
    return json::record(
               "AuthSessionStats",
               json::required("total_sessions", &R::total_sessions)
                   .doc(" Total number of sessions."),
               json::required("active_sessions", &R::active_sessions)
                   .doc(" Active (non-revoked and non-expired) sessions."),
               json::required("expired_sessions", &R::expired_sessions).doc(" Expired sessions."),
               json::required("revoked_sessions", &R::revoked_sessions).doc(" Revoked sessions."),
               json::required("desktop_sessions", &R::desktop_sessions).doc(" Desktop sessions."),
               json::required("web_sessions", &R::web_sessions).doc(" Web sessions."),
               json::required("employee_sessions", &R::employee_sessions)
                   .doc(" Employee sessions."))
        .doc(" Aggregated session counts for the authenticated user.");
  }
};

// The answer to a token refresh ("/auth/refresh"); read only.
struct TokenResponse {
  std::string token;
  std::string refresh_token;
  std::string expires_at;

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;

  static auto json_record() {
    using R = TokenResponse;
    return json::record("TokenResponse", json::required("token", &R::token),
                        json::required("refresh_token", &R::refresh_token),
                        json::required("expires_at", &R::expires_at));
  }
};

// The body of a token refresh; written only.
struct RefreshTokenRequest {
  std::string refresh_token;

  static auto json_record() {
    using R = RefreshTokenRequest;
    return json::record("RefreshTokenRequest", json::required("refresh_token", &R::refresh_token));
  }
};

// The user's beta access and referral progress ("/auth/beta-status").
struct BetaStatusResponse {
  bool beta_access = false;
  std::int32_t invitations_remaining = 0;
  std::string invite_link;
  std::int32_t qualified_referral_count = 0;
  std::vector<std::int32_t> milestones;

  friend bool operator==(const BetaStatusResponse&, const BetaStatusResponse&) = default;

  static auto json_record() {
    using R = BetaStatusResponse;
    return json::record(
               "BetaStatusResponse",
               json::required("beta_access", &R::beta_access)
                   .doc(" Whether the user currently has beta access"),
               json::defaulted("invitations_remaining", &R::invitations_remaining)
                   .doc(" Number of invitations the user can still send"),
               json::defaulted("invite_link", &R::invite_link)
                   .doc(" The user's unique invite link for sharing (omitted when not yet "
                        "generated)"),
               json::defaulted("qualified_referral_count", &R::qualified_referral_count)
                   .doc(" Number of referrals that have been qualified (signup + email "
                        "verification)"),
               json::defaulted("milestones", &R::milestones)
                   .doc(" Milestone thresholds the user has reached (e.g., [5])"))
        .doc(" Response from the beta status endpoint.\n"
             " Holds the user's referral programme progress and invite link.");
  }
};

// A signed-in session: the reply of a sign-in, a two-factor completion and "/auth/session".
struct LoginResponse {
  User user;
  std::string token;
  std::string refresh_token;
  std::string expires_at;
  std::string session_type;

  friend bool operator==(const LoginResponse&, const LoginResponse&) = default;

  static auto json_record() {
    using R = LoginResponse;
    return json::record(
               "LoginResponse",
               json::required("user", &R::user).doc(" The authenticated user's information."),
               json::required("token", &R::token).doc(" Session token for subsequent requests."),
               json::required("refresh_token", &R::refresh_token)
                   .doc(" Refresh token for renewing the session."),
               json::required("expires_at", &R::expires_at)
                   .doc(" Timestamp when the token expires."),
               json::required("session_type", &R::session_type)
                   .doc(" Type of session (desktop or web)."))
        .doc(" Response payload for successful login.");
  }
};

// A password sign-in that still needs a two-factor code.
struct MfaChallengeResponse {
  bool mfa_required = false;
  std::string mfa_temporary_token;
  std::string expires_at;

  friend bool operator==(const MfaChallengeResponse&, const MfaChallengeResponse&) = default;

  static auto json_record() {
    using R = MfaChallengeResponse;
    return json::record(
               "MfaChallengeResponse",
               json::required("mfa_required", &R::mfa_required).doc(" Whether MFA is required."),
               json::required("mfa_temporary_token", &R::mfa_temporary_token)
                   .doc(" Temporary token used to complete MFA verification."),
               json::required("expires_at", &R::expires_at)
                   .doc(" Timestamp when the temporary token expires."))
        .doc(" Response payload when MFA verification is required during login.");
  }
};

// What the `login` command hands to the front end: {"kind":"success","login":{...}} or
// {"kind":"mfa_required","challenge":{...}}. Written only.
struct AuthLoginResult {
  struct Success {
    LoginResponse login;
    friend bool operator==(const Success&, const Success&) = default;
  };
  struct MfaRequired {
    MfaChallengeResponse challenge;
    friend bool operator==(const MfaRequired&, const MfaRequired&) = default;
  };
  std::variant<Success, MfaRequired> value;

  friend bool operator==(const AuthLoginResult&, const AuthLoginResult&) = default;

  static auto json_enum() {
    return json::tagged_enum(
               "AuthLoginResult", &AuthLoginResult::value, json::internally_tagged("kind"),
               json::struct_variant("success", json::required("login", &Success::login)),
               json::struct_variant("mfa_required",
                                    json::required("challenge", &MfaRequired::challenge)))
        .doc(" Result of a login attempt.");
  }
};

// Registration bootstrap data of a new OAuth user.
struct DesktopOAuthRegistrationData {
  std::string provider;
  std::string provider_id;
  std::string email;
  std::string suggested_username;
  std::string state;

  friend bool operator==(const DesktopOAuthRegistrationData&,
                         const DesktopOAuthRegistrationData&) = default;

  static auto json_record() {
    using R = DesktopOAuthRegistrationData;
    return json::record(
               "DesktopOAuthRegistrationData",
               json::required("provider", &R::provider)
                   .doc(" OAuth provider name (google/discord)."),
               json::required("provider_id", &R::provider_id)
                   .doc(" Provider's unique identifier for the user."),
               json::required("email", &R::email).doc(" Email from OAuth provider."),
               json::required("suggested_username", &R::suggested_username)
                   .doc(" Suggested username based on OAuth profile."),
               json::required("state", &R::state)
                   .doc(" OAuth state token needed for CompleteOAuthRegistration."))
        .doc(" Registration bootstrap data for new OAuth users.");
  }
};

// The outcome of exchanging an OAuth code ("/auth/oauth/desktop/exchange").
struct DesktopOAuthExchangeResponse {
  bool is_new_user = false;
  std::optional<LoginResponse> login_response;
  std::optional<DesktopOAuthRegistrationData> registration_data;

  friend bool operator==(const DesktopOAuthExchangeResponse&,
                         const DesktopOAuthExchangeResponse&) = default;

  static auto json_record() {
    using R = DesktopOAuthExchangeResponse;
    return json::record(
               "DesktopOAuthExchangeResponse",
               json::required("is_new_user", &R::is_new_user)
                   .doc(" Whether this is a new user requiring registration."),
               json::nullable("login_response", &R::login_response)
                   .doc(" Login response for existing users."),
               json::nullable("registration_data", &R::registration_data)
                   .doc(" Registration data for new users."))
        .doc(" Response from the desktop OAuth code exchange endpoint.\n"
             " This is the `data` field from the API's SuccessResponse envelope.");
  }
};

// Request bodies; written only.
struct LoginRequest {
  std::string email;
  std::string password;

  static auto json_record() {
    using R = LoginRequest;
    return json::record("LoginRequest", json::required("email", &R::email),
                        json::required("password", &R::password));
  }
};

struct MfaCompleteRequest {
  std::string code;
  std::string temporary_token;

  static auto json_record() {
    using R = MfaCompleteRequest;
    return json::record("MfaCompleteRequest", json::required("code", &R::code),
                        json::required("temporary_token", &R::temporary_token));
  }
};

struct DesktopOAuthExchangeRequest {
  std::string code;

  static auto json_record() {
    using R = DesktopOAuthExchangeRequest;
    return json::record("DesktopOAuthExchangeRequest", json::required("code", &R::code));
  }
};

struct CompleteOAuthRegistrationRequest {
  std::string username;
  bool accept_terms = false;
  std::string state;

  static auto json_record() {
    using R = CompleteOAuthRegistrationRequest;
    return json::record("CompleteOAuthRegistrationRequest",
                        json::required("username", &R::username),
                        json::required("accept_terms", &R::accept_terms),
                        json::required("state", &R::state));
  }
};

// "o-auth-callback-event": the redirect address the loopback listener received.
struct OAuthCallbackEvent {
  std::string url;

  friend bool operator==(const OAuthCallbackEvent&, const OAuthCallbackEvent&) = default;

  static auto json_record() {
    using R = OAuthCallbackEvent;
    return json::record("OAuthCallbackEvent",
                        json::required("url", &R::url)
                            .doc(" The OAuth callback URL containing the authorization code or "
                                 "error"))
        .doc(" Event emitted when an OAuth callback URL is received.\n"
             "\n"
             " This event is sent to the frontend when the OAuth plugin receives a callback URL\n"
             " from the OAuth provider, containing the authorization code or error response.\n"
             "\n"
             " # Examples\n"
             "\n"
             " ```typescript\n"
             " import { events } from './bindings';\n"
             "\n"
             " await events.oAuthCallbackEvent.listen((event) => {\n"
             "   handleOAuthCallback(event.payload.url);\n"
             " });\n"
             " ```");
  }
};

// "auth-logout-required-event": a record without fields whose payload is JSON null.
struct AuthLogoutRequiredEvent {
  friend bool operator==(const AuthLogoutRequiredEvent&, const AuthLogoutRequiredEvent&) = default;
};

// The stored session: what the session service keeps in memory and, protected, on disk.
struct StoredAuthState {
  bool is_authenticated = false;
  std::optional<User> user;
  std::optional<std::string> session_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> last_validated;
  std::optional<std::string> expires_at;
  std::optional<std::int64_t> permissions_last_validated;

  friend bool operator==(const StoredAuthState&, const StoredAuthState&) = default;

  static auto json_record() {
    using R = StoredAuthState;
    return json::record("StoredAuthState", json::required("is_authenticated", &R::is_authenticated),
                        json::nullable("user", &R::user),
                        json::nullable("session_token", &R::session_token),
                        json::nullable("refresh_token", &R::refresh_token),
                        json::nullable("last_validated", &R::last_validated),
                        json::nullable("expires_at", &R::expires_at),
                        json::nullable("permissions_last_validated",
                                       &R::permissions_last_validated));
  }
};

// A protected record as it lies in a store file: {"ciphertext":"<Base64>","version":1}.
struct ProtectedPayload {
  std::uint8_t version = 0;
  std::string ciphertext;

  friend bool operator==(const ProtectedPayload&, const ProtectedPayload&) = default;

  static auto json_record() {
    using R = ProtectedPayload;
    return json::record("ProtectedAuthPayload", json::required("version", &R::version),
                        json::required("ciphertext", &R::ciphertext));
  }
};
using ProtectedAuthPayload = ProtectedPayload;

// The front-end declarations of the records the commands return, registered once by name.
json::TypeDescription user_type_description(json::TypeCatalog& catalog);
json::TypeDescription auth_session_stats_type_description(json::TypeCatalog& catalog);
json::TypeDescription beta_status_response_type_description(json::TypeCatalog& catalog);
json::TypeDescription login_response_type_description(json::TypeCatalog& catalog);
json::TypeDescription mfa_challenge_response_type_description(json::TypeCatalog& catalog);
json::TypeDescription auth_login_result_type_description(json::TypeCatalog& catalog);
json::TypeDescription desktop_oauth_exchange_response_type_description(
    json::TypeCatalog& catalog);
json::TypeDescription desktop_oauth_registration_data_type_description(
    json::TypeCatalog& catalog);
json::TypeDescription oauth_callback_event_type_description(json::TypeCatalog& catalog);
json::TypeDescription auth_logout_required_event_type_description(json::TypeCatalog& catalog);

}  // namespace pelmor::account

namespace pelmor::json {

// Written as null, declared as a record whose only value is null.
template <>
struct Codec<account::AuthLogoutRequiredEvent> {
  using value_type = account::AuthLogoutRequiredEvent;
  static Status read(const Input& in, value_type&) {
    if (in.is_null()) return {};
    return fail(in.invalid_type("null"));
  }
  static void write(Writer& w, const value_type&) { w.null(); }
  static TypeDescription describe(TypeCatalog& catalog);
};

}  // namespace pelmor::json
