#include "core/text/validation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace pelmor::core {
namespace {

using Field = ValidationFieldType;

struct ValidationCase {
  Field field;
  std::string value;
  std::optional<std::string_view> error;  // nothing when the value is valid
};

std::ostream& operator<<(std::ostream& out, const ValidationCase& c) {
  return out << static_cast<int>(c.field) << " \"" << c.value << "\"";
}

class ValidateInputTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ValidateInputTest, AnswersWithTheFirstBrokenRule) {
  const ValidationResult result = validate_input(GetParam().field, GetParam().value);
  if (GetParam().error) {
    EXPECT_FALSE(result.is_valid);
    EXPECT_EQ(result.error, std::optional<std::string>(*GetParam().error));
  } else {
    EXPECT_TRUE(result.is_valid);
    EXPECT_EQ(result.error, std::nullopt);
  }
}

constexpr auto kValid = std::nullopt;
constexpr std::string_view kBadEmail = "Please enter a valid email address";

INSTANTIATE_TEST_SUITE_P(
    Email, ValidateInputTest,
    ::testing::Values(ValidationCase{Field::Email, "", "Email is required"},
                      ValidationCase{Field::Email, "a@b.c", kValid},
                      ValidationCase{Field::Email, "a@b.c.d", kValid},
                      ValidationCase{Field::Email, "first.last@mail.example.org", kValid},
                      ValidationCase{Field::Email, "j\xC3\xBCrgen@m\xC3\xBCnchen.de", kValid},
                      ValidationCase{Field::Email, "a@b", kBadEmail},
                      ValidationCase{Field::Email, "a@bc", kBadEmail},
                      ValidationCase{Field::Email, "a@.c", kBadEmail},
                      ValidationCase{Field::Email, "a@b.", kBadEmail},
                      ValidationCase{Field::Email, "a@..", kBadEmail},
                      ValidationCase{Field::Email, "a@.b.", kBadEmail},
                      ValidationCase{Field::Email, "a@@b.c", kBadEmail},
                      ValidationCase{Field::Email, "a@b@c.d", kBadEmail},
                      ValidationCase{Field::Email, "@b.c", kBadEmail},
                      ValidationCase{Field::Email, "a.b.c", kBadEmail},
                      ValidationCase{Field::Email, " a@b.c", kBadEmail},
                      ValidationCase{Field::Email, "a @b.c", kBadEmail},
                      ValidationCase{Field::Email, "a@b.c\n", kBadEmail},
                      ValidationCase{Field::Email, "a@b\xC2\xA0.c", kBadEmail},
                      ValidationCase{Field::Email, "a\xE3\x80\x80@b.c", kBadEmail},
                      // A zero-width space is no white space, so it is an ordinary character.
                      ValidationCase{Field::Email, "a\xE2\x80\x8B@b.c", kValid}));

