/*
 * Checks white space tests, case mapping, case-insensitive comparison and trimming, partly against
 * hand-picked values and partly against the Unicode data files under PELMOR_UNICODE_DIR. The
 * hand-picked rows mostly run through parameterized suites: a struct holds the input with its
 * expected results, and one TEST_P body checks them. The data files are parsed here by
 * read_database, whose maps are then compared with the library's answers for the whole code point
 * range. Non-ASCII text is mostly spelled as UTF-8 bytes, so that invalid sequences can be written
 * the same way.
 */
#include "core/base/unicode.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/case_name.hpp"

namespace pelmor::base {
namespace {

TEST(WhiteSpace, SpotChecks) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    // The cast is needed because C++20 deletes the stream operator that would print a char32_t to
    // a narrow stream.
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Zero width space, byte order mark and the Mongolian vowel separator look blank but are
  // not White_Space; nor are the ASCII controls around the blanks.
  for (char32_t c : {U'\0', U'\x08', U'\x0E', U'\x1F', U'a', U'\u00A1', U'\u180E', U'\u200B',
                     U'\u2027', U'\u202A', U'\u3001', U'\uFEFF', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// A character with no mapping in one direction is expected to come back as itself, so lower or
// upper then repeats c.
struct CaseCase {
  std::string_view name;
  char32_t c;
  char32_t lower;
  char32_t upper;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of CaseCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const CaseCase& c, std::ostream* os) { *os << c.name; }

// The empty fixture ties the parameter type to the suite name, which TEST_P and
// INSTANTIATE_TEST_SUITE_P must both use.
class SimpleCase : public testing::TestWithParam<CaseCase> {};

TEST_P(SimpleCase, MapsLikeUnicodeData) {
  const CaseCase& c = GetParam();
  EXPECT_EQ(simple_lowercase(c.c), c.lower);
  EXPECT_EQ(simple_uppercase(c.c), c.upper);
}

// The mappings are not inverses of each other: final sigma U+03C2 goes up to U+03A3, which comes
// down to U+03C3. Titlecase U+01C5 changes in both directions, to U+01C6 and U+01C4. The last row
// is one past the highest code point, so it is a plain number, as no character literal can name
// it, and it must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Unicode, SimpleCase,
    testing::Values(CaseCase{"ascii A", U'A', U'a', U'A'}, CaseCase{"ascii z", U'z', U'z', U'Z'},
                    CaseCase{"digit", U'7', U'7', U'7'},
                    CaseCase{"u umlaut", U'\u00FC', U'\u00FC', U'\u00DC'},
                    CaseCase{"sharp s has no simple upper", U'\u00DF', U'\u00DF', U'\u00DF'},
                    CaseCase{"y diaeresis upper is beyond Latin-1", U'\u00FF', U'\u00FF',
                             U'\u0178'},
                    CaseCase{"capital I with dot", U'\u0130', U'i', U'\u0130'},
                    CaseCase{"dotless i", U'\u0131', U'\u0131', U'I'},
                    CaseCase{"capital sigma", U'\u03A3', U'\u03C3', U'\u03A3'},
                    CaseCase{"small sigma", U'\u03C3', U'\u03C3', U'\u03A3'},
                    CaseCase{"final sigma", U'\u03C2', U'\u03C2', U'\u03A3'},
                    CaseCase{"titlecase dz", U'\u01C5', U'\u01C6', U'\u01C4'},
                    CaseCase{"cyrillic", U'\u0416', U'\u0436', U'\u0416'},
                    CaseCase{"kelvin sign", U'\u212A', U'k', U'\u212A'},
                    CaseCase{"fullwidth", U'\uFF41', U'\uFF41', U'\uFF21'},
                    CaseCase{"deseret beyond BMP", U'\U00010400', U'\U00010428', U'\U00010400'},
                    CaseCase{"cjk has no case", U'\u65E5', U'\u65E5', U'\u65E5'},
                    CaseCase{"out of range", 0x110000, 0x110000, 0x110000}),
    testing_support::CaseName());

// Reads "CODE;...;UPPER;LOWER;..." lines. Kept independent of the generator so the two
// read the database in different ways.
struct DatabaseCase {
  // Only code points with a mapping get an entry in the two maps; an absent one means the
  // character maps to itself.
  std::map<char32_t, char32_t> upper;
  std::map<char32_t, char32_t> lower;
  std::set<char32_t> white_space;
  std::string version;
};

// std::getline reports no empty field after a final separator, so that one is added by hand:
// "a;b;" gives "a", "b" and "". An empty line gives no fields at all.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, separator)) fields.push_back(field);
  if (!line.empty() && line.back() == separator) fields.emplace_back();
  return fields;
}

// Throws std::invalid_argument when the text does not start with a number, so a malformed code
// field ends the test with an exception instead of passing as zero.
char32_t hex(const std::string& text) {
  return static_cast<char32_t>(std::stoul(text, nullptr, 16));
}

// Strips spaces only, not tabs. For "  ab " first is 2 and last is 3, which gives a length of 2; a
// blank or empty string has no first and gives "".
std::string trim_ascii(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  const auto last = s.find_last_not_of(' ');
  return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

DatabaseCase read_database() {
  DatabaseCase db;
  std::ifstream data(PELMOR_UNICODE_DIR "/UnicodeData.txt");
  std::string line;
  while (std::getline(data, line)) {
    const auto fields = split(line, ';');
    // Guards the indexes 12 and 13 used below.
    if (fields.size() < 14) continue;
    // An empty field means the character has no such mapping, and hex would throw on it.
    if (!fields[12].empty()) db.upper[hex(fields[0])] = hex(fields[12]);
    if (!fields[13].empty()) db.lower[hex(fields[0])] = hex(fields[13]);
  }
  std::ifstream props(PELMOR_UNICODE_DIR "/PropList.txt");
  // The first line is taken out before the loop because it carries the version, which the loop
  // would otherwise skip as a comment.
  std::getline(props, line);
  db.version = line;
  while (std::getline(props, line)) {
    // Without a '#', hash is npos and substr keeps the whole line. A line that is all comment
    // becomes empty, splits into no fields and is skipped by the size check.
    const auto hash = line.find('#');
    const auto fields = split(line.substr(0, hash), ';');
    if (fields.size() != 2 || trim_ascii(fields[1]) != "White_Space") continue;
    const std::string range = trim_ascii(fields[0]);
    // An entry is either one code point or an inclusive range: "0009..000D" inserts five code
    // points, while "0020" has no dots, so last equals first.
    const auto dots = range.find("..");
    const char32_t first = hex(range.substr(0, dots));
    const char32_t last = dots == std::string::npos ? first : hex(range.substr(dots + 2));
    for (char32_t c = first; c <= last; ++c) db.white_space.insert(c);
  }
  return db;
}

// The tables must be exactly what the installed database says, for every code point: a
// table typed by hand, or one the generator got partly wrong, fails here.
TEST(UnicodeTables, MatchTheInstalledDatabaseForEveryCodePoint) {
  const DatabaseCase db = read_database();
  // A file that cannot be opened leaves its containers empty instead of raising an error. These
  // two size checks stop the test here with the path, before the loop reports a misleading
  // mismatch.
  ASSERT_GT(db.upper.size(), 1000u) << "cannot read " PELMOR_UNICODE_DIR "/UnicodeData.txt";
  ASSERT_GE(db.white_space.size(), 25u) << "cannot read " PELMOR_UNICODE_DIR "/PropList.txt";
  EXPECT_NE(db.version.find(std::string(unicode_version())), std::string::npos) << db.version;
  // Runs over the surrogates too, which are held to the same rule: with no entry, the character
  // itself is expected. The checks inside are ASSERTs, so a wrong table stops at its first bad
  // code point instead of printing up to a million failures.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto up = db.upper.find(c);
    const auto low = db.lower.find(c);
    ASSERT_EQ(simple_uppercase(c), up == db.upper.end() ? c : up->second)
        << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(simple_lowercase(c), low == db.lower.end() ? c : low->second)
        << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(is_white_space(c), db.white_space.contains(c))
        << std::hex << static_cast<unsigned>(c);
  }
}

// The literals are broken where a hex digit follows a hex escape: the escape takes in every hex
// digit after it, so \x9F and the e of "straße" cannot share one literal.
TEST(CaseText, FullUppercaseTakesTheUnconditionalSpecialCasings) {
  // ß gives SS, the ligature ﬁ gives FI, ŉ gives ʼN; σς and ı take their simple mappings.
  EXPECT_EQ(to_full_uppercase("stra\xC3\x9F"
                              "e \xEF\xAC\x81le \xC5\x89 \xCF\x83\xCF\x82\xC4\xB1"),
            "STRASSE FILE \xCA\xBCN \xCE\xA3\xCE\xA3I");
  // İ keeps its one code point (its lower-case mapping is the special one), the Lithuanian and
  // Turkish conditional mappings are not applied, and invalid bytes stay.
  EXPECT_EQ(to_full_uppercase("\xC4\xB0i\xFF"
                              "recurse"),
            "\xC4\xB0I\xFF"
            "RECURSE");
}

// A capital sigma becomes the final form ς only when a letter comes before it and none follows,
// looking past case-ignorable characters. In the row with \xFF the invalid byte cuts the A off
// from the sigma, which therefore counts as standing alone and gives σ.
TEST(CaseText, FullLowercaseTakesSpecialCasingsAndTheFinalSigma) {
  struct Case {
    std::string_view text;
    std::string_view lower;
  };
  const Case cases[] = {
      // İ gives i and a combining dot above; ASCII and simple mappings as they are.
      {"\xC4\xB0stanbul AB", "i\xCC\x87stanbul ab"},
      // ΟΔΟΣ: the sigma ends the word.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      // Σ alone, and Σ between letters, are σ.
      {"\xCE\xA3", "\xCF\x83"},
      {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},
      // Before a full stop the word has ended; an apostrophe is case-ignorable on either side.
      {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
      {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
      {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},
      // An invalid byte is kept and is no letter.
      {"A\xFF\xCE\xA3", "a\xFF\xCF\x83"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_full_lowercase(c.text), c.lower) << c.text;
}

TEST(CaseText, MapsUtf8TextAndKeepsInvalidBytes) {
  EXPECT_EQ(to_simple_lowercase("C:\\WINDOWS\\Temp"), "c:\\windows\\temp");
  EXPECT_EQ(to_simple_uppercase("stra\xC3\x9F"
                                "e \xCF\x83\xCF\x82"),  // straße σς
            "STRA\xC3\x9F"
            "E \xCE\xA3\xCE\xA3");
  // ı (two bytes) upper-cases to I (one byte): lengths may change.
  EXPECT_EQ(to_simple_uppercase("\xC4\xB1"), "I");
  // \xC3 opens a two-byte sequence, but B cannot continue it. The byte is kept alone and B is
  // still read as a letter of its own and lowered.
  EXPECT_EQ(to_simple_lowercase("A\xFF\xC3"
                                "B"),
            "a\xFF\xC3"
            "b");
  // Folding goes to upper case, and the order expected of compare_ignore_case below depends on
  // that.
  EXPECT_EQ(case_fold("Program Files\\\xC3\xBC"), "PROGRAM FILES\\\xC3\x9C");
  // Into a buffer: its old text is replaced, also by a shorter one.
  std::string buffer = "a longer text that was there before";
  case_fold_into(buffer,
                 "stra\xC3\x9F"
                 "e \xCF\x83\xFF\xC4\xB1");
  EXPECT_EQ(buffer, case_fold("stra\xC3\x9F"
                              "e \xCF\x83\xFF\xC4\xB1"));
  // Spelled out as bytes too, since the check above would also pass if both functions were wrong
  // in the same way.
  EXPECT_EQ(buffer,
            "STRA\xC3\x9F"
            "E \xCE\xA3\xFFI");
}

struct CompareCase {
  std::string_view name;
  std::string_view a;
  std::string_view b;
  int expected;  // sign of compare_ignore_case(a, b)
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.name; }

class CompareIgnoreCase : public testing::TestWithParam<CompareCase> {};

// Turns the ordering into a number that can be negated and compared with expected.
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST_P(CompareIgnoreCase, OrdersByFoldedCodePoints) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(sign(compare_ignore_case(c.a, c.b)), c.expected);
  // Swapping the arguments must flip the sign; an order that broke this would corrupt a sorted
  // container.
  EXPECT_EQ(sign(compare_ignore_case(c.b, c.a)), -c.expected);
  EXPECT_EQ(equals_ignore_case(c.a, c.b), c.expected == 0);
  // Texts that compare equal must also hash equally, or an unordered container would miss them.
  // Different texts may share a hash, so the other branch checks only the folded forms.
  if (c.expected == 0) {
    EXPECT_EQ(case_fold(c.a), case_fold(c.b));
    EXPECT_EQ(CaseInsensitiveHash{}(c.a), CaseInsensitiveHash{}(c.b));
  } else {
    EXPECT_NE(case_fold(c.a), case_fold(c.b));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Unicode, CompareIgnoreCase,
    testing::Values(CompareCase{"empty", "", "", 0},
                    CompareCase{"ascii", "Software\\Microsoft", "SOFTWARE\\microsoft", 0},
                    CompareCase{"prefix is less", "Run", "RunOnce", -1},
                    CompareCase{"ascii order", "apple", "Banana", -1},
                    CompareCase{"underscore after letters folded to upper", "_", "a", 1},
                    CompareCase{"umlaut",
                                "\xC3\xBC"
                                "ber",
                                "\xC3\x9C"
                                "BER",
                                0},
                    CompareCase{"sigma forms", "\xCF\x83\xCF\x82\xCE\xA3",
                                "\xCE\xA3\xCE\xA3\xCF\x83", 0},
                    CompareCase{"dotless i equals i", "\xC4\xB1", "i", 0},
                    CompareCase{"dotted capital I is not i", "\xC4\xB0", "i", 1},
                    CompareCase{"kelvin sign is not k", "\xE2\x84\xAA", "k", 1},
                    CompareCase{"deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", 0},
                    CompareCase{"invalid bytes match themselves", "a\xFF", "A\xFF", 0},
                    CompareCase{"invalid bytes differ", "a\xFE", "a\xFF", -1},
                    CompareCase{"invalid after every code point", "\xFF", "\xF4\x8F\xBF\xBF", 1}),
    testing_support::CaseName());

TEST(AsciiCase, LowersOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lowered("C:\\Program Files\\APP-1.EXE"), "c:\\program files\\app-1.exe");
  // Bytes of other characters pass unchanged, "@" and "[" beside the letters included.
  EXPECT_EQ(ascii_lowered("@AZ[\xC3\x84"), "@az[\xC3\x84");
  EXPECT_TRUE(is_ascii("plain text\t~"));
  EXPECT_FALSE(is_ascii("caf\xC3\xA9"));
  // Only the first argument is lowered; the second is compared as it stands.
  EXPECT_TRUE(equals_ascii_lowered("SvcHost.EXE", "svchost.exe"));
  EXPECT_FALSE(equals_ascii_lowered("svchost.exe", "SVCHOST.EXE"));  // the pattern is lower case
  EXPECT_FALSE(equals_ascii_lowered("svchost.ex", "svchost.exe"));
  EXPECT_TRUE(equals_ascii_lowered("", ""));
  EXPECT_TRUE(equals_ignoring_ascii_case("Pelmor://OPEN", "pelmor://open"));
  EXPECT_FALSE(equals_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII
  EXPECT_FALSE(equals_ignoring_ascii_case("abc", "abcd"));
}

TEST(CaseInsensitive, StartsWith) {
  EXPECT_TRUE(starts_with_ignore_case("HKEY_LOCAL_MACHINE\\Software", "hkey_local_machine\\"));
  EXPECT_TRUE(starts_with_ignore_case("x", ""));
  // A text shorter than the prefix cannot match, even when it agrees as far as it goes.
  EXPECT_FALSE(starts_with_ignore_case("HKLM", "HKLM\\"));
  EXPECT_FALSE(starts_with_ignore_case("abc", "abd"));
}

TEST(CaseInsensitive, ContainersFindNamesRegardlessOfCase) {
  std::map<std::string, int, CaseInsensitiveLess> ordered{{"Run", 1}, {"RunOnce", 2}};
  // A std::string_view does not convert implicitly to the std::string key, so this lookup compiles
  // only while CaseInsensitiveLess is transparent.
  EXPECT_EQ(ordered.count(std::string_view("RUNONCE")), 1u);
  // "rUN" is equivalent to the key "Run", so emplace inserts nothing and the first entry stays.
  EXPECT_FALSE(ordered.emplace("rUN", 3).second);
  // Hash and equality must fold alike: Σ and ς both fold to Σ, so the two spellings meet in one
  // bucket and match there.
  std::unordered_map<std::string, int, CaseInsensitiveHash, CaseInsensitiveEqual> hashed;
  hashed.emplace("\xCE\xA3ystem", 1);            // Σystem
  EXPECT_EQ(hashed.count("\xCF\x82YSTEM"), 1u);  // ςYSTEM
  EXPECT_EQ(hashed.count("system"), 0u);
}

// Each row carries the results of all three functions, so a trim that touches the wrong end shows
// up.
struct TrimCase {
  std::string_view name;
  std::string_view text;
  std::string_view trimmed;
  std::string_view start_trimmed;
  std::string_view end_trimmed;
};

void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  const TrimCase& c = GetParam();
  EXPECT_EQ(trim_white_space(c.text), c.trimmed);
  EXPECT_EQ(trim_white_space_start(c.text), c.start_trimmed);
  EXPECT_EQ(trim_white_space_end(c.text), c.end_trimmed);
}

// Blanks inside the text stay; only the ends are cut. In the last row E3 80 is the start of
// U+3000, whose full form is E3 80 80, so without its third byte it must be kept.
INSTANTIATE_TEST_SUITE_P(
    Unicode, Trim,
    testing::Values(
        TrimCase{"empty", "", "", "", ""}, TrimCase{"only blanks", " \t\r\n", "", "", ""},
        TrimCase{"ascii", "  a b \n", "a b", "a b \n", "  a b"},
        // U+00A0, U+3000 and U+2028 around, U+0085 inside
        TrimCase{"non-ascii", "\xC2\xA0\xE3\x80\x80x\xC2\x85y\xE2\x80\xA8", "x\xC2\x85y",
                 "x\xC2\x85y\xE2\x80\xA8", "\xC2\xA0\xE3\x80\x80x\xC2\x85y"},
        TrimCase{"zero width space stays", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
                 "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        // A stray continuation byte that would complete U+3000 if read backwards loosely.
        TrimCase{"invalid bytes stop it", " \x80 ", "\x80", "\x80 ", " \x80"},
        TrimCase{"truncated white space is not white space", "x\xE3\x80", "x\xE3\x80", "x\xE3\x80",
                 "x\xE3\x80"}),
    testing_support::CaseName());

}  // namespace
}  // namespace pelmor::base
