#include "core/text/formatters.hpp"

#include <algorithm>
#include <iterator>

#include "core/base/unicode.hpp"
#include "core/base/utf.hpp"
#include "core/text/word_characters.hpp"

namespace pelmor::core {
namespace {

constexpr TaskResultCode kKnownCodes[] = {
#include "core/text/task_result_codes.inc"
};

static_assert(std::size(kKnownCodes) == 163);
static_assert(std::ranges::is_sorted(kKnownCodes, std::ranges::less{}, &TaskResultCode::code));
static_assert(std::ranges::adjacent_find(kKnownCodes, std::ranges::equal_to{},
                                         &TaskResultCode::code) == std::end(kKnownCodes));

constexpr std::string_view kSuccessText = "The operation completed successfully (0)";
constexpr std::size_t kMaxCodeDigits = 8;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the run of hexadecimal digits at `pos`, counted up to `limit`.
std::size_t hex_run(std::string_view text, std::size_t pos, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && pos + n < text.size() && is_hex_digit(text[pos + n])) ++n;
  return n;
}

// "0x([0-9a-fA-F]{1,8})" at `pos`: the greedy group, or nothing.
std::optional<std::string_view> hex_code_at(std::string_view text, std::size_t pos) {
  if (text.substr(pos, 2) != "0x") return std::nullopt;
  const std::size_t digits = hex_run(text, pos + 2, kMaxCodeDigits);
  if (digits == 0) return std::nullopt;
  return text.substr(pos + 2, digits);
}

// Implements "0x([0-9a-fA-F]{1,8})".
std::optional<std::string_view> find_prefixed_code(std::string_view text) {
  for (std::size_t pos = text.find("0x"); pos != std::string_view::npos;
       pos = text.find("0x", pos + 1)) {
    if (auto code = hex_code_at(text, pos)) return code;
  }
  return std::nullopt;
}

// Implements "\(0x([0-9a-fA-F]{1,8})\)". The closing parenthesis is not a digit, so the
// group can only be the whole run of digits after "0x", and only when it has 1 to 8.
std::optional<std::string_view> find_parenthesised_code(std::string_view text) {
  for (std::size_t pos = text.find("(0x"); pos != std::string_view::npos;
       pos = text.find("(0x", pos + 1)) {
    const std::size_t start = pos + 3;
    const std::size_t digits = hex_run(text, start, kMaxCodeDigits + 1);
    if (digits >= 1 && digits <= kMaxCodeDigits && start + digits < text.size() &&
        text[start + digits] == ')') {
      return text.substr(start, digits);
    }
  }
  return std::nullopt;
}

// Implements "\b([0-9a-fA-F]{8})\b" with Unicode word boundaries. Hex digits are word
// characters and a boundary never falls inside a run of word characters, so a match is a
// whole run of word characters that is exactly eight ASCII hex digits.
std::optional<std::string_view> find_bare_code(std::string_view text) {
  std::size_t pos = 0;
  std::size_t run_start = 0;
  bool in_run = false;
  bool run_is_hex = false;
  while (true) {
    const bool at_end = pos >= text.size();
    base::Utf8Step step;
    if (!at_end) step = base::decode_utf8(text.substr(pos));
    const bool word = !at_end && step.valid && is_word_character(step.code_point);
    if (word && !in_run) {
      in_run = true;
      run_start = pos;
      run_is_hex = true;
    }
    if (word) {
      run_is_hex = run_is_hex && step.length == 1 && is_hex_digit(text[pos]) &&
                   pos - run_start < kMaxCodeDigits;
    } else if (in_run) {
      in_run = false;
      if (run_is_hex && pos - run_start == kMaxCodeDigits) {
        return text.substr(run_start, kMaxCodeDigits);
      }
    }
    if (at_end) return std::nullopt;
    pos += step.length;
  }
}

// Number of bytes of Unicode white space at `pos` ("\s*").
std::size_t white_space_run(std::string_view text, std::size_t pos) {
  const std::size_t start = pos;
  while (pos < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text.substr(pos));
    if (!step.valid || !base::is_white_space(step.code_point)) break;
    pos += step.length;
  }
  return pos - start;
}

// Implements "<label>\s*0x([0-9a-fA-F]{1,8})". A failed attempt only skips white space,
// which holds no label, so resuming the search one byte later keeps the scan linear.
std::optional<std::string_view> find_labelled_code(std::string_view text, std::string_view label) {
  for (std::size_t pos = text.find(label); pos != std::string_view::npos;
       pos = text.find(label, pos + 1)) {
    const std::size_t after_label = pos + label.size();
    if (auto code = hex_code_at(text, after_label + white_space_run(text, after_label))) {
      return code;
    }
  }
  return std::nullopt;
}

// Implements "Error:\s*0x([0-9a-fA-F]{1,8})".
std::optional<std::string_view> find_error_code(std::string_view text) {
  return find_labelled_code(text, "Error:");
}

// Implements "Result:\s*0x([0-9a-fA-F]{1,8})".
std::optional<std::string_view> find_result_code(std::string_view text) {
  return find_labelled_code(text, "Result:");
}

constexpr ResultCodePattern kPatterns[] = {
    {R"(0x([0-9a-fA-F]{1,8}))", &find_prefixed_code},
    {R"(\(0x([0-9a-fA-F]{1,8})\))", &find_parenthesised_code},
    {R"(\b([0-9a-fA-F]{8})\b)", &find_bare_code},
    {R"(Error:\s*0x([0-9a-fA-F]{1,8}))", &find_error_code},
    {R"(Result:\s*0x([0-9a-fA-F]{1,8}))", &find_result_code},
};

std::uint32_t parse_hex(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    const std::uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value << 4 | digit;
  }
  return value;
}

std::string upper_hex(std::uint32_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

std::optional<std::uint32_t> find_result_code_value(std::string_view text) {
  for (const ResultCodePattern& pattern : kPatterns) {
    if (auto digits = pattern.find_code(text)) return parse_hex(*digits);
  }
  return std::nullopt;
}

}  // namespace

std::span<const ResultCodePattern> result_code_patterns() { return kPatterns; }

std::span<const TaskResultCode> known_task_result_codes() { return kKnownCodes; }

std::optional<std::string_view> task_result_code_text(std::uint32_t code) {
  const auto* it = std::ranges::lower_bound(kKnownCodes, code, {}, &TaskResultCode::code);
  if (it == std::end(kKnownCodes) || it->code != code) return std::nullopt;
  return it->text;
}

std::string format_task_result_code(std::string_view status_text) {
  if (status_text == kSuccessText) return "Completed successfully";
  const std::optional<std::uint32_t> code = find_result_code_value(status_text);
  if (!code) return std::string(status_text) + " (Unable to parse error code)";
  if (auto text = task_result_code_text(*code)) return std::string(*text);
  return std::string(status_text) + " (Unknown error code: 0x" + upper_hex(*code) + ")";
}

}  // namespace pelmor::core