INSTANTIATE_TEST_SUITE_P(
    Password, ValidateInputTest,
    ::testing::Values(
        ValidationCase{Field::Password, "", "Password is required"},
        ValidationCase{Field::Password, " ", "Password cannot contain whitespace"},
        ValidationCase{Field::Password, "a b", "Password cannot contain whitespace"},
        ValidationCase{Field::Password, "Abcdefg1!\t", "Password cannot contain whitespace"},
        ValidationCase{Field::Password,
                       "Abc\xC2\xA0"
                       "defg1!",
                       "Password cannot contain whitespace"},
        ValidationCase{Field::Password,
                       "Abc\xC2\x85"
                       "defg1!",
                       "Password cannot contain whitespace"},
        ValidationCase{Field::Password,
                       "Abc\xE1\x9A\x80"
                       "defg1!",
                       "Password cannot contain whitespace"},  // U+1680
        ValidationCase{Field::Password,
                       "Abc\xE2\x80\xAF"
                       "defg1!",
                       "Password cannot contain whitespace"},  // U+202F
        ValidationCase{Field::Password,
                       "Abc\xE2\x81\x9F"
                       "defg1!",
                       "Password cannot contain whitespace"},  // U+205F
        ValidationCase{Field::Password,
                       "Abc\xE2\x80\x8B"
                       "defg1!",
                       kValid},  // U+200B
        ValidationCase{Field::Password, "Ab1!", "Password must be at least 8 characters"},
        ValidationCase{Field::Password, "Abcde1!", "Password must be at least 8 characters"},
        ValidationCase{Field::Password, "Abcdef1!", kValid},
        ValidationCase{Field::Password, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
                       "Password must include at least one uppercase letter"},
        ValidationCase{Field::Password, "A1" + std::string(70, '!'), kValid},
        ValidationCase{Field::Password, "A1" + std::string(71, '!'),
                       "Password must be at most 72 characters"},
        ValidationCase{Field::Password, std::string(73, 'a'),
                       "Password must be at most 72 characters"},
        ValidationCase{Field::Password, "abcdefgh",
                       "Password must include at least one uppercase letter"},
        ValidationCase{Field::Password, "abcdef1!",
                       "Password must include at least one uppercase letter"},
        ValidationCase{Field::Password, "Abcdefg!", "Password must include at least one number"},
        ValidationCase{Field::Password, "Abcdefg1",
                       "Password must include at least one special character"},
        ValidationCase{Field::Password, "ABCDEFG1",
                       "Password must include at least one special character"},
        ValidationCase{Field::Password, "Abcdefg1\xC3\xA9", kValid},
        ValidationCase{Field::Password, "ABCDEFG1_", kValid}));

const std::string kBetween = "Username must be between 3 and 16 characters";
constexpr std::string_view kAllowed =
    "Username can only contain letters, numbers, underscores, and hyphens";

INSTANTIATE_TEST_SUITE_P(
    Username, ValidateInputTest,
    ::testing::Values(
        ValidationCase{Field::Username, "", "Username is required"},
        ValidationCase{Field::Username, "ab", kBetween},
        ValidationCase{Field::Username, std::string(17, 'a'), kBetween},
        ValidationCase{Field::Username,
                       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                       "\xC3\xA4\xC3\xA4",
                       kBetween},  // nine two-byte letters
        ValidationCase{Field::Username, "abc", kValid},
        ValidationCase{Field::Username, std::string(16, 'a'), kValid},
        ValidationCase{Field::Username, "\xC3\xA4\xC3\xA4\xC3\xA4",
                       "Username must start with a letter"},
        ValidationCase{Field::Username, "\xC3\xA4x", "Username must start with a letter"},
        ValidationCase{Field::Username, "1abc", "Username must start with a letter"},
        ValidationCase{Field::Username, "_abc", "Username must start with a letter"},
        ValidationCase{Field::Username, "-abc", "Username must start with a letter"},
        ValidationCase{Field::Username, "ab c", kAllowed},
        ValidationCase{Field::Username,
                       "a\xC3\xA4"
                       "bc",
                       kAllowed},
        ValidationCase{Field::Username, "ab.c", kAllowed},
        ValidationCase{Field::Username, "ab__c",
                       "Username cannot contain consecutive special characters"},
        ValidationCase{Field::Username, "ab-_c",
                       "Username cannot contain consecutive special characters"},
        ValidationCase{Field::Username, "ab--",
                       "Username cannot contain consecutive special characters"},
        ValidationCase{Field::Username, "abc-", "Username cannot end with a special character"},
        ValidationCase{Field::Username, "abc_", "Username cannot end with a special character"},
        ValidationCase{Field::Username, "a-b_c", kValid},
        ValidationCase{Field::Username, "Player_1", kValid},
        ValidationCase{Field::Username, "admin", "This username is reserved"},
        ValidationCase{Field::Username, "Admin", "This username is reserved"},
        ValidationCase{Field::Username, "NULL", "This username is reserved"},
        ValidationCase{Field::Username, "PelmorHQ", "This username is reserved"},
        ValidationCase{Field::Username, "admin1", kValid},
        ValidationCase{Field::Username, "admins", kValid}));

