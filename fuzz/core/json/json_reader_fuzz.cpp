// Any bytes through the JSON readers: the document reader, the value-tree reader and a record
// read straight from the text. None may crash, and the two readers must agree on what is JSON:
// a text that reads as a document reads as a value tree, and the tree written back reads as
// the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace pelmor;

struct Entry {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::int32_t> count;
  std::vector<std::string> tags;
  std::map<std::string, bool> flags;
  json::Value details;

  static auto json_record() {
    using R = Entry;
    return json::record("Entry", json::required("name", &R::name),
                        json::required("size", &R::size).alias("total_size"),
                        json::nullable("count", &R::count), json::defaulted("tags", &R::tags),
                        json::defaulted("flags", &R::flags),
                        json::defaulted("details", &R::details));
  }
};

[[noreturn]] void finding(const char* what, std::string_view detail) {
  std::fprintf(stderr, "json_reader_fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = json::parse_document(text);
  auto value = json::parse_value(text);
  if (document.has_value() != value.has_value()) {
    finding("the document and value-tree readers disagree", value ? "" : value.error().message);
  }
  (void)json::from_text<Entry>(text);
  (void)json::from_text<std::vector<Entry>>(text);
  if (!value) return 0;
  (void)json::from_value<Entry>(*value);
  auto written = json::to_text(*value);
  if (!written) finding("a parsed tree cannot be written", written.error().message);
  auto again = json::parse_value(*written);
  if (!again) finding("a written tree does not read", again.error().message);
  if (*again != *value) finding("a written tree reads differently", *written);
  return 0;
}
