#include "core/json/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace pelmor::json {
namespace {

// Lays out shortest digits the way the text has always looked: plain notation for moderate
// exponents with at least one fractional digit, scientific notation beyond. `max_point` is the
// largest number of integer digits written in plain notation, `min_point` the smallest
// (non-positive) position of the decimal point before small values switch to an exponent.
template <class F>
std::string format_shortest(F value, int max_point, int min_point) {
  if (!std::isfinite(value)) return "null";
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  const std::string_view text(buffer.data(), end - buffer.data());

  // text is [-]d[.ddd]e(+|-)xx
  std::string result;
  std::size_t pos = 0;
  if (text[pos] == '-') {
    result += '-';
    ++pos;
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int zeros = point - length;

  if (zeros >= 0 && point <= max_point) {
    result += digits;
    result.append(static_cast<std::size_t>(zeros), '0');
    result += ".0";
  } else if (point > 0 && point <= max_point) {
    result += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
    result += '.';
    result += std::string_view(digits).substr(static_cast<std::size_t>(point));
  } else if (point > min_point && point <= 0) {
    result += "0.";
    result.append(static_cast<std::size_t>(-point), '0');
    result += digits;
  } else {
    result += digits[0];
    if (length > 1) {
      result += '.';
      result += std::string_view(digits).substr(1);
    }
    result += 'e';
    result += std::to_string(point - 1);
  }
  return result;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string format_f64(double value) { return format_shortest(value, 16, -5); }

std::string format_f32(float value) { return format_shortest(value, 13, -6); }

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace pelmor::json