TEST(ReservedUsernames, AreTheTwentyTwoNames) {
  for (std::string_view name :
       {"admin", "administrator", "support", "help",      "mod",       "moderator",
        "staff", "system",        "root",    "pelmor",    "pelmorhq",  "official",
        "bot",   "api",           "null",    "undefined", "anonymous", "guest",
        "user",  "test",          "dev",     "developer"}) {
    EXPECT_TRUE(is_reserved_username(name)) << name;
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    EXPECT_TRUE(is_reserved_username(upper)) << upper;
    EXPECT_EQ(validate_input(Field::Username, upper).error, "This username is reserved");
  }
  EXPECT_FALSE(is_reserved_username("admin "));
  EXPECT_FALSE(is_reserved_username("moderators"));
  EXPECT_FALSE(is_reserved_username(""));
}

// The linear scans of the rules cope with values of any size.
TEST(ValidateInput, HandlesHugeValues) {
  const std::string huge(std::size_t{1} << 20, 'a');
  EXPECT_EQ(validate_input(Field::Email, huge + "@" + huge + "." + huge), ValidationResult{});
  EXPECT_EQ(validate_input(Field::Password, "A1!" + huge).error,
            "Password must be at most 72 characters");
  EXPECT_EQ(validate_input(Field::Username, huge).error, kBetween);
}

TEST(ValidationJson, ResultLeavesOutTheErrorWhenValid) {
  EXPECT_EQ(json::to_text(ValidationResult{}).value(), R"({"isValid":true})");
  EXPECT_EQ(json::to_text(validate_input(Field::Email, "")).value(),
            R"({"isValid":false,"error":"Email is required"})");
}

TEST(ValidationJson, FieldTypeIsOneOfThreeLowerCaseTexts) {
  EXPECT_EQ(json::from_value<Field>(json::Value("email")).value(), Field::Email);
  EXPECT_EQ(json::from_value<Field>(json::Value("password")).value(), Field::Password);
  EXPECT_EQ(json::from_value<Field>(json::Value("username")).value(), Field::Username);
  for (const char* refused : {"Email", "phone", ""}) {
    const auto read = json::from_value<Field>(json::Value(refused));
    ASSERT_FALSE(read.has_value()) << refused;
    EXPECT_EQ(read.error().message, "unknown variant `" + std::string(refused) +
                                        "`, expected one of `email`, `password`, `username`");
  }
  EXPECT_FALSE(json::from_value<Field>(json::Value(1)).has_value());
  EXPECT_EQ(json::to_text(Field::Username).value(), R"("username")");
}

TEST(ValidationJson, DescribesBothTypes) {
  json::TypeCatalog catalog;
  json::describe<ValidationResult>(catalog);
  json::describe<Field>(catalog);
  const json::RecordDefinition* result = catalog.find("ValidationResult");
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->fields.size(), 2u);
  EXPECT_EQ(result->fields[0].name, "isValid");
  EXPECT_FALSE(result->fields[0].optional);
  EXPECT_EQ(result->fields[1].name, "error");
  EXPECT_TRUE(result->fields[1].optional);
  EXPECT_EQ(result->fields[1].type,
            json::TypeDescription::optional(json::TypeDescription::of(json::Primitive::kString)));
  const json::RecordDefinition* field_type = catalog.find("ValidationFieldType");
  ASSERT_NE(field_type, nullptr);
  ASSERT_EQ(field_type->variants.size(), 3u);
  EXPECT_EQ(field_type->variants[0].name, "email");
  EXPECT_EQ(field_type->variants[1].name, "password");
  EXPECT_EQ(field_type->variants[2].name, "username");
  EXPECT_TRUE(field_type->doc.empty());
}

}  // namespace
}  // namespace pelmor::core
