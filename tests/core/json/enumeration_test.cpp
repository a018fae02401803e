/*
 * Checks how enumerations are written to and read from JSON. The Event template declares one
 * variant type under four tagging rules, so the same four alternatives pass through the same
 * helpers and just the JSON shape differs; text_of writes a value, and index_of reads one and
 * tells which alternative was chosen. Faulty input runs from a table whose rows carry their own
 * reader function. Plain enumerations with fixed names follow at the end, with the wording of
 * their unknown-variant errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/json/json.hpp"
#include "test_records.hpp"

namespace pelmor::json::testing {
namespace {

// One data-carrying enumeration declared in every tagging form.
template <Tagging kForm>
struct Event {
  struct Failed {
    std::string message;
    std::optional<std::uint32_t> code;
  };
  struct Idle {};

  // The order is that of the variants named in json_enum(), which are paired by position: a
  // std::string, third here, is written under "Label". Reordering one list alone would give values
  // the wrong names, and the tests below rely on the indexes 0 to 3.
  std::variant<Failed, Idle, std::string, SoftwareTarget> value;

  static TaggingRule rule() {
    switch (kForm) {
      case Tagging::kExternal:
        return externally_tagged();
      case Tagging::kInternal:
        return internally_tagged("kind");
      case Tagging::kAdjacent:
        return adjacently_tagged("kind", "details");
      case Tagging::kUntagged:
        return untagged();
    }
    // Reached just for a value that is no enumerator; it gives the function a result on that path
    // too.
    return externally_tagged();
  }

  static auto json_enum() {
    return json::tagged_enum(
        "Event", &Event::value, rule(),
        json::struct_variant("Failed", json::required("message", &Failed::message),
                             json::nullable("code", &Failed::code)),
        json::unit_variant("Idle"), json::newtype_variant("Label"),
        json::newtype_variant("Target"));
  }
};

using External = Event<Tagging::kExternal>;
using Internal = Event<Tagging::kInternal>;
using Adjacent = Event<Tagging::kAdjacent>;
using Untagged = Event<Tagging::kUntagged>;

// E is named by the caller and Alt deduced, so a call can store whichever alternative it is given.
// A failed write comes back as text with "error: " in front, which lets it be compared like a
// success.
template <class E, class Alt>
std::string text_of(Alt alt) {
  E e{std::move(alt)};
  auto text = to_text(e);
  return text ? *text : "error: " + text.error().message;
}

TEST(TaggedEnumTest, WrittenForms) {
  using F = External::Failed;
  EXPECT_EQ(text_of<External>(F{"m", 5}), R"({"Failed":{"message":"m","code":5}})");
  EXPECT_EQ(text_of<External>(External::Idle{}), R"("Idle")");
  EXPECT_EQ(text_of<External>(std::string("x")), R"({"Label":"x"})");

  EXPECT_EQ(text_of<Internal>(Internal::Failed{"m", std::nullopt}),
            R"({"kind":"Failed","message":"m","code":null})");
  EXPECT_EQ(text_of<Internal>(Internal::Idle{}), R"({"kind":"Idle"})");
  EXPECT_EQ(text_of<Internal>(SoftwareTarget{"i", "n"}),
            R"({"kind":"Target","id":"i","name":"n"})");
  // The internal tag sits among the record's own members, so a bare string leaves no object to put
  // it in and the write fails.
  EXPECT_EQ(text_of<Internal>(std::string("x")),
            "error: an internally tagged variant can only hold a record");

  EXPECT_EQ(text_of<Adjacent>(Adjacent::Failed{"m", 1}),
            R"({"kind":"Failed","details":{"message":"m","code":1}})");
  EXPECT_EQ(text_of<Adjacent>(Adjacent::Idle{}), R"({"kind":"Idle"})");
  EXPECT_EQ(text_of<Adjacent>(std::string("x")), R"({"kind":"Label","details":"x"})");

  EXPECT_EQ(text_of<Untagged>(Untagged::Failed{"m", 1}), R"({"message":"m","code":1})");
  // Without a tag the variant's name is lost, and an empty variant leaves just null.
  EXPECT_EQ(text_of<Untagged>(Untagged::Idle{}), "null");
  EXPECT_EQ(text_of<Untagged>(std::string("x")), R"("x")");
}

template <class E>
std::size_t index_of(std::string_view text) {
  auto e = from_text<E>(text);
  // 99 is no index of a four-alternative variant, so a failed read cannot pass for a match.
  return e ? e->value.index() : 99;
}

TEST(TaggedEnumTest, ReadForms) {
  EXPECT_EQ(index_of<External>(R"({"Failed":{"message":"m"}})"), 0u);
  EXPECT_EQ(index_of<External>(R"({"Failed":["m",3]})"), 0u);
  EXPECT_EQ(index_of<External>(R"("Idle")"), 1u);
  EXPECT_EQ(index_of<External>(R"({"Idle":null})"), 1u);
  EXPECT_EQ(index_of<External>(R"({"Label":"x"})"), 2u);
  // The tag is found wherever it stands, here after the field it governs.
  EXPECT_EQ(index_of<Internal>(R"({"message":"m","kind":"Failed"})"), 0u);
  EXPECT_EQ(index_of<Internal>(R"({"kind":"Idle","extra":1})"), 1u);
  EXPECT_EQ(index_of<Internal>(R"({"kind":"Target","id":"i","name":"n"})"), 3u);
  EXPECT_EQ(index_of<Adjacent>(R"({"details":{"message":"m"},"kind":"Failed"})"), 0u);
  EXPECT_EQ(index_of<Adjacent>(R"({"kind":"Idle"})"), 1u);
  EXPECT_EQ(index_of<Adjacent>(R"({"kind":"Label","details":"x","other":2})"), 2u);
  EXPECT_EQ(index_of<Untagged>(R"({"message":"m"})"), 0u);
  EXPECT_EQ(index_of<Untagged>("null"), 1u);
  EXPECT_EQ(index_of<Untagged>(R"("x")"), 2u);

  auto failed =
      from_value<Adjacent>(Value::parse(R"({"kind":"Failed","details":{"message":"m","code":7}})"));
  ASSERT_TRUE(failed);
  EXPECT_EQ(std::get<0>(failed->value).code, 7u);
}

struct EnumError {
  const char* label;
  // Points to an instantiated helper, which fixes both the type read and the route: value_error
  // goes through a value tree, text_error through the document text, and the latter adds the
  // position.
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;
};

// The repeated-key rows use text_error, since a value tree keeps a key once and the repetition
// would be gone. The position is the end of the second key: in the "kind" row the comma after the
// first pair is at column 15, and the second "kind" takes columns 16 to 21.
const EnumError kEnumErrors[] = {
    {"external unknown", value_error<External>, R"("Busy")",
     "unknown variant `Busy`, expected one of `Failed`, `Idle`, `Label`, `Target`"},
    {"external struct given as a name", value_error<External>, R"("Failed")",
     "invalid type: unit variant, expected struct variant"},
    {"external newtype given as a name", value_error<External>, R"("Label")",
     "invalid type: unit variant, expected newtype variant"},
    {"external struct of the wrong kind", value_error<External>, R"({"Failed":1})",
     "invalid type: integer `1`, expected struct variant Event::Failed"},
    {"external struct array too short", value_error<External>, R"({"Failed":[]})",
     "invalid length 0, expected struct variant Event::Failed with 2 elements"},
    {"external struct missing field", value_error<External>, R"({"Failed":{}})",
     "missing field `message`"},
    {"internal not an object", value_error<Internal>, R"("Idle")",
     "invalid type: string \"Idle\", expected internally tagged enum Event"},
    {"internal without tag", value_error<Internal>, R"({"message":"m"})", "missing field `kind`"},
    {"internal tag not a string", value_error<Internal>, R"({"kind":1})",
     "invalid type: integer `1`, expected variant identifier"},
    {"internal unknown", value_error<Internal>, R"({"kind":"failed"})",
     "unknown variant `failed`, expected one of `Failed`, `Idle`, `Label`, `Target`"},
    {"internal repeated tag", text_error<Internal>, R"({"kind":"Idle","kind":"Idle"})",
     "duplicate field `kind` at line 1 column 21"},
    {"adjacent not an object", value_error<Adjacent>, "[]",
     "invalid type: sequence, expected adjacently tagged enum Event"},
    {"adjacent without content", value_error<Adjacent>, R"({"kind":"Label"})",
     "missing field `details`"},
    {"adjacent unit with content", value_error<Adjacent>, R"({"kind":"Idle","details":3})",
     "invalid type: integer `3`, expected unit"},
    {"adjacent repeated content", text_error<Adjacent>,
     R"({"kind":"Label","details":"a","details":"b"})",
     "duplicate field `details` at line 1 column 39"},
    {"untagged nothing matches", value_error<Untagged>, "5",
     "data did not match any variant of untagged enum Event"},
};

TEST(TaggedEnumTest, ErrorTexts) {
  for (const auto& c : kEnumErrors) EXPECT_EQ(c.read(c.input), c.expected) << c.label;
}

enum class Pair { kOn, kOff };
// An enum class cannot have member functions, so its description is a free overload; the
// type_identity argument selects it without needing a value.
auto json_enum(std::type_identity<Pair>) {
  return json::string_enum<Pair>("Pair", {{Pair::kOn, "on"}, {Pair::kOff, "off"}});
}
enum class Single { kOnly };
auto json_enum(std::type_identity<Single>) {
  return json::string_enum<Single>("Single", {{Single::kOnly, "only"}});
}

// Two names are joined by "or", while a longer list is introduced by "one of".
TEST(StringEnumTest, UnknownVariantListsOneTwoOrMany) {
  EXPECT_EQ(value_error<Single>(R"("x")"), "unknown variant `x`, expected `only`");
  EXPECT_EQ(value_error<Pair>(R"("x")"), "unknown variant `x`, expected `on` or `off`");
  EXPECT_EQ(value_error<ServiceStartupType>(R"("")"),
            "unknown variant ``, expected one of `Automatic`, `AutomaticDelayed`, `Manual`, "
            "`Disabled`");
}

TEST(StringEnumTest, WrittenAsItsName) {
  EXPECT_EQ(*to_text(ServiceStatus::kContinuePending), R"("Continue Pending")");
  EXPECT_EQ(*to_text(std::vector<Pair>{Pair::kOff, Pair::kOn}), R"(["off","on"])");
}

}  // namespace
}  // namespace pelmor::json::testing
