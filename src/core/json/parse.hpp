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

// Reads JSON text into a value tree: the generic reading of command arguments, stored files
// and database rows. A key an object repeats keeps its last value, and the members are held
// (and visited) in ascending byte order of their keys, not in the order written. Records read
// straight from text (`from_text`) stay strict: there a repeated field is refused.
Result<Value> parse_value(std::string_view text);

}  // namespace pelmor::json
