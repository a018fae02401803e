/*
 * Maps C++ enums and classes holding a std::variant to and from JSON, driven by a descriptor that
 * the type declares through json_enum. enum_of builds the descriptor once, and Codec<T> hands it
 * to read_enum, write_enum or describe_enum, where the descriptor's type picks the overload.
 * Reading finds a name's position in wire_names and takes the entry there; for a class, that
 * position becomes a compile-time index that selects the alternative to fill. Untagged input has
 * no name, so the alternatives are tried in turn. This rests on the descriptor's lists and the
 * alternatives sharing one order.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace pelmor::json {

// ---- Enumerations without data: a C++ enum written as the JSON string of its name. ------------
//
//   enum class ServiceStartupType { kAutomatic, kManual };
//   inline auto json_enum(std::type_identity<ServiceStartupType>) {
//     using enum ServiceStartupType;
//     return json::string_enum<ServiceStartupType>(
//         "ServiceStartupType", {{kAutomatic, "Automatic"}, {kManual, "Manual"}});
//   }
//
// On input the name is compared byte for byte; {"Name": null} is read as "Name" too.

template <class E>
struct EnumName {
  E value;
  // The descriptor keeps views, not text, and lives in a static, so names and docs must last as
  // long; string literals do.
  std::string_view name;
  std::string_view doc{};
};

template <class E>
struct StringEnum {
  std::string_view name;
  std::vector<EnumName<E>> values;
  // Same order as values, so a position from find_name indexes both lists.
  std::vector<std::string_view> wire_names;
  std::string_view doc_text{};

  // Returns a changed copy, so it can be chained onto string_enum(...) inside json_enum.
  StringEnum doc(std::string_view text) const {
    StringEnum e = *this;
    e.doc_text = text;
    return e;
  }
};

// Two entries may carry one value: both names are then read, and write_enum writes the first. If a
// name is repeated, find_name finds only its first entry.
template <class E>
StringEnum<E> string_enum(std::string_view name, std::initializer_list<EnumName<E>> values) {
  static_assert(std::is_enum_v<E>);
  StringEnum<E> e{name, values, {}};
  for (const auto& v : e.values) e.wire_names.push_back(v.name);
  return e;
}

// ---- Enumerations with data: a class holding a std::variant, one variant per alternative. ------
//
//   struct Shape {
//     struct Circle { double radius = 0; };
//     struct Nothing {};
//     std::variant<Circle, Nothing, std::string> value;
//     static auto json_enum() {
//       return json::tagged_enum("Shape", &Shape::value, json::adjacently_tagged("type", "data"),
//                                json::struct_variant("Circle", json::required("radius",
//                                &Circle::radius)), json::unit_variant("Nothing"),
//                                json::newtype_variant("Label"));
//     }
//   };
//
// Variants are matched to the alternatives by position, so two variants may carry one type.

struct TaggingRule {
  Tagging form = Tagging::kExternal;
  // Empty unless the form uses it: internal and adjacent forms set tag, the adjacent form alone
  // sets content.
  std::string_view tag;
  std::string_view content;
};

inline TaggingRule externally_tagged() { return {Tagging::kExternal, {}, {}}; }
inline TaggingRule internally_tagged(std::string_view tag) { return {Tagging::kInternal, tag, {}}; }
inline TaggingRule adjacently_tagged(std::string_view tag, std::string_view content) {
  return {Tagging::kAdjacent, tag, content};
}
inline TaggingRule untagged() { return {Tagging::kUntagged, {}, {}}; }

// A variant without content.
struct UnitVariant {
  std::string_view name;
  std::string_view doc_text{};
  UnitVariant doc(std::string_view text) const { return {name, text}; }
};

// A variant whose content is its alternative's own JSON form (one unnamed field).
struct NewtypeVariant {
  std::string_view name;
  std::string_view doc_text{};
  NewtypeVariant doc(std::string_view text) const { return {name, text}; }
};

// A variant with named fields, declared like a record's fields over the alternative's members.
template <class Alt, class... Fs>
struct StructVariant {
  using alternative_type = Alt;
  std::string_view name;
  std::tuple<Fs...> fields;
  std::string_view doc_text{};

  StructVariant doc(std::string_view text) const {
    StructVariant v = *this;
    v.doc_text = text;
    return v;
  }
};

inline UnitVariant unit_variant(std::string_view name) { return {name}; }
inline NewtypeVariant newtype_variant(std::string_view name) { return {name}; }

// Without fields there are no members to tell the type from, so the caller names it, as in
// struct_variant<Nothing>("Nothing").
template <class Alt = void, class... Fs>
auto struct_variant(std::string_view name, Fs... fields) {
  using A = typename detail::RecordOf<Alt, Fs...>::type;
  static_assert(!std::is_void_v<A>, "a variant without fields names its type");
  return StructVariant<A, Fs...>{name, std::tuple<Fs...>(std::move(fields)...)};
}

template <class Owner, class V, class... Vs>
struct TaggedEnum {
  using owner_type = Owner;
  using variant_type = V;
  std::string_view name;
  // A pointer to member, so one shared descriptor reaches the std::variant inside whichever owner
  // object is being read or written.
  V Owner::*member;
  TaggingRule tagging;
  std::tuple<Vs...> variants;
  // Filled by tagged_enum in the order of variants; a position here is also the index of the
  // alternative in V.
  std::vector<std::string_view> wire_names;
  std::string_view doc_text{};

  TaggedEnum doc(std::string_view text) const {
    TaggedEnum e = *this;
    e.doc_text = text;
    return e;
  }
};

namespace detail {

enum class VariantKind { kUnit, kNewtype, kStruct };

// Classifies a descriptor type at compile time. The primary template answers kUnit for whatever
// has no specialization, so a further kind of variant needs a specialization of its own.
template <class D>
inline constexpr VariantKind kVariantKind = VariantKind::kUnit;
template <>
inline constexpr VariantKind kVariantKind<NewtypeVariant> = VariantKind::kNewtype;
template <class Alt, class... Fs>
inline constexpr VariantKind kVariantKind<StructVariant<Alt, Fs...>> = VariantKind::kStruct;

// A struct variant must name exactly the alternative at its position, because its fields are
// members of that type. Unit and newtype variants carry no type, so for them the check is that
// emplace<I>() can build the alternative without arguments.
template <class V, class D, std::size_t I>
constexpr bool variant_fits() {
  using Alt = std::variant_alternative_t<I, V>;
  if constexpr (kVariantKind<D> == VariantKind::kStruct) {
    return std::is_same_v<typename D::alternative_type, Alt>;
  } else {
    return std::is_default_constructible_v<Alt>;
  }
}

}  // namespace detail

template <class Owner, class V, class... Vs>
TaggedEnum<Owner, V, Vs...> tagged_enum(std::string_view name, V Owner::*member,
                                        TaggingRule tagging, Vs... variants) {
  static_assert(std::variant_size_v<V> == sizeof...(Vs), "one variant per alternative");
  static_assert(
      []<std::size_t... I>(std::index_sequence<I...>) {
        return (detail::variant_fits<V, Vs, I>() && ...);
      }(std::index_sequence_for<Vs...>{}),
      "each struct variant declares its alternative's members");
  TaggedEnum<Owner, V, Vs...> e{
      name, member, tagging, std::tuple<Vs...>(std::move(variants)...), {}};
  // The comma fold runs left to right, which keeps wire_names in step with variants.
  std::apply([&](const auto&... v) { (e.wire_names.push_back(v.name), ...); }, e.variants);
  return e;
}

// An enumeration declares itself like a record: a static json_enum() in a class, or a free
// json_enum(std::type_identity<E>) found by argument-dependent lookup (the only way for a C++
// enum).
namespace detail {
// Takes no argument, so it never fits the call with a type_identity. Its presence ends ordinary
// name lookup here, which leaves argument-dependent lookup to find the type's own json_enum rather
// than one from an enclosing namespace.
void json_enum() = delete;

template <class T>
concept MemberEnum = requires {
  T::json_enum();
};
template <class T>
concept FreeEnum = requires {
  json_enum(std::type_identity<T>{});
};
}  // namespace detail

template <class T>
concept IsEnumeration = detail::MemberEnum<T> || detail::FreeEnum<T>;

template <IsEnumeration T>
const auto& enum_of() {
  // Built on first use and shared afterwards; the language makes concurrent first calls wait for
  // it. A static member json_enum wins when a type offers both forms.
  static const auto descriptor = [] {
    if constexpr (detail::MemberEnum<T>) {
      return T::json_enum();
    } else {
      using detail::json_enum;
      return json_enum(std::type_identity<T>{});
    }
  }();
  return descriptor;
}

namespace detail {

// The variant name and content of an externally tagged value: "Name" or {"Name": content}.
struct ExternalTag {
  std::string_view name;
  // Where an unknown name is reported: the string itself, or the key of the single-member object.
  Spot spot;
  std::optional<Input> content;
};
Result<ExternalTag> split_external(const Input& in);

// The tag and content members of an internally or adjacently tagged object. The tag is
// required and must be a string; `content_key` may be empty.
struct TaggedParts {
  Input tag;
  std::optional<Input> content;
};
Result<TaggedParts> split_tagged(const Input& in, std::string_view tag_key,
                                 std::string_view content_key);

std::optional<std::size_t> find_name(const std::vector<std::string_view>& names,
                                     std::string_view name);

Error unknown_variant_at(const Spot& spot, std::string_view name,
                         const std::vector<std::string_view>& names);

// out is assigned only after name and content have passed, so a failed read leaves it unchanged.
// The name is checked first: an unknown name with unsuitable content is reported as an unknown
// variant.
template <class E>
Status read_enum(const StringEnum<E>& e, const Input& in, E& out) {
  auto tag = split_external(in);
  if (!tag) return fail(std::move(tag.error()));
  const auto index = find_name(e.wire_names, tag->name);
  if (!index) return fail(unknown_variant_at(tag->spot, tag->name, e.wire_names));
  if (tag->content && !tag->content->is_null()) return fail(tag->content->invalid_type("unit"));
  out = e.values[*index].value;
  return {};
}

template <class E>
void write_enum(const StringEnum<E>& e, Writer& w, E value) {
  for (const auto& v : e.values) {
    if (v.value == value) return w.string(v.name);
  }
  // Reached when the value has no entry, such as static_cast<E>(7) for an enum that lists only 0
  // and 1. There is no name to write, so the message gives the number.
  w.fail("value " + std::to_string(static_cast<long long>(value)) + " is not a variant of " +
         std::string(e.name));
}

template <class E>
TypeDescription describe_enum(const StringEnum<E>& e, TypeCatalog& catalog) {
  constexpr std::uint64_t kId = type_id<E>();
  // The definition is built only when reserve returns true; the reference below is returned either
  // way.
  if (catalog.reserve(kId, std::string(e.name))) {
    RecordDefinition definition;
    definition.name = e.name;
    definition.doc = e.doc_text;
    definition.type_id = kId;
    definition.shape = RecordDefinition::Shape::kEnum;
    definition.tagging = Tagging::kExternal;
    for (const auto& v : e.values) {
      VariantDefinition variant;
      variant.name = v.name;
      variant.doc = v.doc;
      definition.variants.push_back(std::move(variant));
    }
    catalog.define(std::move(definition));
  }
  return TypeDescription::record(RecordReference{std::string(e.name), kId, {}});
}

// Reads the content of variant I of `e` into `target`.
template <std::size_t I, class D, class V>
Status read_content(const D& e, const Input& content, V& target) {
  using Alt = std::variant_alternative_t<I, V>;
  const auto& variant = std::get<I>(e.variants);
  constexpr VariantKind kKind = kVariantKind<std::remove_cvref_t<decltype(variant)>>;
  // The alternative is created before its content is read, so members that the input does not set
  // keep their defaults. It also means that a failed read leaves target holding this alternative,
  // perhaps partly filled.
  Alt& alt = target.template emplace<I>();
  if constexpr (kKind == VariantKind::kUnit) {
    if (!content.is_null()) return fail(content.invalid_type("unit"));
    return {};
  } else if constexpr (kKind == VariantKind::kNewtype) {
    return Codec<Alt>::read(content, alt);
  } else {
    return read_fields(variant.fields, Expecting{"struct variant", e.name, variant.name}, content,
                       alt);
  }
}

// {"Nothing": null} has content and goes through read_content, while the bare string "Nothing" is
// settled here. A bare "Circle" lacks its fields and fails with "invalid type: unit variant,
// expected struct variant", before target is touched.
template <std::size_t I, class D, class V>
Status read_external(const D& e, const ExternalTag& tag, const Input& in, V& target) {
  constexpr VariantKind kKind =
      kVariantKind<std::remove_cvref_t<decltype(std::get<I>(e.variants))>>;
  if (tag.content) return read_content<I>(e, *tag.content, target);
  if constexpr (kKind == VariantKind::kUnit) {
    target.template emplace<I>();
    return {};
  } else {
    return fail(in.error(invalid_type(
        "unit variant", kKind == VariantKind::kNewtype ? "newtype variant" : "struct variant")));
  }
}

// Internally tagged: the variant's fields stand beside the tag in one object.
template <std::size_t I, class D, class V>
Status read_internal(const D& e, const Input& in, V& target) {
  using Alt = std::variant_alternative_t<I, V>;
  const auto& variant = std::get<I>(e.variants);
  constexpr VariantKind kKind = kVariantKind<std::remove_cvref_t<decltype(variant)>>;
  Alt& alt = target.template emplace<I>();
  if constexpr (kKind == VariantKind::kUnit) {
    // Members beside the tag are not looked at: {"type": "Nothing", "x": 1} still reads as
    // Nothing.
    return {};
  } else if constexpr (kKind == VariantKind::kNewtype) {
    // The content has no object of its own in this form, so its codec gets the whole object, tag
    // member included.
    return Codec<Alt>::read(in, alt);
  } else {
    return read_object(variant.fields, in, alt);
  }
}

// A unit variant may leave the content out, as write_variant does, or give null. The other kinds
// need it: with the content key "data", {"type": "Circle"} fails with "missing field `data`".
template <std::size_t I, class D, class V>
Status read_adjacent(const D& e, const TaggedParts& parts, const Input& in, V& target) {
  constexpr VariantKind kKind =
      kVariantKind<std::remove_cvref_t<decltype(std::get<I>(e.variants))>>;
  if (parts.content) return read_content<I>(e, *parts.content, target);
  if constexpr (kKind == VariantKind::kUnit) {
    target.template emplace<I>();
    return {};
  } else {
    return fail(in.error(missing_field(e.tagging.content)));
  }
}

// A unit variant has no name to match here, so null stands for it. The other kinds are tried
// against the whole input.
template <std::size_t I, class D, class V>
Status read_untagged(const D& e, const Input& in, V& target) {
  constexpr VariantKind kKind =
      kVariantKind<std::remove_cvref_t<decltype(std::get<I>(e.variants))>>;
  if constexpr (kKind == VariantKind::kUnit) {
    if (!in.is_null()) return fail(in.invalid_type("unit"));
    target.template emplace<I>();
    return {};
  } else {
    return read_content<I>(e, in, target);
  }
}

// status carries the result out of the with_index callback, where i is a compile-time constant and
// can serve as a template argument. Except in the untagged form, content is read straight into
// out's variant, so after a failure out may hold a different alternative than before.
template <class Owner, class V, class... Vs>
Status read_enum(const TaggedEnum<Owner, V, Vs...>& e, const Input& in, Owner& out) {
  constexpr std::size_t kCount = sizeof...(Vs);
  V& target = out.*(e.member);
  Status status;
  switch (e.tagging.form) {
    case Tagging::kExternal: {
      auto tag = split_external(in);
      if (!tag) return fail(std::move(tag.error()));
      const auto index = find_name(e.wire_names, tag->name);
      if (!index) return fail(unknown_variant_at(tag->spot, tag->name, e.wire_names));
      with_index<kCount>(*index, [&](auto i) { status = read_external<i()>(e, *tag, in, target); });
      return status;
    }
    case Tagging::kInternal:
    case Tagging::kAdjacent: {
      const bool internal = e.tagging.form == Tagging::kInternal;
      // Tested before the split so that the message names the form and the enum: the input 5 gives
      // "invalid type: integer `5`, expected adjacently tagged enum Shape".
      if (in.kind() != Kind::kObject) {
        return fail(in.invalid_type(std::string(internal ? "internally" : "adjacently") +
                                    " tagged enum " + std::string(e.name)));
      }
      // The internal form passes an empty content key, because its fields stand beside the tag and
      // no member is set apart as content.
      auto parts =
          split_tagged(in, e.tagging.tag, internal ? std::string_view() : e.tagging.content);
      if (!parts) return fail(std::move(parts.error()));
      const std::string_view name = parts->tag.string();
      const auto index = find_name(e.wire_names, name);
      if (!index) return fail(unknown_variant_at(parts->tag.spot(), name, e.wire_names));
      with_index<kCount>(*index, [&](auto i) {
        status = internal ? read_internal<i()>(e, in, target)
                          : read_adjacent<i()>(e, *parts, in, target);
      });
      return status;
    }
    case Tagging::kUntagged: {
      // The first variant that reads is the value.
      const bool matched = [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto attempt = [&](auto i) {
          // A new candidate for each attempt keeps a partly filled alternative out of target,
          // which changes once, on success.
          V candidate;
          if (!read_untagged<i()>(e, in, candidate)) return false;
          target = std::move(candidate);
          return true;
        };
        // The fold over || stops at the first success, so declaration order matters: a variant
        // that accepts any string hides a later one that accepts only some strings. Narrower
        // variants belong first.
        return (attempt(std::integral_constant<std::size_t, I>{}) || ...);
      }
      (std::make_index_sequence<kCount>{});
      if (matched) return {};
      // The errors of the single attempts are dropped; the message names just the enum.
      return fail(
          in.error("data did not match any variant of untagged enum " + std::string(e.name)));
    }
  }
  return status;
}

// For a Circle of radius 1.5 with tag "type" and content "data", the external form is
// {"Circle":{"radius":1.5}}, the adjacent one {"type":"Circle","data":{"radius":1.5}}, the
// internal one {"type":"Circle","radius":1.5} and the untagged one {"radius":1.5}. The unit
// variant Nothing becomes "Nothing" externally, {"type":"Nothing"} in both forms with a tag
// member, and null when untagged.
template <class D, class VD, class Alt>
void write_variant(const D& e, const VD& variant, const Alt& alt, Writer& w) {
  constexpr VariantKind kKind = kVariantKind<VD>;
  const TaggingRule& rule = e.tagging;
  if constexpr (kKind == VariantKind::kUnit) {
    switch (rule.form) {
      case Tagging::kExternal:
        return w.string(variant.name);
      case Tagging::kUntagged:
        return w.null();
      case Tagging::kInternal:
      case Tagging::kAdjacent:
        w.begin_object();
        w.key(rule.tag);
        w.string(variant.name);
        return w.end_object();
    }
  } else {
    const auto write_content = [&] {
      if constexpr (kKind == VariantKind::kNewtype) {
        Codec<Alt>::write(w, alt);
      } else {
        w.begin_object();
        write_fields(variant.fields, w, alt);
        w.end_object();
      }
    };
    switch (rule.form) {
      case Tagging::kExternal:
        w.begin_object();
        w.key(variant.name);
        write_content();
        return w.end_object();
      case Tagging::kUntagged:
        return write_content();
      case Tagging::kAdjacent:
        w.begin_object();
        w.key(rule.tag);
        w.string(variant.name);
        w.key(rule.content);
        write_content();
        return w.end_object();
      case Tagging::kInternal:
        w.begin_object();
        w.key(rule.tag);
        w.string(variant.name);
        if constexpr (kKind == VariantKind::kStruct) {
          write_fields(variant.fields, w, alt);
        } else if constexpr (IsRecord<Alt>) {
          // The object is already open and holds the tag, so the record's fields are added to it
          // one by one instead of through its codec, which writes a complete value.
          write_fields(record_of<Alt>().fields, w, alt);
        } else {
          // rule.form is a run-time value, so this branch is compiled even for a newtype of
          // std::string in an external enum. A static_assert here would reject such enums too,
          // hence the failure at write time.
          w.fail("an internally tagged variant can only hold a record");
        }
        return w.end_object();
    }
  }
}

template <class Owner, class V, class... Vs>
void write_enum(const TaggedEnum<Owner, V, Vs...>& e, Writer& w, const Owner& value) {
  const V& v = value.*(e.member);
  // index() of a valueless variant is std::variant_npos, which is no position in variants, so this
  // has to be caught before with_index.
  if (v.valueless_by_exception()) return w.fail(std::string(e.name) + " holds no value");
  with_index<sizeof...(Vs)>(
      v.index(), [&](auto i) { write_variant(e, std::get<i()>(e.variants), std::get<i()>(v), w); });
}

template <class Owner, class V, class... Vs>
TypeDescription describe_enum(const TaggedEnum<Owner, V, Vs...>& e, TypeCatalog& catalog) {
  constexpr std::uint64_t kId = type_id<Owner>();
  // The id is reserved before the contents are described, because describing a newtype or a field
  // uses the same catalog and may lead back to this enum. When reserve returns false, only the
  // reference is produced.
  if (catalog.reserve(kId, std::string(e.name))) {
    RecordDefinition definition;
    definition.name = e.name;
    definition.doc = e.doc_text;
    definition.type_id = kId;
    definition.shape = RecordDefinition::Shape::kEnum;
    definition.tagging = e.tagging.form;
    definition.tag = e.tagging.tag;
    definition.content = e.tagging.content;
    each_index<sizeof...(Vs)>([&](auto i) -> Status {
      const auto& variant = std::get<i()>(e.variants);
      constexpr VariantKind kKind = kVariantKind<std::remove_cvref_t<decltype(variant)>>;
      VariantDefinition v;
      // A unit variant gets just its name and doc; the shape is set for the two kinds that have
      // content.
      v.name = variant.name;
      v.doc = variant.doc_text;
      if constexpr (kKind == VariantKind::kNewtype) {
        v.shape = VariantDefinition::Shape::kUnnamed;
        v.unnamed.push_back(Codec<std::variant_alternative_t<i(), V>>::describe(catalog));
      } else if constexpr (kKind == VariantKind::kStruct) {
        v.shape = VariantDefinition::Shape::kNamed;
        v.fields = describe_fields(variant.fields, catalog);
      }
      definition.variants.push_back(std::move(v));
      return {};
    });
    catalog.define(std::move(definition));
  }
  return TypeDescription::record(RecordReference{std::string(e.name), kId, {}});
}

}  // namespace detail

// Joins enumerations to the codec interface of other types, so a newtype variant can itself hold
// an enumeration through Codec<Alt>.
template <IsEnumeration T>
struct Codec<T> {
  using value_type = T;
  static Status read(const Input& in, T& out) { return detail::read_enum(enum_of<T>(), in, out); }
  static void write(Writer& w, const T& value) { detail::write_enum(enum_of<T>(), w, value); }
  static TypeDescription describe(TypeCatalog& catalog) {
    return detail::describe_enum(enum_of<T>(), catalog);
  }
};

}  // namespace pelmor::json
