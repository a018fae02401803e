#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/error.hpp"
#include "core/json/value.hpp"

namespace pelmor::json {

// Deeper nesting than this is refused: readers walk documents recursively.
inline constexpr std::size_t kMaxDepth = 128;

// Reads JSON text into a document that keeps members in written order, repeated keys and the
// position of every value. Syntax errors end in " at line L column C".
Result<Document> parse_document(std::string_view text);

// Reads JSON text into a value tree. A repeated key is refused ("duplicate key `k`") rather
// than silently keeping one of its values.
Result<Value> parse_value(std::string_view text);

}  // namespace pelmor::json
