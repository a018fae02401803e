#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pelmor::core {

// One way of finding a hexadecimal Windows code in a status text. Each matcher is a
// hand-written, linear-time equivalent of the regular expression in `pattern`: it returns
// the digits held by the expression's one capture group in its leftmost match, or nothing.
// Hand-written so that no text, however long, can make matching recurse or backtrack.
struct ResultCodePattern {
  std::string_view pattern;
  std::optional<std::string_view> (*find_code)(std::string_view text);
};

// The five patterns in the order they are tried; fixed for the life of the process.
std::span<const ResultCodePattern> result_code_patterns();

struct TaskResultCode {
  std::uint32_t code;
  std::string_view text;
};

// The 163 known codes in ascending order, and the text of one of them.
std::span<const TaskResultCode> known_task_result_codes();
std::optional<std::string_view> task_result_code_text(std::uint32_t code);

// Turns a status text such as the last-run result of a scheduled task into the short
// message the front end shows: the known code's text, or the status text with a remark
// when its code is unknown or cannot be found. Never fails.
std::string format_task_result_code(std::string_view status_text);

}  // namespace pelmor::core
