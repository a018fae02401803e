#include "core/json/json.hpp"

#include <algorithm>

#include "core/base/utf.hpp"
#include "core/json/text.hpp"

namespace pelmor::json {

std::string string_to_invoke_body(std::string text) {
  // A reply must be UTF-8 to reach the front end at all; a text that is not keeps what it can.
  if (!base::is_valid_utf8(text)) text = base::utf16_to_utf8_lossy(base::utf8_to_utf16_lossy(text));
  std::string body;
  body.reserve(std::max<std::size_t>(128, text.size() + 2));
  append_quoted(body, text);
  return body;
}

}  // namespace pelmor::json
