#include "core/account/errors.hpp"

#include <array>
#include <ostream>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/json/text.hpp"

namespace pelmor::account {
namespace {

using Kind = AuthServiceError::Kind;

constexpr std::array<std::string_view, 9> kKindNames = {
    "NetworkError",      "ServiceUnavailable", "SessionExpired", "NotModified", "InvalidSessionType",
    "MissingBetaAccess", "AccountSuspended",   "StorageError",   "ApiError"};

}  // namespace

std::string_view auth_service_error_kind_name(Kind kind) {
  return kKindNames.at(static_cast<std::size_t>(kind));
}

bool AuthServiceError::carries_text(Kind kind) {
  return kind == Kind::kNetworkError || kind == Kind::kServiceUnavailable ||
         kind == Kind::kStorageError || kind == Kind::kApiError;
}

std::string AuthServiceError::display() const {
  switch (kind_) {
    case Kind::kNetworkError:
      return "Network error: " + text_;
    case Kind::kServiceUnavailable:
      return "Auth service unavailable: " + text_;
    case Kind::kSessionExpired:
      return "Session expired";
    case Kind::kNotModified:
      return "Resource not modified";
    case Kind::kInvalidSessionType:
      return "Session is not valid for the desktop application";
    case Kind::kMissingBetaAccess:
      return "User does not have beta access";
    case Kind::kAccountSuspended:
      return "Account suspended";
    case Kind::kStorageError:
      return "Storage error: " + text_;
    case Kind::kApiError:
      return text_;
  }
  return text_;
}

std::string AuthServiceError::debug() const {
  std::string out(auth_service_error_kind_name(kind_));
  if (carries_text(kind_)) {
    out += '(';
    out += json::debug_quoted(text_);
    out += ')';
  }
  return out;
}

bool AuthServiceError::ends_session() const {
  return kind_ == Kind::kSessionExpired || kind_ == Kind::kInvalidSessionType ||
         kind_ == Kind::kMissingBetaAccess || kind_ == Kind::kAccountSuspended;
}

std::ostream& operator<<(std::ostream& out, const AuthServiceError& error) {
  return out << error.debug();
}

core::DomainError to_domain_error(const AuthServiceError& error) {
  return core::DomainError::auth(core::AppError::operation(error.display()));
}

AuthError to_auth_error(const AuthServiceError& error) {
  return AuthError::operation(error.display());
}

std::string AuthError::reply_body() const {
  // The tree form holds object members in key order; written out, "message" comes first.
  auto tree = json::to_value(*this);
  if (!tree) return json::string_to_invoke_body(tree.error().message);
  return tree->dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

json::TypeDescription auth_error_type_description(json::TypeCatalog& catalog) {
  return json::describe<AuthError>(catalog);
}

bool is_auth_failure(const core::DomainError& error) {
  std::string text;
  const core::Domain domain = error.domain();
  if (domain == core::Domain::kApp || domain == core::Domain::kAuth) {
    text = error.error().kind() == core::AppError::Kind::kCancelled
               ? std::string("cancelled")
               : std::string(error.error().message());
  } else {
    text = error.display();
  }
  const std::string lowered = base::to_full_lowercase(text);
  static constexpr std::array<std::string_view, 6> kPhrases = {
      "not authenticated", "session expired", "invalid session",
      "unauthorized",      "beta access",     "account suspended"};
  for (const std::string_view phrase : kPhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace pelmor::account
