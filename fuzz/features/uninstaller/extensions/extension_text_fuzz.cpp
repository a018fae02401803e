// Any bytes through the browser extensions' text rules. The entity matcher must find exactly the
// matches a plain backtracking matcher of the same expression finds, in the same order; the
// version order must be a total order; and a value the segment check lets through must be one
// plain name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"
#include "core/windows/path_text.hpp"
#include "features/uninstaller/extensions/rdf_rules.hpp"
#include "features/uninstaller/extensions/text_rules.hpp"

namespace {

using pelmor::uninstaller::extensions::compare_versions;
using pelmor::uninstaller::extensions::find_dtd_entity;
using pelmor::uninstaller::extensions::validate_path_segment;

// Ends the process on a broken rule, which the fuzzer records as a crash along with its input;
// unlike `assert`, it still works when NDEBUG is defined.
void check(bool holds) {
  if (!holds) std::abort();
}

// One decoded character. The quantifiers step over whole code points, while `find_dtd_entity`
// reports bytes, so each point keeps the offset needed to convert.
struct Point {
  char32_t c;
  std::size_t offset;  // of its first byte
};

// (?i)<!ENTITY\s+(\w+)\s+["'](.*?)["']\s*> by trying every way each quantifier can go, in the
// order a backtracking engine tries them.
struct Reference {
  std::vector<Point> points;
  // Stands in as the offset of the index just past the last point, which a match's end may be.
  std::size_t size_in_bytes;

  // Like the other tests below, false past the end; `run` has no bound of its own and relies on
  // that to stop.
  bool space(std::size_t i) const {
    return i < points.size() && pelmor::base::is_white_space(points[i].c);
  }
  bool word(std::size_t i) const {
    return i < points.size() && pelmor::core::is_word_character(points[i].c);
  }
  bool quote(std::size_t i) const {
    return i < points.size() && (points[i].c == '"' || points[i].c == '\'');
  }
  bool is(std::size_t i, char32_t c) const { return i < points.size() && points[i].c == c; }
  std::size_t byte(std::size_t i) const {
    return i < points.size() ? points[i].offset : size_in_bytes;
  }
  // Folding A-Z alone is enough for the case-insensitive keyword, as no letter of it has a simple
  // case variant outside ASCII.
  bool keyword(std::size_t i) const {
    static constexpr char kText[] = "<!entity";
    for (std::size_t k = 0; k < 8; ++k) {
      if (i + k >= points.size()) return false;
      char32_t c = points[i + k].c;
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c != static_cast<char32_t>(kText[k])) return false;
    }
    return true;
  }
  // The longest run matching `test` from `i`, returned as the index after it; `i` itself means
  // nothing matched, which the strict comparisons in `at` reject for "+".
  std::size_t run(std::size_t i, bool (Reference::*test)(std::size_t) const) const {
    while ((this->*test)(i)) ++i;
    return i;
  }

  struct Found {
    std::size_t start, end, name_start, name_end, value_start, value_end;  // in points
  };

  // Greedy parts start at their longest run and shrink; the lazy value starts empty and grows, so
  // the first success is the one a backtracking engine reports. For `<!ENTITY a "b">` at 0: s1 =
  // 9, w = 10, s2 = 11, v = 12, e = 13, s3 = 14, giving start 0, end 15, name 9 to 10 and value 12
  // to 13.
  std::optional<Found> at(std::size_t i) const {
    if (!keyword(i)) return std::nullopt;
    const std::size_t a = i + 8;
    for (std::size_t s1 = run(a, &Reference::space); s1 > a; --s1) {
      for (std::size_t w = run(s1, &Reference::word); w > s1; --w) {
        for (std::size_t s2 = run(w, &Reference::space); s2 > w; --s2) {
          if (!quote(s2)) continue;
          const std::size_t v = s2 + 1;
          for (std::size_t e = v; e <= points.size(); ++e) {
            if (e > v && is(e - 1, '\n')) break;  // "." takes no line feed
            // Either quote character may close the value, whichever opened it. A quote not
            // followed by optional space and ">" becomes part of the value: `"a"b">` yields a"b.
            if (!quote(e)) continue;
            for (std::size_t s3 = run(e + 1, &Reference::space); s3 + 1 > e + 1; --s3) {
              if (is(s3, '>')) return Found{i, s3 + 1, s1, w, v, e};
              if (s3 == e + 1) break;
            }
          }
        }
      }
    }
    return std::nullopt;
  }

  // The leftmost start wins, as in a regular expression search.
  std::optional<Found> find(std::size_t from) const {
    for (std::size_t i = from; i < points.size(); ++i) {
      if (auto found = at(i)) return found;
    }
    return std::nullopt;
  }
};

