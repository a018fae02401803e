#include "features/uninstaller/extensions/rdf_rules.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

constexpr std::size_t kRdfNone = std::string_view::npos;

// The sorted positions of one kind of byte, for "the next one at or after".
class RdfPositions {
 public:
  void add(std::size_t at) { at_.push_back(static_cast<std::uint32_t>(at)); }
  std::size_t next(std::size_t from) const {
    auto it = std::lower_bound(at_.begin(), at_.end(), from,
                               [](std::uint32_t a, std::size_t b) { return a < b; });
    return it == at_.end() ? kRdfNone : *it;
  }
  const std::vector<std::uint32_t>& all() const { return at_; }

 private:
  std::vector<std::uint32_t> at_;
};

struct RdfIndex {
  RdfPositions opens, colons, closes, newlines, quotes;
};

RdfIndex rdf_index(std::string_view text) {
  RdfIndex index;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '<': index.opens.add(i); break;
      case ':': index.colons.add(i); break;
      case '>': index.closes.add(i); break;
      case '\n': index.newlines.add(i); break;
      case '"':
      case '\'': index.quotes.add(i); break;
      default: break;
    }
  }
  return index;
}

bool rdf_word_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const base::Utf8Step step = base::decode_utf8(text.substr(at));
  return step.valid && core::is_word_character(step.code_point);
}

bool rdf_word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) {
    --start;
  }
  const base::Utf8Step step = base::decode_utf8(text.substr(start, at - start));
  if (!step.valid || start + step.length != at) return false;
  return core::is_word_character(step.code_point);
}

bool rdf_boundary(std::string_view text, std::size_t at) {
  return rdf_word_before(text, at) != rdf_word_at(text, at);
}

bool rdf_has(std::string_view text, std::size_t at, std::string_view piece) {
  return at <= text.size() && text.substr(at).starts_with(piece);
}

// Where NAME ends after the '<' at `s`, for the prefixed form (first) and the plain one; kRdfNone
// for a form that does not match there.
std::size_t rdf_open_name_end(std::string_view text, const RdfIndex& index, std::size_t s,
                              std::string_view name, bool prefixed) {
  std::size_t at = s + 1;
  if (prefixed) {
    const std::size_t colon = index.colons.next(s + 1);
    if (colon == kRdfNone || colon < s + 2) return kRdfNone;
    at = colon + 1;
  }
  if (!rdf_has(text, at, name)) return kRdfNone;
  const std::size_t end = at + name.size();
  return rdf_boundary(text, end) ? end : kRdfNone;
}

// Whether "</" (?:[^:]+:)? NAME ">" starts at `e`.
bool rdf_closing_at(std::string_view text, const RdfIndex& index, std::size_t e,
                    std::string_view name) {
  if (!rdf_has(text, e, "</")) return false;
  const std::size_t colon = index.colons.next(e + 2);
  if (colon != kRdfNone && colon >= e + 3 && rdf_has(text, colon + 1, name) &&
      rdf_has(text, colon + 1 + name.size(), ">")) {
    return true;
  }
  return rdf_has(text, e + 2, name) && rdf_has(text, e + 2 + name.size(), ">");
}

bool rdf_fits(std::string_view text) {
  return text.size() < std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

std::optional<std::string_view> match_rdf_element(std::string_view text, std::string_view name) {
  if (!rdf_fits(text)) return std::nullopt;
  const RdfIndex index = rdf_index(text);
  RdfPositions closings;
  for (std::uint32_t e : index.opens.all()) {
    if (rdf_closing_at(text, index, e, name)) closings.add(e);
  }
  for (std::uint32_t s : index.opens.all()) {
    for (bool prefixed : {true, false}) {
      const std::size_t name_end = rdf_open_name_end(text, index, s, name, prefixed);
      if (name_end == kRdfNone) continue;
      const std::size_t gt = index.closes.next(name_end);
      if (gt == kRdfNone) continue;
      const std::size_t content = gt + 1;
      const std::size_t e = closings.next(content);
      if (e == kRdfNone) continue;
      const std::size_t newline = index.newlines.next(content);
      if (newline != kRdfNone && newline < e) continue;
      return text.substr(content, e - content);
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> match_rdf_attribute(std::string_view text, std::string_view name) {
  if (!rdf_fits(text)) return std::nullopt;
  const RdfIndex index = rdf_index(text);
  const std::string own = "em:" + std::string(name) + "=";
  // Every place where the attribute and its quoted value match, with the value's bounds.
  RdfPositions places;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> values;
  for (std::size_t t = 0; t < text.size(); ++t) {
    std::size_t length = 0;
    if (rdf_has(text, t, "rdf:resource=")) {
      length = 13;
    } else if (rdf_has(text, t, own)) {
      length = own.size();
    } else {
      continue;
    }
    const std::size_t quote = t + length;
    if (quote >= text.size() || (text[quote] != '"' && text[quote] != '\'')) continue;
    const std::size_t close = index.quotes.next(quote + 1);
    if (close == kRdfNone) continue;
    const std::size_t newline = index.newlines.next(quote + 1);
    if (newline != kRdfNone && newline < close) continue;
    if (index.closes.next(close + 1) == kRdfNone) continue;
    places.add(t);
    values.emplace_back(static_cast<std::uint32_t>(quote + 1), static_cast<std::uint32_t>(close));
  }
  for (std::uint32_t s : index.opens.all()) {
    for (bool prefixed : {true, false}) {
      const std::size_t name_end = rdf_open_name_end(text, index, s, name, prefixed);
      if (name_end == kRdfNone) continue;
      const std::size_t t = places.next(name_end);
      if (t == kRdfNone) continue;
      const std::size_t gt = index.closes.next(name_end);
      if (gt != kRdfNone && gt < t) continue;
      const auto position = static_cast<std::size_t>(
          std::lower_bound(places.all().begin(), places.all().end(), static_cast<std::uint32_t>(t)) -
          places.all().begin());
      const auto [from, to] = values[position];
      return text.substr(from, to - from);
    }
  }
  return std::nullopt;
}

}  // namespace pelmor::uninstaller::extensions
