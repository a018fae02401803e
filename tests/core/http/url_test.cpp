/*
 * Checks URL parsing, reference resolution, origin comparison and the two loopback tests, all on
 * text and without a connection. The larger sets are tables, in which a small struct pairs an
 * input with what is expected and one test body runs for each row. Resolution starts from a parsed
 * base, and the refusals known from parsing are checked again through it. The two loopback
 * functions differ on purpose: one also accepts names below localhost, the other only localhost
 * itself and strictly spelled addresses.
 */
#include "core/http/url.hpp"

#include <gtest/gtest.h>

namespace pelmor::http {
namespace {

// `target` is the path with its query, and `normal` is what text() writes back. The port is the
// effective one, filled in from the scheme when the text has none.
struct ParseCase {
  std::string_view text;
  std::string_view scheme;
  std::string_view host;
  std::uint16_t port;
  std::string_view target;
  std::string_view normal;
};

class UrlParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParse, SplitsAbsoluteUrls) {
  const ParseCase& c = GetParam();
  auto url = parse_url(c.text);
  // The checks below dereference the result, so a failed parse has to end the test here.
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, c.scheme);
  EXPECT_EQ(url->host, c.host);
  EXPECT_EQ(url->port, c.port);
  EXPECT_EQ(url->target, c.target);
  EXPECT_EQ(url->text(), c.normal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    ::testing::Values(ParseCase{"http://example.com", "http", "example.com", 80, "/",
                                "http://example.com/"},
                      ParseCase{"HTTPS://Example.COM/A/B?x=Y", "https", "example.com", 443,
                                "/A/B?x=Y", "https://example.com/A/B?x=Y"},
                      ParseCase{"http://127.0.0.1:8080/p", "http", "127.0.0.1", 8080, "/p",
                                "http://127.0.0.1:8080/p"},
                      ParseCase{"https://h:443/", "https", "h", 443, "/", "https://h/"},
                      ParseCase{"http://h:/x", "http", "h", 80, "/x", "http://h/x"},
                      ParseCase{"http://h?q=1", "http", "h", 80, "/?q=1", "http://h/?q=1"},
                      ParseCase{"http://h/a%20b/../c?x#frag", "http", "h", 80, "/a%20b/../c?x",
                                "http://h/a%20b/../c?x"},
                      ParseCase{"http://[::1]:9/x", "http", "::1", 9, "/x", "http://[::1]:9/x"},
                      ParseCase{"https://[2001:DB8::1]/", "https", "2001:db8::1", 443, "/",
                                "https://[2001:db8::1]/"}));

class UrlRefused : public ::testing::TestWithParam<std::string_view> {};

TEST_P(UrlRefused, WithAReason) {
  auto url = parse_url(GetParam());
  ASSERT_FALSE(url) << GetParam();
  // A refusal must carry a message, though its wording is left open.
  EXPECT_FALSE(url.error().empty());
}

// Ports 0 and 65536 lie just outside the accepted range. Blanks, control characters and bytes
// beyond ASCII are refused rather than escaped. The row with CR LF matters most, since written
// into a request those bytes would begin a new header line. User information before the host is
// refused as well.
INSTANTIATE_TEST_SUITE_P(Cases, UrlRefused,
                         ::testing::Values("", "example.com/x", "/relative", "ftp://h/",
                                           "file:///etc/passwd", "http:/h", "http://",
                                           "http:///path", "http://h:0/", "http://h:65536/",
                                           "http://h:8x/", "http://user:pw@h/", "http://h/a b",
                                           "http://h/\r\nX: y", "http://h/\x7F",
                                           "http://h/\xC3\xA4", "http://h\\x/", "http://[::1/",
                                           "http://[zz::1]/", "http://h_o st/"));

struct ResolveCase {
  std::string_view reference;
  std::string_view expected;
};

class UrlResolve : public ::testing::TestWithParam<ResolveCase> {};

// Base and references of RFC 3986 section 5.4, with the schemes this client speaks.
TEST_P(UrlResolve, FollowsTheReferenceResolutionRules) {
  // Path "/b/c/d;p" and query "q". A relative path replaces everything after the last slash, so
  // "g" drops "d;p" and gives "/b/c/g".
  auto base = parse_url("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  auto resolved = resolve_url(*base, GetParam().reference);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->text(), GetParam().expected) << GetParam().reference;
}

// An empty reference or a bare fragment keeps the base with its query, while "?y" replaces the
// query alone. Steps above the root are discarded, so "../../../g" ends at "/g". In "g;x=1/../y"
// the ".." removes the whole segment "g;x=1". Dot segments go even from a reference with its own
// scheme, whereas parse_url leaves them in place.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986, UrlResolve,
    ::testing::Values(ResolveCase{"g", "http://a/b/c/g"}, ResolveCase{"./g", "http://a/b/c/g"},
                      ResolveCase{"g/", "http://a/b/c/g/"}, ResolveCase{"/g", "http://a/g"},
                      ResolveCase{"//g", "http://g/"}, ResolveCase{"?y", "http://a/b/c/d;p?y"},
                      ResolveCase{"g?y", "http://a/b/c/g?y"},
                      ResolveCase{"#s", "http://a/b/c/d;p?q"}, ResolveCase{"g#s", "http://a/b/c/g"},
                      ResolveCase{";x", "http://a/b/c/;x"}, ResolveCase{"", "http://a/b/c/d;p?q"},
                      ResolveCase{".", "http://a/b/c/"}, ResolveCase{"./", "http://a/b/c/"},
                      ResolveCase{"..", "http://a/b/"}, ResolveCase{"../g", "http://a/b/g"},
                      ResolveCase{"../..", "http://a/"}, ResolveCase{"../../g", "http://a/g"},
                      ResolveCase{"../../../g", "http://a/g"}, ResolveCase{"/./g", "http://a/g"},
                      ResolveCase{"/../g", "http://a/g"}, ResolveCase{"g.", "http://a/b/c/g."},
                      ResolveCase{"..g", "http://a/b/c/..g"},
                      ResolveCase{"./g/.", "http://a/b/c/g/"},
                      ResolveCase{"g/../h", "http://a/b/c/h"},
                      ResolveCase{"g;x=1/../y", "http://a/b/c/y"},
                      ResolveCase{"https://other:8443/x/../y?z", "https://other:8443/y?z"},
                      ResolveCase{"HTTP://A/B", "http://a/B"}));

TEST(UrlResolve, RefusesWhatParseRefuses) {
  auto base = parse_url("https://a/b");
  ASSERT_TRUE(base);
  // A reference with a scheme of its own does not get around the limit on schemes.
  EXPECT_FALSE(resolve_url(*base, "ftp://x/"));
  EXPECT_FALSE(resolve_url(*base, "/a b"));
  // Two slashes start a new host, so the user information is refused here as it is in a full URL.
  EXPECT_FALSE(resolve_url(*base, "//user@x/"));
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  auto a = parse_url("http://h/x").value();
  // Equal because the host is compared without regard to case and a missing port counts as 80. The
  // differing paths play no part.
  EXPECT_TRUE(same_origin(a, parse_url("http://H:80/y").value()));
  EXPECT_FALSE(same_origin(a, parse_url("https://h/x").value()));
  EXPECT_FALSE(same_origin(a, parse_url("http://h:81/x").value()));
  EXPECT_FALSE(same_origin(a, parse_url("http://g/x").value()));
}

TEST(Url, LoopbackHosts) {
  // Names below localhost and the form with a final dot count here, and so does the whole 127
  // range, not just 127.0.0.1.
  for (std::string_view host : {"localhost", "LOCALHOST", "app.localhost", "localhost.",
                                "127.0.0.1", "127.255.0.9", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Near misses: "localhost.example.com" only begins with the name, "127.0.0" has three parts, 256
  // does not fit in one part, and the last two put an extra digit before 127.
  for (std::string_view host : {"example.com", "localhost.example.com", "128.0.0.1", "127.0.0",
                                "127.0.0.256", "10.0.0.1", "::2", "1127.0.0.1", "0127.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

struct LiteralCase {
  std::string_view host;
  bool loopback;
};

class LoopbackLiteral : public ::testing::TestWithParam<LiteralCase> {};

// Stricter than is_loopback_host, which accepts "app.localhost" and "localhost." where this
// function refuses both.
TEST_P(LoopbackLiteral, JudgesTheTextAlone) {
  EXPECT_EQ(is_loopback_literal(GetParam().host), GetParam().loopback) << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoopbackLiteral,
    ::testing::Values(
        LiteralCase{"localhost", true}, LiteralCase{"LocalHost", true},
        LiteralCase{"127.0.0.1", true}, LiteralCase{"127.255.255.254", true},
        LiteralCase{"127.0.0.0", true}, LiteralCase{"::1", true},
        LiteralCase{"0:0:0:0:0:0:0:1", true}, LiteralCase{"0000:0::0001", true},
        LiteralCase{"::0:1", true},
        // Names are looked up, and a lookup may answer anything.
        LiteralCase{"app.localhost", false}, LiteralCase{"localhost.", false},
        LiteralCase{"localhost.example.com", false}, LiteralCase{"example.invalid", false},
        LiteralCase{"", false},
        // Addresses elsewhere, or loopback ones in a spelling some resolver reads otherwise.
        LiteralCase{"192.0.2.1", false}, LiteralCase{"128.0.0.1", false},
        LiteralCase{"10.127.0.1", false}, LiteralCase{"0.0.0.0", false},
        LiteralCase{"127.0.0.1.", false}, LiteralCase{"127.0.0", false},
        LiteralCase{"127.1", false}, LiteralCase{"127.0.0.256", false},
        LiteralCase{"0127.0.0.1", false}, LiteralCase{"127.00.0.1", false},
        LiteralCase{"2130706433", false}, LiteralCase{"0x7f.0.0.1", false},
        LiteralCase{"127.0.0.1.example.com", false}, LiteralCase{"::", false},
        LiteralCase{"::2", false}, LiteralCase{"1::1", false}, LiteralCase{"::1:0", false},
        LiteralCase{"::1:1", false}, LiteralCase{"::10001", false}, LiteralCase{":::1", false},
        LiteralCase{"::1::", false}, LiteralCase{"0:0:0:0:0:0:0:0:1", false},
        LiteralCase{"::0:0:0:0:0:0:0:1", false}, LiteralCase{"::ffff:127.0.0.1", false},
        LiteralCase{"::0.0.0.1", false}, LiteralCase{"2001:db8::1", false},
        LiteralCase{"fe80::1", false}));

}  // namespace
}  // namespace pelmor::http
