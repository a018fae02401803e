#pragma once

#include <string>
#include <string_view>

namespace pelmor::json {

// The shortest text that reads back as the same number, written the way our stored files and
// the front end have always seen it: "1.0", "0.1", "1e16", "1.5e-7". A float is formatted as a
// 32-bit value, so 0.1f is "0.1" and not the digits of its widened double. Non-finite values
// have no JSON form; callers write null for them.
std::string format_f64(double value);
std::string format_f32(float value);

// Appends `text` as a JSON string with its quotes. Only the quote, the backslash and control
// characters are escaped; `text` must be valid UTF-8.
void append_quoted(std::string& out, std::string_view text);

// A text as a quoted, escaped literal for error messages: string "a\"b".
std::string debug_quoted(std::string_view text);

}  // namespace pelmor::json
