// The log form of e-mail addresses: what of an address a log line may show.
#include "core/account/email_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pelmor::account {
namespace {

TEST(MaskEmail, KeepsTheFirstCharacterAndTheDomainOnly) {
  const struct {
    std::string_view address;
    std::string_view masked;
  } cases[] = {
      {"player@example.com", "p***@example.com"},
      {"a@b", "a***@b"},
      {"x@", "x***@"},
      // Everything after the first "@" stays, further ones included.
      {"first@second@example.com", "f***@second@example.com"},
      {"ab@@c", "a***@@c"},
      {"no-at-sign", "***"},
      {"@example.com", "***"},
      {"@", "***"},
      {"", "***"},
      // A first character outside ASCII stays whole: two, three and four bytes.
      {"\xc3\xa9lise@example.fr", "\xc3\xa9***@example.fr"},
      {"\xe5\xb1\xb1\xe7\x94\xb0@example.jp", "\xe5\xb1\xb1***@example.jp"},
      {"\xf0\x9f\x98\x80x@example.com", "\xf0\x9f\x98\x80***@example.com"},
      {"\xc3\xa9@x", "\xc3\xa9***@x"},
      // A lead byte cut short by the "@" takes only what precedes it; a stray continuation byte
      // is a character of its own. Nothing of the local part beyond that shows.
      {"\xe5\xb1@x", "\xe5\xb1***@x"},
      {"\x80\x80secret@x", "\x80***@x"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(mask_email(row.address), row.masked) << row.address;
  }
}

}  // namespace
}  // namespace pelmor::account
