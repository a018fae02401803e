#include "core/text/validation.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"

namespace pelmor::core {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_name_separator(char c) { return c == '-' || c == '_'; }

ValidationResult invalid(std::string message) { return {false, std::move(message)}; }

// True when any code point of the value has the Unicode White_Space property. A byte that
// is not valid UTF-8 is no white space.
bool contains_white_space(std::string_view value) {
  while (!value.empty()) {
    const base::Utf8Step step = base::decode_utf8(value);
    if (step.valid && base::is_white_space(step.code_point)) return true;
    value.remove_prefix(step.length);
  }
  return false;
}

// "^[a-zA-Z]".
bool starts_with_letter(std::string_view value) {
  return !value.empty() && is_ascii_letter(value.front());
}

// "^[a-zA-Z0-9_-]+$".
bool has_only_name_characters(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && !is_name_separator(c)) return false;
  }
  return true;
}

// "[-_]{2,}": two separators side by side anywhere.
bool has_consecutive_separators(std::string_view value) {
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (is_name_separator(value[i - 1]) && is_name_separator(value[i])) return true;
  }
  return false;
}

// "[-_]$".
bool ends_with_separator(std::string_view value) {
  return !value.empty() && is_name_separator(value.back());
}

ValidationResult validate_email(std::string_view value) {
  if (value.empty()) return invalid("Email is required");
  if (!is_email_shape(value)) return invalid("Please enter a valid email address");
  return {};
}

ValidationResult validate_password(std::string_view value) {
  if (value.empty()) return invalid("Password is required");
  if (contains_white_space(value)) return invalid("Password cannot contain whitespace");
  if (value.size() < kPasswordMinBytes) {
    return invalid("Password must be at least " + std::to_string(kPasswordMinBytes) +
                   " characters");
  }
  if (value.size() > kPasswordMaxBytes) {
    return invalid("Password must be at most " + std::to_string(kPasswordMaxBytes) + " characters");
  }
  if (std::ranges::none_of(value, is_ascii_upper)) {
    return invalid("Password must include at least one uppercase letter");
  }
  if (std::ranges::none_of(value, is_ascii_digit)) {
    return invalid("Password must include at least one number");
  }
  // Every byte of a character outside ASCII is neither letter nor digit, so such a
  // character counts as special, as the rule intends.
  if (std::ranges::all_of(value, [](char c) { return is_ascii_letter(c) || is_ascii_digit(c); })) {
    return invalid("Password must include at least one special character");
  }
  return {};
}

ValidationResult validate_username(std::string_view value) {
  if (value.empty()) return invalid("Username is required");
  if (value.size() < kUsernameMinBytes || value.size() > kUsernameMaxBytes) {
    return invalid("Username must be between " + std::to_string(kUsernameMinBytes) + " and " +
                   std::to_string(kUsernameMaxBytes) + " characters");
  }
  if (!starts_with_letter(value)) return invalid("Username must start with a letter");
  if (!has_only_name_characters(value)) {
    return invalid("Username can only contain letters, numbers, underscores, and hyphens");
  }
  if (has_consecutive_separators(value)) {
    return invalid("Username cannot contain consecutive special characters");
  }
  if (ends_with_separator(value)) return invalid("Username cannot end with a special character");
  if (is_reserved_username(value)) return invalid("This username is reserved");
  return {};
}

const std::unordered_set<std::string_view>& reserved_usernames() {
  static const std::unordered_set<std::string_view> names = {
      "admin", "administrator", "support", "help",      "mod",       "moderator",
      "staff", "system",        "root",    "pelmor",    "pelmorhq",  "official",
      "bot",   "api",           "null",    "undefined", "anonymous", "guest",
      "user",  "test",          "dev",     "developer",
  };
  return names;
}

}  // namespace

bool is_email_shape(std::string_view value) {
  // No white space anywhere and exactly one at sign, with something before it.
  if (contains_white_space(value)) return false;
  const std::size_t at = value.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = value.substr(at + 1);
  if (domain.find('@') != std::string_view::npos) return false;
  // The domain needs a dot with at least one character on either side; the dot is one
  // byte, so that is a dot neither first nor last.
  if (domain.size() < 3) return false;
  return domain.substr(1, domain.size() - 2).find('.') != std::string_view::npos;
}

bool is_reserved_username(std::string_view value) {
  std::string lowered(value);
  for (char& c : lowered) {
    if (is_ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return reserved_usernames().contains(lowered);
}

ValidationResult validate_input(ValidationFieldType field_type, std::string_view value) {
  switch (field_type) {
    case ValidationFieldType::Email:
      return validate_email(value);
    case ValidationFieldType::Password:
      return validate_password(value);
    case ValidationFieldType::Username:
      return validate_username(value);
  }
  return invalid("Unknown field type");
}

}  // namespace pelmor::core
