// The record codec's round trip: whatever reads as a record, from text or from a value tree,
// writes back in each form, and what was written reads as the same record and writes the same
// text again. A mismatch aborts with both texts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace {

using namespace pelmor;

enum class Status { kStopped, kRunning, kContinuePending };

// An enum cannot carry a static json_enum of its own, so the mapping is a free function. The
// type_identity parameter lets argument-dependent lookup find it through Status, which is why it
// belongs in the same namespace.
auto json_enum(std::type_identity<Status>) {
  using enum Status;
  // The texts are the JSON form and need not match the enumerators: kContinuePending is written
  // with a space, as "Continue Pending".
  return json::string_enum<Status>(
      "Status",
      {{kStopped, "Stopped"}, {kRunning, "Running"}, {kContinuePending, "Continue Pending"}});
}

struct Stat {
  std::uint64_t count = 0;
  std::uint64_t size = 0;

  static auto json_record() {
    using R = Stat;
    return json::record("Stat", json::required("count", &R::count),
                        json::required("size", &R::size));
  }
  friend bool operator==(const Stat&, const Stat&) = default;
};

// Timeout and Internal have no json_record; Failure lists their fields in its variants, so a field
// added here must be added there too.
struct Timeout {
  std::string service_name;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const Timeout&, const Timeout&) = default;
};

struct Internal {
  std::string message;
  friend bool operator==(const Internal&, const Internal&) = default;
};

// The tag and the fields sit side by side, as in
// {"kind":"Timeout","details":{"service_name":"a","duration_ms":5}}. A default Failure holds a
// Timeout, the variant's first alternative.
struct Failure {
  std::variant<Timeout, Internal> value;

  static auto json_enum() {
    return json::tagged_enum(
        "Failure", &Failure::value, json::adjacently_tagged("kind", "details"),
        json::struct_variant("Timeout", json::required("service_name", &Timeout::service_name),
                             json::required("duration_ms", &Timeout::duration_ms)),
        json::struct_variant("Internal", json::required("message", &Internal::message)));
  }
  friend bool operator==(const Failure&, const Failure&) = default;
};

// One field of every kind the records of the program use.
struct Probe {
  std::string id;
  std::chrono::sys_seconds timestamp{};
  std::int64_t total_size = 0;
  std::int32_t confidence = 0;
  std::uint8_t level = 0;
  // Both floating-point fields are compared exactly after reading back, so the writer has to give
  // enough digits for the same value to return, for 0.1 as well as for 0.5.
  double ratio = 0;
  // The initial values of scale and animations are repeated as defaults in json_record. Keep the
  // two in step, or a Probe read without these keys differs from a default-constructed one.
  float scale = 1.0f;
  bool enabled = false;
  bool animations = true;
  std::optional<std::string> publisher;
  std::vector<std::filesystem::path> paths;
  std::map<std::string, Stat> stats;
  Status status = Status::kStopped;
  std::optional<Failure> failure;
  json::Value details;

  static auto json_record() {
    using R = Probe;
    // Only the timestamp and the total size are required, so {"timestamp":0,"totalSize":0} reads
    // as a Probe with scale 1 and animations true. The size may also arrive as "total_size".
    return json::record(
        "Probe", json::defaulted("id", &R::id),
        json::required("timestamp", &R::timestamp).with(json::unix_seconds),
        json::required("totalSize", &R::total_size).alias("total_size"),
        json::defaulted("confidence", &R::confidence), json::defaulted("level", &R::level),
        json::defaulted("ratio", &R::ratio), json::defaulted("scale", &R::scale, 1.0f),
        json::defaulted("enabled", &R::enabled),
        json::defaulted("animations", &R::animations, true)
            .with(json::BoolOrText{"Disabled", "a boolean or a word"}),
        json::nullable("publisher", &R::publisher), json::defaulted("paths", &R::paths),
        json::defaulted("stats", &R::stats), json::defaulted("status", &R::status),
        json::nullable("failure", &R::failure), json::defaulted("details", &R::details));
  }
  // Compares every member, so a new field joins the check by itself. It must still be listed in
  // json_record: unlisted, it would keep its default on both sides and go untested.
  friend bool operator==(const Probe&, const Probe&) = default;
};

// The lengths are passed to printf because a string_view need not end in NUL. As the function
// never returns, callers may dereference a result right after reporting that it is empty.
[[noreturn]] void mismatch(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "record_round_trip_fuzz: %s\n  first:  %.*s\n  second: %.*s\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()),
               second.data());
  std::abort();
}

// The reference is the compact text written from the record, not the fuzzer's input, since that
// may use an alias, other spacing or omitted defaults and still be the same record.
template <class T>
void round_trip(const T& record) {
  auto text = json::to_text(record);
  auto indented = json::to_indented_text(record);
  auto tree = json::to_value(record);
  // Compact text, indented text and tree must succeed or fail together. Once this holds, testing
  // text alone is enough before the other two are dereferenced.
  if (text.has_value() != indented.has_value() || text.has_value() != tree.has_value()) {
    mismatch("the writer's forms disagree on whether the record can be written",
             text ? *text : text.error().message, indented ? *indented : indented.error().message);
  }
  // A record that cannot be written (a path with no UTF-8 form) has nothing to read back.
  if (!text) return;
  // Both forms are rewritten as compact text, so the indented one must also lead back to exactly
  // *text.
  for (const std::string* form : {&*text, &*indented}) {
    auto again = json::from_text<T>(*form);
    if (!again) mismatch("a written record does not read", *form, again.error().message);
    if (!(*again == record)) mismatch("a written record reads differently", *text, *form);
    auto rewritten = json::to_text(*again);
    if (!rewritten || *rewritten != *text) {
      mismatch("a read-back record writes differently", *text,
               rewritten ? *rewritten : rewritten.error().message);
    }
  }
  // The tree is read without passing through text, which tests from_value on its own. Here the
  // records are compared, with no second writing.
  auto from_tree = json::from_value<T>(*tree);
  if (!from_tree) mismatch("a written tree does not read", *text, from_tree.error().message);
  if (!(*from_tree == record)) mismatch("a written tree reads differently", *text, "");
}

// Reading from text and reading from a parsed tree are separate roads, and each record obtained
// goes through the round trip. Input that does not read is no finding: {} parses as a tree but
// lacks a Probe's required fields, so nothing is checked.
template <class T>
void check(std::string_view input) {
  if (auto record = json::from_text<T>(input)) round_trip(*record);
  if (auto value = json::parse_value(input)) {
    if (auto record = json::from_value<T>(*value)) round_trip(*record);
  }
}

}  // namespace

// The same bytes are tried as one Probe and as an array of them, so [] still exercises the codec
// with an empty vector.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check<Probe>(input);
  check<std::vector<Probe>>(input);
  return 0;
}
