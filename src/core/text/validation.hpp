#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json/json.hpp"

namespace pelmor::core {

// The kind of account-form value being checked; on the wire "email", "password", "username".
enum class ValidationFieldType { Email, Password, Username };

inline auto json_enum(std::type_identity<ValidationFieldType>) {
  using enum ValidationFieldType;
  return json::string_enum<ValidationFieldType>(
      "ValidationFieldType", {{Email, "email"}, {Password, "password"}, {Username, "username"}});
}

// The verdict on one value: valid, or the message of the first rule it broke.
struct ValidationResult {
  bool is_valid = true;
  std::optional<std::string> error;

  friend bool operator==(const ValidationResult&, const ValidationResult&) = default;

  // {"isValid":true} or {"isValid":false,"error":"..."}: the key is left out when valid.
  static auto json_record() {
    using R = ValidationResult;
    return json::record("ValidationResult", json::required("isValid", &R::is_valid),
                        json::optional("error", &R::error));
  }
};

inline constexpr std::size_t kPasswordMinBytes = 8;
inline constexpr std::size_t kPasswordMaxBytes = 72;
inline constexpr std::size_t kUsernameMinBytes = 3;
inline constexpr std::size_t kUsernameMaxBytes = 16;

// Checks the value as sent (no trimming) against the rules of its kind, in order, and
// answers with the first failure. Lengths are counted in UTF-8 bytes. Never fails and
// never logs: passwords pass through here.
ValidationResult validate_input(ValidationFieldType field_type, std::string_view value);

// The shape rules, each the linear-time equivalent of the pattern it names.
// "^[^\s@]+@[^\s@]+\.[^\s@]+$", \s being Unicode white space.
bool is_email_shape(std::string_view value);
// True when a reserved account name equals the value with its ASCII letters lower-cased.
bool is_reserved_username(std::string_view value);

}  // namespace pelmor::core
