#include "features/uninstaller/extensions/text_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::uninstaller::extensions {
namespace {

bool is_version_separator(char c) { return c == '.' || c == '-' || c == '_'; }

// A piece that reads as an unsigned 64-bit number: an optional '+', then ASCII digits.
std::optional<std::uint64_t> version_number(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_version_separator(text[i])) continue;
    if (auto number = version_number(text.substr(start, i - start))) numbers.push_back(*number);
    start = i + 1;
  }
  return numbers;
}

bool is_device_name(std::string_view name) {
  // Windows takes the part before the first '.', its trailing blanks dropped, for the device.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = base::ascii_lowered(base);
  static constexpr std::array<std::string_view, 6> kFixed = {"con", "prn",    "aux",
                                                             "nul", "conin$", "conout$"};
  for (std::string_view fixed : kFixed) {
    if (lower == fixed) return true;
  }
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

bool has_forbidden_character(std::string_view name) {
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return true;
    switch (c) {
      case ':':
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return true;
      default:
        break;
    }
  }
  return false;
}

// One character of the text for the entity matcher.
struct Character {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};

Character character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1, true};
  const base::Utf8Step step = base::decode_utf8(text.substr(at));
  return {step.code_point, step.length, step.valid};
}

bool is_space(const Character& c) { return c.valid && base::is_white_space(c.code_point); }
bool is_word(const Character& c) { return c.valid && core::is_word_character(c.code_point); }
bool is_quote(const Character& c) { return c.code_point == '"' || c.code_point == '\''; }

// The end of a run of characters that pass `test`, from `at` on.
template <class Test>
std::size_t skip_while(std::string_view text, std::size_t at, Test test) {
  while (at < text.size()) {
    const Character c = character_at(text, at);
    if (!test(c)) break;
    at += c.length;
  }
  return at;
}

// Whether a closing quote at `at` is followed by optional white space and ">": the end just past
// the ">" when it is.
std::optional<std::size_t> close_at(std::string_view text, std::size_t at) {
  const Character quote = character_at(text, at);
  if (!is_quote(quote)) return std::nullopt;
  const std::size_t after = skip_while(text, at + quote.length, is_space);
  if (after < text.size() && text[after] == '>') return after + 1;
  return std::nullopt;
}

// What the lazy value finds from a position: the first closing quote, or a line feed (or the end
// of the text) that stops it first. Positions only grow from one attempt to the next, so the
// answer found from one position serves every later one up to where it lies, and the text is
// scanned once.
class ValueScanner {
 public:
  explicit ValueScanner(std::string_view text) : text_(text) {}

  struct Stop {
    std::size_t at = 0;                // the closing quote, or what stopped the value
    std::optional<std::size_t> end{};  // just past ">" when the value closes there
  };

  Stop from(std::size_t position) {
    if (cached_ && position >= cached_from_ && position <= cached_->at) return *cached_;
    std::size_t at = position;
    Stop stop{text_.size(), std::nullopt};
    while (at < text_.size()) {
      if (auto end = close_at(text_, at)) {
        stop = {at, end};
        break;
      }
      const Character c = character_at(text_, at);
      if (c.code_point == '\n') {
        stop = {at, std::nullopt};
        break;
      }
      at += c.length;
    }
    cached_from_ = position;
    cached_ = stop;
    return stop;
  }

 private:
  std::string_view text_;
  std::size_t cached_from_ = 0;
  std::optional<Stop> cached_;
};

bool keyword_at(std::string_view text, std::size_t at) {
  static constexpr std::string_view kKeyword = "<!entity";
  if (text.size() - at < kKeyword.size()) return false;
  for (std::size_t i = 0; i < kKeyword.size(); ++i) {
    if (base::ascii_lower(text[at + i]) != kKeyword[i]) return false;
  }
  return true;
}

}  // namespace

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const std::vector<std::uint64_t> left = version_numbers(a);
  const std::vector<std::uint64_t> right = version_numbers(b);
  const std::size_t count = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t x = i < left.size() ? left[i] : 0;
    const std::uint64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x <=> y;
  }
  return a.compare(b) <=> 0;
}

base::Result<void, std::string> validate_path_segment(std::string_view value,
                                                      std::string_view field) {
  if (base::trim_white_space(value).empty()) {
    return base::Unexpected(std::string(field) + " cannot be empty");
  }
  const auto refuse = [field] {
    return base::Unexpected(std::string(field) + " must be a single path segment");
  };
  const std::vector<windows::PathComponent> components = windows::path_components(value);
  if (components.size() != 1 || components[0].kind != windows::PathComponentKind::kNormal) {
    return refuse();
  }
  const std::string_view name = components[0].text;
  if (name.back() == '.' || name.back() == ' ' || has_forbidden_character(name) ||
      is_device_name(name)) {
    return refuse();
  }
  return {};
}

std::optional<DtdEntityMatch> find_dtd_entity(std::string_view text, std::size_t from) {
  ValueScanner values(text);
  for (std::size_t start = text.find("<!", from); start != std::string_view::npos;
       start = text.find("<!", start + 1)) {
    if (!keyword_at(text, start)) continue;
    std::size_t at = start + 8;
    const std::size_t name_start = skip_while(text, at, is_space);
    if (name_start == at) continue;
    const std::size_t name_end = skip_while(text, name_start, is_word);
    if (name_end == name_start) continue;
    const std::size_t quote_at = skip_while(text, name_end, is_space);
    if (quote_at == name_end || quote_at >= text.size()) continue;
    const Character opening = character_at(text, quote_at);
    if (!is_quote(opening)) continue;
    const std::size_t value_start = quote_at + 1;
    const ValueScanner::Stop stop = values.from(value_start);
    if (!stop.end) continue;
    return DtdEntityMatch{.start = start,
                          .end = *stop.end,
                          .name = text.substr(name_start, name_end - name_start),
                          .value = text.substr(value_start, stop.at - value_start)};
  }
  return std::nullopt;
}

}  // namespace pelmor::uninstaller::extensions
