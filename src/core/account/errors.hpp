#pragma once

// The errors of the account side. AuthServiceError is what the account API client and the
// session service give back; it never crosses the bridge itself, only its display text does,
// inside a DomainError (domain Auth) or, for the OAuth commands, inside an AuthError.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>

#include "core/base/result.hpp"
#include "core/error.hpp"
#include "core/json/json.hpp"

namespace pelmor::account {

class AuthServiceError {
 public:
  enum class Kind : std::uint8_t {
    kNetworkError,
    kServiceUnavailable,
    kSessionExpired,
    kNotModified,
    kInvalidSessionType,
    kMissingBetaAccess,
    kAccountSuspended,
    kStorageError,
    kApiError,
  };

  static AuthServiceError network(std::string text) { return {Kind::kNetworkError, std::move(text)}; }
  static AuthServiceError service_unavailable(std::string text) {
    return {Kind::kServiceUnavailable, std::move(text)};
  }
  static AuthServiceError session_expired() { return {Kind::kSessionExpired, {}}; }
  static AuthServiceError not_modified() { return {Kind::kNotModified, {}}; }
  static AuthServiceError invalid_session_type() { return {Kind::kInvalidSessionType, {}}; }
  static AuthServiceError missing_beta_access() { return {Kind::kMissingBetaAccess, {}}; }
  static AuthServiceError account_suspended() { return {Kind::kAccountSuspended, {}}; }
  static AuthServiceError storage(std::string text) { return {Kind::kStorageError, std::move(text)}; }
  static AuthServiceError api(std::string text) { return {Kind::kApiError, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The carried text of NetworkError, ServiceUnavailable, StorageError and ApiError; empty for
  // the others.
  const std::string& text() const { return text_; }
  static bool carries_text(Kind kind);

  // "Network error: x", "Session expired", ..., the text alone for ApiError.
  std::string display() const;
  // For log lines: the kind's name, with the text quoted after it for the kinds that carry
  // one: NetworkError("connection refused").
  std::string debug() const;

  // The kinds after which the front end must sign out.
  bool ends_session() const;

  friend bool operator==(const AuthServiceError&, const AuthServiceError&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AuthServiceError& error);

 private:
  AuthServiceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// "NetworkError", ..., "ApiError".
std::string_view auth_service_error_kind_name(AuthServiceError::Kind kind);

template <class T>
using AuthResult = base::Result<T, AuthServiceError>;

// Domain Auth, AppError Operation with the display text.
core::DomainError to_domain_error(const AuthServiceError& error);

// The error of the four OAuth commands. On the wire {"message":{...},"type":"operation"|"app"}:
// the members in ascending key order, as the front end has always received them.
class AuthError {
 public:
  struct Operation {
    std::string message;
    friend bool operator==(const Operation&, const Operation&) = default;
  };
  using Variant = std::variant<Operation, core::AppError>;

  AuthError() = default;
  AuthError(Variant value) : value_(std::move(value)) {}
  static AuthError operation(std::string message) { return AuthError(Operation{std::move(message)}); }
  static AuthError app(core::AppError error) { return AuthError(std::move(error)); }

  const Variant& value() const { return value_; }

  // The bridge form: {"message":{"message":"..."},"type":"operation"}, members in ascending key
  // order (the command layer answers an error with its reply_body when it has one).
  std::string reply_body() const;

  friend bool operator==(const AuthError&, const AuthError&) = default;

  // The declaration the bindings read: tag `type`, content `message`.
  static auto json_enum() {
    return json::tagged_enum("AuthError", &AuthError::value_,
                             json::adjacently_tagged("type", "message"),
                             json::struct_variant("operation",
                                                  json::required("message", &Operation::message)),
                             json::newtype_variant("app"))
        .doc(" Unified auth error type for the command/IPC boundary.\n"
             "\n"
             " This type wraps `AppError` and is what the commands use to return auth-related\n"
             " errors to the frontend. Internal service-layer errors use `AuthServiceError`\n"
             " instead.");
  }

 private:
  Variant value_;
};

// Operation with the display text.
AuthError to_auth_error(const AuthServiceError& error);

json::TypeDescription auth_error_type_description(json::TypeCatalog& catalog);

// Whether a command's failure means the user is no longer signed in: the AppError's own message
// for the domains App and Auth ("cancelled" for Cancelled), the whole display text for the
// others, lower-cased, holding "not authenticated", "session expired", "invalid session",
// "unauthorized", "beta access" or "account suspended".
bool is_auth_failure(const core::DomainError& error);

}  // namespace pelmor::account
