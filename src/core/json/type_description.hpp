#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelmor::json {

// The type of a value as the front end's generated bindings see it. Every record that crosses
// the bridge describes itself from the same declaration that reads and writes it.
enum class Primitive : std::uint8_t {
  kBool,
  kI8,
  kI16,
  kI32,
  kI64,
  kI128,
  kISize,
  kU8,
  kU16,
  kU32,
  kU64,
  kU128,
  kUSize,
  kF32,
  kF64,
  kChar,
  kString,
};

// "bool", "i32", "u64", "f64", "char", "string", ...
std::string_view primitive_name(Primitive primitive);

struct TypeDescription;
struct GenericArgument;

// A named record (structure or enumeration) by reference. The identifier is the same for
// every reference to one record type and differs between record types; a generic record has
// one identifier whatever its arguments are bound to.
struct RecordReference {
  std::string name;
  std::uint64_t type_id = 0;
  std::vector<GenericArgument> generics;  // (parameter name, bound type), in parameter order
};

struct TypeDescription {
  enum class Kind : std::uint8_t {
    kPrimitive,
    kOptional,   // items[0] or null
    kList,       // a sequence of items[0]
    kMap,        // an object from items[0] (text) to items[1]
    kTuple,      // a fixed-length array of items; no items is the unit type
    kReference,  // a named record
    kGeneric,    // a generic parameter of the record being defined, by name
    kAny,        // any JSON value
    kChannel,    // a per-call channel pushing items[0]
  };

  Kind kind = Kind::kTuple;
  Primitive primitive = Primitive::kBool;
  std::vector<TypeDescription> items;
  RecordReference reference;
  std::string generic;

  static TypeDescription of(Primitive primitive);
  static TypeDescription unit();
  static TypeDescription optional(TypeDescription item);
  static TypeDescription list(TypeDescription item);
  static TypeDescription map(TypeDescription key, TypeDescription value);
  static TypeDescription tuple(std::vector<TypeDescription> items);
  static TypeDescription record(RecordReference reference);
  static TypeDescription generic_parameter(std::string name);
  static TypeDescription any();
  static TypeDescription channel(TypeDescription item);

  bool is_unit() const { return kind == Kind::kTuple && items.empty(); }
};

struct GenericArgument {
  std::string name;
  TypeDescription type;
};

bool operator==(const TypeDescription& a, const TypeDescription& b);
bool operator==(const RecordReference& a, const RecordReference& b);
bool operator==(const GenericArgument& a, const GenericArgument& b);

struct FieldDefinition {
  std::string name;  // the JSON name
  std::string doc;
  TypeDescription type;
  bool optional = false;  // the key may be left out (a defaulted field, or one omitted when empty)
  bool flatten = false;   // the fields of `type` stand in this record's object
};

// How an enumeration's variants are told apart in JSON.
enum class Tagging : std::uint8_t {
  kExternal,  // "Name" or {"Name": content}
  kInternal,  // {tag: "Name", ...fields}
  kAdjacent,  // {tag: "Name", content: ...}
  kUntagged,  // the content alone
};

struct VariantDefinition {
  enum class Shape : std::uint8_t { kUnit, kUnnamed, kNamed };

  std::string name;
  std::string doc;
  Shape shape = Shape::kUnit;
  std::vector<TypeDescription> unnamed;  // kUnnamed
  std::vector<FieldDefinition> fields;   // kNamed
};

struct RecordDefinition {
  enum class Shape : std::uint8_t { kPlaceholder, kStruct, kEnum };

  std::string name;
  std::string doc;
  std::uint64_t type_id = 0;
  std::vector<std::string> generics;  // generic parameter names
  Shape shape = Shape::kPlaceholder;
  std::vector<FieldDefinition> fields;   // kStruct
  Tagging tagging = Tagging::kExternal;  // kEnum
  std::string tag;
  std::string content;
  std::vector<VariantDefinition> variants;  // kEnum
};

// The definitions of every named record referenced so far, in order of first use. A
// placeholder is entered before a definition is built, so records that refer to themselves
// are described once and the walk ends.
class TypeCatalog {
 public:
  bool contains(std::uint64_t type_id) const { return index_.contains(type_id); }
  const RecordDefinition* find(std::uint64_t type_id) const;
  // The first definition of that name, for lookups by people and tests.
  const RecordDefinition* find(std::string_view name) const;

  // Enters a placeholder; false when the identifier is already known.
  bool reserve(std::uint64_t type_id, std::string name);
  // Fills in (or adds) the definition of `definition.type_id`.
  void define(RecordDefinition definition);
  // Takes a definition out again (the bindings never declare the channel placeholder).
  bool remove(std::uint64_t type_id);

  const std::vector<RecordDefinition>& definitions() const { return definitions_; }
  std::size_t size() const { return definitions_.size(); }

 private:
  std::vector<RecordDefinition> definitions_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
};

// A stable identifier of a C++ type, from its name as the compiler spells it (FNV-1a).
template <class T>
constexpr std::string_view type_signature() {
  return __PRETTY_FUNCTION__;
}

constexpr std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

template <class T>
constexpr std::uint64_t type_id() {
  return fnv1a(type_signature<T>());
}

}  // namespace pelmor::json
