// The authentication errors: display and diagnostic texts, the two command errors they become,
// and the test for an authentication failure; the review helpers beside them.
#include "core/account/errors.hpp"

#include <gtest/gtest.h>

#include "core/account/review_helpers.hpp"
#include "core/base/unicode.hpp"

namespace pelmor::account {
namespace {

using core::AppError;
using core::DomainError;

TEST(AuthServiceErrorText, DisplayAndDiagnosticForms) {
  const struct {
    AuthServiceError error;
    std::string display;
    std::string debug;
  } cases[] = {
      {AuthServiceError::network("connection refused"), "Network error: connection refused",
       R"(NetworkError("connection refused"))"},
      {AuthServiceError::service_unavailable("busy"), "Auth service unavailable: busy",
       R"(ServiceUnavailable("busy"))"},
      {AuthServiceError::session_expired(), "Session expired", "SessionExpired"},
      {AuthServiceError::not_modified(), "Resource not modified", "NotModified"},
      {AuthServiceError::invalid_session_type(), "Session is not valid for the desktop application",
       "InvalidSessionType"},
      {AuthServiceError::missing_beta_access(), "User does not have beta access",
       "MissingBetaAccess"},
      {AuthServiceError::account_suspended(), "Account suspended", "AccountSuspended"},
      {AuthServiceError::storage("disk \"full\"\n"), "Storage error: disk \"full\"\n",
       R"(StorageError("disk \"full\"\n"))"},
      {AuthServiceError::api(""), "", R"(ApiError(""))"},
      {AuthServiceError::api("a\\b"), "a\\b", R"(ApiError("a\\b"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(AuthServiceErrorText, OnlyFourKindsEndTheSession) {
  EXPECT_TRUE(AuthServiceError::session_expired().ends_session());
  EXPECT_TRUE(AuthServiceError::invalid_session_type().ends_session());
  EXPECT_TRUE(AuthServiceError::missing_beta_access().ends_session());
  EXPECT_TRUE(AuthServiceError::account_suspended().ends_session());
  EXPECT_FALSE(AuthServiceError::not_modified().ends_session());
  EXPECT_FALSE(AuthServiceError::api("Unauthorized").ends_session());
  EXPECT_FALSE(AuthServiceError::service_unavailable("x").ends_session());
}

TEST(AuthServiceErrorConversion, DomainErrorCarriesTheDisplayText) {
  EXPECT_EQ(to_domain_error(AuthServiceError::api("")),
            DomainError::auth(AppError::operation("")));
  EXPECT_EQ(to_domain_error(AuthServiceError::not_modified()),
            DomainError::auth(AppError::operation("Resource not modified")));
  EXPECT_EQ(to_domain_error(AuthServiceError::network("x")).display(),
            "Auth error: Operation failed: Network error: x");
}

TEST(AuthServiceErrorConversion, AuthErrorReplyHasMessageFirst) {
  EXPECT_EQ(to_auth_error(AuthServiceError::session_expired()).reply_body(),
            R"({"message":{"message":"Session expired"},"type":"operation"})");
  EXPECT_EQ(AuthError::app(AppError::io("disk")).reply_body(),
            R"({"message":{"message":{"message":"disk"},"type":"Io"},"type":"app"})");
  EXPECT_EQ(AuthError::app(AppError::cancelled()).reply_body(),
            R"({"message":{"type":"Cancelled"},"type":"app"})");
}

TEST(AuthFailure, PhrasesOfTheMessageOrTheDisplayText) {
  const struct {
    DomainError error;
    bool failure;
  } cases[] = {
      {DomainError::auth(AppError::operation("Session expired")), true},
      {DomainError::auth(AppError::operation("User does not have beta access")), true},
      {DomainError::auth(AppError::operation("Account suspended")), true},
      {DomainError::auth(AppError::operation("Session is not valid for the desktop application")),
       false},
      {DomainError::app(AppError::operation("SESSION EXPIRED at noon")), true},
      {DomainError::app(AppError::io("Not Authenticated")), true},
      {DomainError::cleaner(AppError::operation("401 Unauthorized")), true},
      {DomainError::cleaner(AppError::operation("disk full")), false},
      // "Auth error: " alone names no phrase: the prefix of other domains is tested too.
      {DomainError::system(AppError::unexpected("invalid session id")), true},
      {DomainError::auth(AppError::cancelled()), false},
      {DomainError::booster(AppError::cancelled()), false},
      {DomainError::auth(AppError::feature_unavailable("Beta access needed", "", {})), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_auth_failure(c.error), c.failure) << c.error.display();
}

TEST(FullLowercase, DottedCapitalIKeepsItsDot) {
  EXPECT_EQ(base::to_full_lowercase("SUSPEND\xC4\xB0"), "suspendi\xCC\x87");
  EXPECT_EQ(base::to_full_lowercase("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
}

TEST(ReviewHelpers, TargetTypesNormalise) {
  EXPECT_EQ(normalize_review_target_type(" Software "), "software");
  EXPECT_EQ(normalize_review_target_type("UWP"), "uwp");
  EXPECT_EQ(normalize_review_target_type("extension\t"), "extension");
  EXPECT_EQ(normalize_review_target_type("\xE2\x80\x83startup\xC2\xA0"), "startup");
  EXPECT_EQ(normalize_review_target_type("extensions"), std::nullopt);
  EXPECT_EQ(normalize_review_target_type("soft ware"), std::nullopt);
  EXPECT_EQ(normalize_review_target_type(""), std::nullopt);
}

TEST(ReviewHelpers, OperationErrorOfTheAppDomain) {
  const DomainError error = app_operation_error("");
  EXPECT_EQ(error, DomainError::app(AppError::operation("")));
  EXPECT_EQ(error.display(), "Application error: Operation failed: ");
}

}  // namespace
}  // namespace pelmor::account
