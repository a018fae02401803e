/*
 * Exercises the header list and the small name helpers as plain values, with no network. The
 * header cases build a list, look fields up in another letter case than they were stored in, and
 * check what is left and in which order. The last two cases call free functions that compare names
 * or turn codes into text.
 */
#include <gtest/gtest.h>

#include "core/http/http_client.hpp"

namespace pelmor::http {
namespace {

TEST(HttpHeaders, FindsFieldsWithoutRegardToCase) {
  HttpHeaders headers{{"Content-Type", "text/plain"}, {"X-Id", "1"}};
  EXPECT_EQ(headers.find("content-type"), "text/plain");
  EXPECT_EQ(headers.find("X-ID"), "1");
  EXPECT_FALSE(headers.find("Content-Length"));
  EXPECT_TRUE(headers.contains("x-id"));
}

TEST(HttpHeaders, KeepsOrderAndRepeatedNames) {
  HttpHeaders headers;
  headers.add("Set-Cookie", "a=1");
  headers.add("Vary", "Accept");
  headers.add("set-cookie", "b=2");
  EXPECT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers.find("Set-Cookie"), "a=1");
  EXPECT_EQ(headers.find_all("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Set-Cookie", "Vary", "set-cookie"}));
}

TEST(HttpHeaders, SetReplacesEveryFieldOfTheNameAtTheFirstPlace) {
  HttpHeaders headers{{"A", "1"}, {"B", "2"}, {"a", "3"}};
  headers.set("A", "new");
  // Stops the test on a wrong size, because the lines below dereference begin() and step past it.
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.begin()->name, "A");
  EXPECT_EQ(headers.begin()->value, "new");
  EXPECT_EQ(std::next(headers.begin())->name, "B");
  headers.set("C", "added");
  EXPECT_EQ(std::prev(headers.end())->value, "added");
}

TEST(HttpHeaders, RemoveCountsWhatItRemoved) {
  HttpHeaders headers{{"A", "1"}, {"B", "2"}, {"a", "3"}};
  EXPECT_EQ(headers.remove("a"), 2u);
  EXPECT_EQ(headers.remove("a"), 0u);
  EXPECT_EQ(headers.size(), 1u);
}

TEST(HttpNames, CaseInsensitiveEqualityIsAsciiOnly) {
  EXPECT_TRUE(equals_ignoring_case("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equals_ignoring_case("Content-Length", "Content-Lengt"));
  // The second bytes, 84 and A4, differ by 0x20 just as "A" and "a" do. A fold that flipped that
  // bit on bytes outside the ASCII letters would call these equal.
  EXPECT_FALSE(equals_ignoring_case("\xC3\x84", "\xC3\xA4"));
}

TEST(HttpNames, MethodsAndReasonPhrases) {
  EXPECT_EQ(method_name(Method::kGet), "GET");
  EXPECT_EQ(method_name(Method::kPatch), "PATCH");
  EXPECT_EQ(method_name(Method::kOptions), "OPTIONS");
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(308), "Permanent Redirect");
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(error_kind_name(HttpErrorKind::kTimeout), "timeout");
}

}  // namespace
}  // namespace pelmor::http
