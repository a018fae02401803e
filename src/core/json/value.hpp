#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// nlohmann::json's members and its text writer are generated once, in value.cpp, rather than in
// every unit that touches a Value (at -O0 with the sanitizers, a few hundred kilobytes of code
// each).
extern template class nlohmann::basic_json<>;
extern template class nlohmann::detail::serializer<nlohmann::json>;

namespace pelmor::json {

// A parsed JSON value tree. Objects keep their members ordered by key in ascending byte
// order, and a key holds one value: this is the form of command arguments and of the values
// kept in key-value store files.
using Value = nlohmann::json;

// The kinds a reader tells apart. Integers are split by sign because that is what decides
// whether they fit a field: a non-negative integer is always `kUnsigned`, whatever type the
// tree used to hold it.
enum class Kind : std::uint8_t {
  kNull,
  kBool,
  kNegative,
  kUnsigned,
  kFloat,
  kString,
  kArray,
  kObject,
  kBytes,
};

struct Member;

// One value of a document read from JSON text. Unlike `Value` it keeps object members in the
// order they were written, keeps repeated keys, and remembers the byte offset just past each
// value so that a reader's error can say where in the text the fault is.
struct Content {
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t negative = 0;
  std::uint64_t unsigned_value = 0;
  double floating = 0;
  std::string string;
  std::vector<Content> elements;
  std::vector<Member> members;
  std::size_t end = 0;
};

struct Member {
  std::string key;
  std::size_t key_end = 0;
  Content value;
};

// A whole document parsed from text, with what it takes to turn offsets into line and column.
struct Document {
  Content root;
  std::vector<std::size_t> line_breaks;  // offsets of every '\n', ascending
};

}  // namespace pelmor::json