void check_entities(std::string_view text) {
  Reference reference{{}, text.size()};
  for (std::size_t at = 0; at < text.size();) {
    const pelmor::base::Utf8Step step = pelmor::base::decode_utf8(text.substr(at));
    if (!step.valid) return;  // the files are read as UTF-8: only valid text is compared
    reference.points.push_back({step.code_point, at});
    at += step.length;
  }
  // The same position in two units. Both move to the end of each match, so a difference in one
  // match can't shift the next comparison.
  std::size_t from_points = 0;
  std::size_t from_bytes = 0;
  for (;;) {
    const auto expected = reference.find(from_points);
    const auto got = find_dtd_entity(text, from_bytes);
    check(expected.has_value() == got.has_value());
    if (!got) return;
    check(got->start == reference.byte(expected->start));
    check(got->end == reference.byte(expected->end));
    // Comparing pointers, not just characters, demands that the name is a view into `text` at the
    // exact place; an equal name found elsewhere fails.
    check(got->name.data() == text.data() + reference.byte(expected->name_start));
    check(got->name.size() ==
          reference.byte(expected->name_end) - reference.byte(expected->name_start));
    check(got->value.data() == text.data() + reference.byte(expected->value_start));
    check(got->value.size() ==
          reference.byte(expected->value_end) - reference.byte(expected->value_start));
    from_points = expected->end;
    from_bytes = got->end;
  }
}

