/*
 * Builds descriptions of value types and keeps a catalog of named record definitions. A
 * description is a tree whose nested types sit in `items`, while a record appears just as a name,
 * an identifier and its bound generics, so a record that refers to itself still has a finite
 * description. The catalog pairs a vector, in order of first entry, with a map from identifier to
 * vector position, and each change has to keep the two in step.
 */
#include "core/json/type_description.hpp"

#include <algorithm>
#include <utility>

namespace pelmor::json {

std::string_view primitive_name(Primitive primitive) {
  switch (primitive) {
    case Primitive::kBool:
      return "bool";
    case Primitive::kI8:
      return "i8";
    case Primitive::kI16:
      return "i16";
    case Primitive::kI32:
      return "i32";
    case Primitive::kI64:
      return "i64";
    case Primitive::kI128:
      return "i128";
    case Primitive::kISize:
      return "isize";
    case Primitive::kU8:
      return "u8";
    case Primitive::kU16:
      return "u16";
    case Primitive::kU32:
      return "u32";
    case Primitive::kU64:
      return "u64";
    case Primitive::kU128:
      return "u128";
    case Primitive::kUSize:
      return "usize";
    case Primitive::kF32:
      return "f32";
    case Primitive::kF64:
      return "f64";
    case Primitive::kChar:
      return "char";
    case Primitive::kString:
      return "string";
  }
  // Reached just when the value matches none of the enumerators, for example after a cast from an
  // integer.
  return "?";
}

TypeDescription TypeDescription::of(Primitive primitive) {
  TypeDescription t;
  t.kind = Kind::kPrimitive;
  t.primitive = primitive;
  return t;
}

// The default member values already describe a tuple without items, so this compares equal to
// tuple() called with an empty vector.
TypeDescription TypeDescription::unit() { return TypeDescription{}; }

TypeDescription TypeDescription::optional(TypeDescription item) {
  TypeDescription t;
  t.kind = Kind::kOptional;
  t.items.push_back(std::move(item));
  return t;
}

TypeDescription TypeDescription::list(TypeDescription item) {
  TypeDescription t;
  t.kind = Kind::kList;
  t.items.push_back(std::move(item));
  return t;
}

TypeDescription TypeDescription::map(TypeDescription key, TypeDescription value) {
  TypeDescription t;
  t.kind = Kind::kMap;
  t.items.push_back(std::move(key));
  t.items.push_back(std::move(value));
  return t;
}

TypeDescription TypeDescription::tuple(std::vector<TypeDescription> items) {
  TypeDescription t;
  t.kind = Kind::kTuple;
  t.items = std::move(items);
  return t;
}

TypeDescription TypeDescription::record(RecordReference reference) {
  TypeDescription t;
  t.kind = Kind::kReference;
  t.reference = std::move(reference);
  return t;
}

TypeDescription TypeDescription::generic_parameter(std::string name) {
  TypeDescription t;
  t.kind = Kind::kGeneric;
  t.generic = std::move(name);
  return t;
}

TypeDescription TypeDescription::any() {
  TypeDescription t;
  t.kind = Kind::kAny;
  return t;
}

TypeDescription TypeDescription::channel(TypeDescription item) {
  TypeDescription t;
  t.kind = Kind::kChannel;
  t.items.push_back(std::move(item));
  return t;
}

// Members that a kind does not use keep their defaults in the factories, so comparing them all
// needs no switch on the kind. The comparison recurses through items and generic arguments, but
// never into a record's definition.
bool operator==(const TypeDescription& a, const TypeDescription& b) {
  return a.kind == b.kind && a.primitive == b.primitive && a.items == b.items &&
         a.reference == b.reference && a.generic == b.generic;
}

bool operator==(const RecordReference& a, const RecordReference& b) {
  return a.name == b.name && a.type_id == b.type_id && a.generics == b.generics;
}

bool operator==(const GenericArgument& a, const GenericArgument& b) {
  return a.name == b.name && a.type == b.type;
}

// The pointer leads into the vector, so reserve(), define() or remove() can invalidate it. A hit
// may still be a placeholder, which its `shape` tells.
const RecordDefinition* TypeCatalog::find(std::uint64_t type_id) const {
  const auto it = index_.find(type_id);
  return it == index_.end() ? nullptr : &definitions_[it->second];
}

// Names are not checked for uniqueness, so this scans in entry order, whereas the identifier
// lookup goes through the index.
const RecordDefinition* TypeCatalog::find(std::string_view name) const {
  const auto it = std::find_if(definitions_.begin(), definitions_.end(),
                               [&](const RecordDefinition& d) { return d.name == name; });
  return it == definitions_.end() ? nullptr : &*it;
}

bool TypeCatalog::reserve(std::uint64_t type_id, std::string name) {
  if (contains(type_id)) return false;
  RecordDefinition placeholder;
  placeholder.name = std::move(name);
  placeholder.type_id = type_id;
  // The size before the push is the position the placeholder is about to take: 0 in an empty
  // catalog, 1 for the next record.
  index_.emplace(type_id, definitions_.size());
  definitions_.push_back(std::move(placeholder));
  return true;
}

void TypeCatalog::define(RecordDefinition definition) {
  const auto it = index_.find(definition.type_id);
  if (it != index_.end()) {
    // Overwriting in place keeps the position won by reserve(): after reserving A then B, defining
    // B first still leaves A at 0 and B at 1.
    definitions_[it->second] = std::move(definition);
    return;
  }
  index_.emplace(definition.type_id, definitions_.size());
  definitions_.push_back(std::move(definition));
}

bool TypeCatalog::remove(std::uint64_t type_id) {
  const auto it = index_.find(type_id);
  if (it == index_.end()) return false;
  definitions_.erase(definitions_.begin() + static_cast<std::ptrdiff_t>(it->second));
  // Erasing shifts the later definitions down, so their stored positions are stale. Removing A
  // from A, B, C moves B from 1 to 0 and C from 2 to 1.
  index_.clear();
  for (std::size_t i = 0; i < definitions_.size(); ++i) index_.emplace(definitions_[i].type_id, i);
  return true;
}

}  // namespace pelmor::json