void check_versions(std::string_view text) {
  // Three versions from one input, split at NUL bytes.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running `i` up to the size itself closes the last part. Missing parts become empty, and
  // anything after a third NUL is ignored.
  for (std::size_t i = 0; i <= text.size() && parts.size() < 3; ++i) {
    if (i == text.size() || text[i] == '\0') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  while (parts.size() < 3) parts.push_back("");
  const std::string_view a = parts[0], b = parts[1], c = parts[2];
  check(compare_versions(a, a) == 0);
  // Swapping the arguments must flip the sign, or a sort could depend on which side a version came
  // in.
  check((compare_versions(a, b) < 0) == (compare_versions(b, a) > 0));
  // Only identical texts may tie, so spellings such as "1.0" and "1.00" must still be ordered one
  // way or the other.
  check((compare_versions(a, b) == 0) == (a == b));
  if (compare_versions(a, b) <= 0 && compare_versions(b, c) <= 0)
    check(compare_versions(a, c) <= 0);
}

void check_segment(std::string_view value) {
  // The label is repeated at the start of the error text, which is why the two messages below
  // begin with "field".
  auto checked = validate_path_segment(value, "field");
  if (!checked) {
    check(checked.error() == "field cannot be empty" ||
          checked.error() == "field must be a single path segment");
    return;
  }
  check(!pelmor::base::trim_white_space(value).empty());
  const auto components = pelmor::windows::path_components(value);
  check(components.size() == 1);
  check(components[0].kind == pelmor::windows::PathComponentKind::kNormal);
  const std::string_view name = components[0].text;
  check(name != "." && name != "..");
  // Windows drops trailing dots and spaces from a name, so "a." could otherwise reach the same
  // file as "a".
  check(name.back() != '.' && name.back() != ' ');
  // The length is given because the set ends in a NUL, which a view built from the bare literal
  // would leave out.
  check(name.find_first_of(std::string_view(":<>\"|?*\0", 8)) == std::string_view::npos);
  // The name comes first; only separators and "." components may follow it.
  check(name.data() == value.data());
  std::string_view rest = value.substr(name.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\\/");
    const std::string_view piece = rest.substr(0, end);
    check(piece.empty() || piece == ".");
    // Without this break, `npos + 1` wraps to 0, nothing is removed and the loop never ends. For a
    // value of `addon\.\` the pieces after the name are "" and ".".
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

// The install-manifest patterns by trying every way each quantifier can go, in the order a
// backtracking engine tries them, over bytes: "[^:]", "[^>]" and "." take any byte but their own.
struct RdfReference {
  std::string_view text;
  std::string_view name;

  bool at(std::size_t i, char c) const { return i < text.size() && text[i] == c; }
  // The bound comes first because `substr` throws when `i` is past the size; `i` equal to the size
  // gives an empty rest.
  bool has(std::size_t i, std::string_view piece) const {
    return i <= text.size() && text.substr(i).starts_with(piece);
  }
  bool word_at(std::size_t i) const {
    if (i >= text.size()) return false;
    const auto step = pelmor::base::decode_utf8(text.substr(i));
    return step.valid && pelmor::core::is_word_character(step.code_point);
  }
  // Looks for a character that ends exactly at `i`, trying one to four bytes back. The length test
  // matters after stray bytes: for "a" followed by a lone 0xA9, two bytes back decodes "a" with
  // length 1, which does not reach `i`.
  bool word_before(std::size_t i) const {
    for (std::size_t back = 1; back <= 4 && back <= i; ++back) {
      const auto step = pelmor::base::decode_utf8(text.substr(i - back, back));
      if (step.valid && step.length == back) return pelmor::core::is_word_character(step.code_point);
    }
    return false;
  }
  // Where "(?:[^:]+:)?" can end after `p`, in the order tried: the prefixed ends (longest run
  // first), then `p` itself.
  std::vector<std::size_t> prefix_ends(std::size_t p) const {
    std::vector<std::size_t> ends;
    std::size_t run = 0;
    while (p + run < text.size() && text[p + run] != ':') ++run;
    // The run stops at the first colon, so at most one prefixed end exists. For "em:name" at `p`
    // the results are p + 3, then p; ":name" gives only p, since the prefix needs at least one
    // byte.
    for (std::size_t k = run; k >= 1; --k) {
      if (at(p + k, ':')) ends.push_back(p + k + 1);
    }
    ends.push_back(p);
    return ends;
  }
  // "<" prefix NAME "\b" at `s`: where NAME ends, each way, in order.
  std::vector<std::size_t> opened(std::size_t s) const {
    std::vector<std::size_t> out;
    if (!at(s, '<')) return out;
    for (std::size_t p : prefix_ends(s + 1)) {
      if (!has(p, name)) continue;
      const std::size_t end = p + name.size();
      // The "\b" test: exactly one side is a word character. With NAME "name", `<name>` passes and
      // `<names>` does not.
      if (word_before(end) != word_at(end)) out.push_back(end);
    }
    return out;
  }
  // No word boundary is needed here, as ">" must follow the name directly.
  bool closing(std::size_t e) const {
    if (!has(e, "</")) return false;
    for (std::size_t p : prefix_ends(e + 2)) {
      if (has(p, name) && at(p + name.size(), '>')) return true;
    }
    return false;
  }
  // For `<em:name>Foo</em:name>`, `opened` gives 8, the content starts at 9 and `closing` first
  // holds at 12, so the result is "Foo". Empty content is a match too, distinct from no match.
  std::optional<std::string_view> element() const {
    for (std::size_t s = 0; s < text.size(); ++s) {
      for (std::size_t end : opened(s)) {
        std::size_t run = 0;
        while (end + run < text.size() && text[end + run] != '>') ++run;
        // Counting from `run + 1` with the decrement in the test visits `run` down to 0 without
        // the unsigned index wrapping.
        for (std::size_t j = run + 1; j-- > 0;) {
          if (!at(end + j, '>')) continue;
          const std::size_t content = end + j + 1;
          for (std::size_t e = content; e <= text.size(); ++e) {
            if (closing(e)) return text.substr(content, e - content);
            // The content is matched by ".", so the closing tag must be on the same line as the
            // end of the opening tag.
            if (at(e, '\n')) break;
          }
        }
      }
    }
    return std::nullopt;
  }
  std::optional<std::string_view> attribute() const {
    const std::string own = "em:" + std::string(name) + "=";
    for (std::size_t s = 0; s < text.size(); ++s) {
      for (std::size_t end : opened(s)) {
        // Stopping at ">" keeps the search inside the opening tag; the earliest attribute in it
        // wins, whichever of the two literals it uses.
        for (std::size_t t = end; t <= text.size() && !at(t, '>'); ++t) {
          for (std::string_view literal : {std::string_view("rdf:resource="), std::string_view(own)}) {
            if (!has(t, literal)) continue;
            const std::size_t q = t + literal.size();
            if (!at(q, '"') && !at(q, '\'')) continue;
            for (std::size_t u = q + 1; u < text.size() && !at(u, '\n'); ++u) {
              if (!at(u, '"') && !at(u, '\'')) continue;
              // Any ">" later in the text completes the match, even on another line. The value
              // therefore ends at the first quote of either kind: `"a"b">` yields a, unlike the
              // entity rule.
              for (std::size_t v = u + 1; v < text.size(); ++v) {
                if ((at(v, '/') && at(v + 1, '>')) || at(v, '>')) return text.substr(q + 1, u - q - 1);
                if (at(v, '>')) break;
              }
            }
          }
        }
      }
    }
    return std::nullopt;
  }
};

void check_install_manifest(std::string_view text) {
  for (std::string_view name : {"name", "version", "description"}) {
    const RdfReference reference{text, name};
    // Compares presence and characters, not where in the text they were found.
    check(pelmor::uninstaller::extensions::match_rdf_element(text, name) == reference.element());
    check(pelmor::uninstaller::extensions::match_rdf_attribute(text, name) == reference.attribute());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Any bytes: the matcher stays inside the text.
  for (std::size_t from = 0;;) {
    const auto match = find_dtd_entity(text, from);
    if (!match) break;
    // A match that is never empty and never starts before `from` also guarantees that this loop
    // advances and ends.
    check(match->start >= from && match->end <= text.size() && match->start < match->end);
    from = match->end;
  }
  // The reference tries every split: keep its inputs small.
  if (size <= 256) check_entities(text);
  // Takes malformed UTF-8 as well, unlike the entity comparison. The lower limit allows for six
  // nested searches, two for each of three names.
  if (size <= 128) check_install_manifest(text);
  check_versions(text);
  check_segment(text);
  return 0;
}
