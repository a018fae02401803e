#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/codec.hpp"

namespace pelmor::json {

// How a field of a record is present in JSON.
enum class Presence : std::uint8_t {
  kRequired,   // the key must be there on input
  kNullable,   // std::optional: absent or null read as nothing; always written, null when empty
  kDefaulted,  // absent reads as the default; always written; optional in the bindings
  kOptional,   // std::optional: absent or null read as nothing; left out when empty
};

// The adapter of a field that uses its member type's own codec.
struct MemberCodec {};

// One field of a record: its JSON name, the member, its presence, and how its value is read,
// written and described (the member type's codec unless an adapter is given with `with`).
template <class R, class M, class A = MemberCodec>
struct Field {
  using record_type = R;
  using member_type = M;
  using adapter_type = A;

  std::string_view wire_name;
  M R::*member;
  Presence presence;
  A adapter{};
  M default_value{};
  std::string_view alias_name{};
  std::string_view doc_text{};
  // The array form may end before this field, which then reads as absent (or its default).
  bool may_end_array = false;

  // A second name accepted on input; the field is always written under its JSON name, and
  // errors name the JSON name.
  Field alias(std::string_view name) const {
    Field f = *this;
    f.alias_name = name;
    return f;
  }
  Field doc(std::string_view text) const {
    Field f = *this;
    f.doc_text = text;
    return f;
  }
  // For optional members only: an array that ends before the field reads it as absent.
  Field trailing() const {
    Field f = *this;
    f.may_end_array = true;
    return f;
  }
  // Reads, writes and describes the value with `adapter`, whose value_type is M or, for a
  // std::optional member, the type inside it.
  template <class B>
  Field<R, M, B> with(B adapter_object) const {
    return {wire_name,  member,   presence,     std::move(adapter_object), default_value,
            alias_name, doc_text, may_end_array};
  }
  bool matches(std::string_view key) const {
    return key == wire_name || (!alias_name.empty() && key == alias_name);
  }
};

// A member record whose fields stand in this record's own object.
template <class R, class M>
struct FlattenField {
  using record_type = R;
  using member_type = M;
  M R::*member;
  std::string_view doc_text{};

  bool matches(std::string_view) const { return false; }
  FlattenField doc(std::string_view text) const {
    FlattenField f = *this;
    f.doc_text = text;
    return f;
  }
};

template <class R, class M>
Field<R, M> required(std::string_view name, M R::*member) {
  static_assert(!detail::IsOptional<M>::value,
                "a std::optional member is nullable, optional or defaulted, never required");
  return {name, member, Presence::kRequired};
}

template <class R, class M>
Field<R, M> nullable(std::string_view name, M R::*member) {
  static_assert(detail::IsOptional<M>::value, "a nullable member is a std::optional");
  return {name, member, Presence::kNullable};
}

template <class R, class M>
Field<R, M> optional(std::string_view name, M R::*member) {
  static_assert(detail::IsOptional<M>::value, "an optional member is a std::optional");
  return {name, member, Presence::kOptional};
}

template <class R, class M>
Field<R, M> defaulted(std::string_view name, M R::*member, M default_value = M{}) {
  return {name, member, Presence::kDefaulted, {}, std::move(default_value)};
}

template <class R, class M>
FlattenField<R, M> flatten(M R::*member) {
  return {member};
}

// A record's declaration: its name (used in the texts "struct Name") and its fields in wire
// order, which is also the order of the array form and of the written object.
template <class R, class... Fs>
struct RecordDescriptor {
  using record_type = R;
  std::string_view name;
  std::tuple<Fs...> fields;
  std::string_view doc_text{};

  RecordDescriptor doc(std::string_view text) const {
    RecordDescriptor d = *this;
    d.doc_text = text;
    return d;
  }
};

namespace detail {

template <class R, class... Fs>
struct RecordOf {
  using type = R;
};
template <class F, class... Fs>
struct RecordOf<void, F, Fs...> {
  using type = typename F::record_type;
};

}  // namespace detail

// record("Name", fields...): the record type comes from the fields' member pointers; give it
// as record<R>("Name") when there are no fields.
template <class R = void, class... Fs>
auto record(std::string_view name, Fs... fields) {
  using Rec = typename detail::RecordOf<R, Fs...>::type;
  static_assert(!std::is_void_v<Rec>, "a record without fields names its type: record<R>(name)");
  static_assert((std::is_same_v<typename Fs::record_type, Rec> && ...),
                "every field belongs to the record");
  return RecordDescriptor<Rec, Fs...>{name, std::tuple<Fs...>(std::move(fields)...)};
}

// A record declares itself with a static member function, or with a free function found by
// argument-dependent lookup for a type whose definition cannot hold it:
//
//   static auto json_record() { return json::record("Name", json::required(...), ...); }
//   auto json_record(std::type_identity<Name>) { return json::record(...); }
namespace detail {
void json_record() = delete;

template <class T>
concept MemberRecord = requires {
  T::json_record();
};
template <class T>
concept FreeRecord = requires {
  json_record(std::type_identity<T>{});
};
}  // namespace detail

template <class T>
concept IsRecord = detail::MemberRecord<T> || detail::FreeRecord<T>;

// The declaration of T, built once.
template <IsRecord T>
const auto& record_of() {
  static const auto descriptor = [] {
    if constexpr (detail::MemberRecord<T>) {
      return T::json_record();
    } else {
      using detail::json_record;
      return json_record(std::type_identity<T>{});
    }
  }();
  return descriptor;
}

// Generic records (Page<T>) have one definition in the bindings, with a named parameter. The
// record says which of its template arguments are parameters:
//
//   template <class T> struct Page { ...; using json_generics = json::GenericParameters<"T">; };
//
// and is described by instantiating it with Parameter<"T"> in place of each argument.
template <std::size_t N>
struct FixedString {
  char text[N]{};
  constexpr FixedString(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <FixedString... Names>
struct GenericParameters {};

template <FixedString Name>
struct Parameter {};

template <FixedString Name>
struct Codec<Parameter<Name>> {
  using value_type = Parameter<Name>;
  static Status read(const Input& in, value_type&) {
    return fail(in.error("a generic parameter has no value"));
  }
  static void write(Writer& w, const value_type&) { w.fail("a generic parameter has no value"); }
  static TypeDescription describe(TypeCatalog&) {
    return TypeDescription::generic_parameter(std::string(Name.view()));
  }
};

namespace detail {

template <class T, class Params>
struct GenericOf {
  using definition = T;
  static std::vector<std::string> names() { return {}; }
  static std::vector<GenericArgument> arguments(TypeCatalog&) { return {}; }
};

template <template <class...> class Template, class... Args, FixedString... Names>
struct GenericOf<Template<Args...>, GenericParameters<Names...>> {
  static_assert(sizeof...(Args) == sizeof...(Names), "one parameter name per template argument");
  using definition = Template<Parameter<Names>...>;
  static std::vector<std::string> names() { return {std::string(Names.view())...}; }
  static std::vector<GenericArgument> arguments(TypeCatalog& c) {
    return {GenericArgument{std::string(Names.view()), Codec<Args>::describe(c)}...};
  }
};

template <class T>
struct GenericParamsOf {
  using type = void;
};
template <class T>
requires requires { typename T::json_generics; }
struct GenericParamsOf<T> {
  using type = typename T::json_generics;
};

template <class T>
using Generic = GenericOf<T, typename GenericParamsOf<T>::type>;

template <class F>
inline constexpr bool kIsFlatten = false;
template <class R, class M>
inline constexpr bool kIsFlatten<FlattenField<R, M>> = true;

// What a record is called in the "expected" part of the texts: "struct Name", or
// "struct variant Enum::Name" for the fields of an enumeration's variant.
struct Expecting {
  std::string_view kind;
  std::string_view owner;
  std::string_view name;

  std::string text() const {
    std::string out(kind);
    out += ' ';
    if (!owner.empty()) {
      out += owner;
      out += "::";
    }
    out += name;
    return out;
  }
};

template <class R, class M, class A>
Status read_field(const Field<R, M, A>& field, const Input& in, R& out) {
  M& target = out.*(field.member);
  if constexpr (std::is_same_v<A, MemberCodec>) {
    return Codec<M>::read(in, target);
  } else if constexpr (std::is_same_v<typename A::value_type, M>) {
    return field.adapter.read(in, target);
  } else {
    static_assert(std::is_same_v<std::optional<typename A::value_type>, M>,
                  "the adapter reads the member or the value inside a std::optional member");
    if (in.is_null()) {
      target.reset();
      return {};
    }
    return field.adapter.read(in, target.emplace());
  }
}

template <class R, class M, class A>
void write_field_value(const Field<R, M, A>& field, Writer& w, const R& value) {
  const M& member = value.*(field.member);
  if constexpr (std::is_same_v<A, MemberCodec>) {
    Codec<M>::write(w, member);
  } else if constexpr (std::is_same_v<typename A::value_type, M>) {
    field.adapter.write(w, member);
  } else if (member) {
    field.adapter.write(w, *member);
  } else {
    w.null();
  }
}

template <class R, class... Fs>
Status read_object(const std::tuple<Fs...>& fields, const Input& in, R& out);

// A key that names no field is skipped with its value.
template <class... Fs, class F>
Status dispatch_key(const std::tuple<Fs...>& fields, std::string_view key, F&& on_field) {
  Status status;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((!kIsFlatten<Fs> && std::get<I>(fields).matches(key)
                ? (status = on_field(std::integral_constant<std::size_t, I>{}), true)
                : false) ||
           ...);
  }
  (std::index_sequence_for<Fs...>{});
  return status;
}

// A field whose key was not in the object: the first required one fails the record.
template <class R, class F>
Status finish_absent(const F& field, const Input& in, R& out) {
  if constexpr (kIsFlatten<F>) {
    using M = typename F::member_type;
    return read_object(record_of<M>().fields, in, out.*(field.member));
  } else {
    switch (field.presence) {
      case Presence::kRequired:
        return fail(in.error(missing_field(field.wire_name)));
      case Presence::kDefaulted:
        out.*(field.member) = field.default_value;
        return {};
      case Presence::kNullable:
      case Presence::kOptional:
        out.*(field.member) = typename F::member_type{};
        return {};
    }
    return {};
  }
}

template <class R, class... Fs>
Status read_object(const std::tuple<Fs...>& fields, const Input& in, R& out) {
  constexpr std::size_t kCount = sizeof...(Fs);
  std::array<bool, kCount> seen{};
  Status status = in.each_member([&](std::string_view key, const Input& value, const Spot& at) {
    return dispatch_key(fields, key, [&](auto index) -> Status {
      constexpr std::size_t i = decltype(index)::value;
      const auto& field = std::get<i>(fields);
      if constexpr (kIsFlatten<std::tuple_element_t<i, std::tuple<Fs...>>>) {
        return {};
      } else {
        // A field and its alias name one field; a document may also repeat a key.
        if (seen[i]) return fail(at.error(duplicate_field(field.wire_name)));
        seen[i] = true;
        return read_field(field, value, out);
      }
    });
  });
  if (!status) return status;
  return each_index<kCount>([&](auto index) -> Status {
    constexpr std::size_t i = decltype(index)::value;
    if (seen[i]) return {};
    return finish_absent(std::get<i>(fields), in, out);
  });
}

// The array form: the fields in declaration order, every one required except those with a
// default, which take it when the array has ended.
template <class R, class... Fs>
Status read_array(const std::tuple<Fs...>& fields, const Expecting& what, const Input& in, R& out) {
  constexpr std::size_t kCount = sizeof...(Fs);
  const std::size_t length = in.size();
  Status status = each_index<kCount>([&](auto index) -> Status {
    constexpr std::size_t i = decltype(index)::value;
    const auto& field = std::get<i>(fields);
    if (i < length) return read_field(field, in.element(i), out);
    if (field.presence == Presence::kDefaulted || field.may_end_array) {
      out.*(field.member) = field.default_value;
      return {};
    }
    return fail(in.invalid_length(i, with_elements(what.text(), kCount)));
  });
  if (!status) return status;
  if (length > kCount) {
    return fail(in.invalid_length(
        length, in.from_text() ? elements_in_sequence(kCount) : std::string(kFewerElements)));
  }
  return {};
}

template <class R, class... Fs>
Status read_fields(const std::tuple<Fs...>& fields, const Expecting& what, const Input& in,
                   R& out) {
  switch (in.kind()) {
    case Kind::kObject:
      return read_object(fields, in, out);
    case Kind::kArray:
      // A record with flattened members has no positional form.
      if constexpr (!(kIsFlatten<Fs> || ...)) return read_array(fields, what, in, out);
      [[fallthrough]];
    default:
      return fail(in.invalid_type(what.text()));
  }
}

template <class R, class... Fs>
void write_fields(const std::tuple<Fs...>& fields, Writer& w, const R& value);

template <class R, class F>
void write_field(const F& field, Writer& w, const R& value) {
  if constexpr (kIsFlatten<F>) {
    using M = typename F::member_type;
    write_fields(record_of<M>().fields, w, value.*(field.member));
  } else {
    if constexpr (IsOptional<typename F::member_type>::value) {
      if (field.presence == Presence::kOptional && !(value.*(field.member))) return;
    }
    w.key(field.wire_name);
    write_field_value(field, w, value);
  }
}

template <class R, class... Fs>
void write_fields(const std::tuple<Fs...>& fields, Writer& w, const R& value) {
  std::apply([&](const auto&... field) { (write_field(field, w, value), ...); }, fields);
}

template <class F>
FieldDefinition describe_field(const F& field, TypeCatalog& catalog) {
  FieldDefinition definition;
  definition.doc = field.doc_text;
  if constexpr (kIsFlatten<F>) {
    definition.type = Codec<typename F::member_type>::describe(catalog);
    definition.flatten = true;
  } else {
    using A = typename F::adapter_type;
    definition.name = field.wire_name;
    if constexpr (std::is_same_v<A, MemberCodec>) {
      definition.type = Codec<typename F::member_type>::describe(catalog);
    } else if constexpr (std::is_same_v<typename A::value_type, typename F::member_type>) {
      definition.type = field.adapter.describe(catalog);
    } else {
      definition.type = TypeDescription::optional(field.adapter.describe(catalog));
    }
    definition.optional =
        field.presence == Presence::kDefaulted || field.presence == Presence::kOptional;
  }
  return definition;
}

template <class... Fs>
std::vector<FieldDefinition> describe_fields(const std::tuple<Fs...>& fields,
                                             TypeCatalog& catalog) {
  std::vector<FieldDefinition> out;
  out.reserve(sizeof...(Fs));
  std::apply([&](const auto&... field) { (out.push_back(describe_field(field, catalog)), ...); },
             fields);
  return out;
}

template <class T>
TypeDescription describe_record(TypeCatalog& catalog) {
  using G = Generic<T>;
  using Definition = typename G::definition;
  constexpr std::uint64_t kId = type_id<Definition>();
  const auto& descriptor = record_of<Definition>();
  if (catalog.reserve(kId, std::string(descriptor.name))) {
    RecordDefinition definition;
    definition.name = descriptor.name;
    definition.doc = descriptor.doc_text;
    definition.type_id = kId;
    definition.generics = G::names();
    definition.shape = RecordDefinition::Shape::kStruct;
    definition.fields = describe_fields(descriptor.fields, catalog);
    catalog.define(std::move(definition));
  }
  return TypeDescription::record(
      RecordReference{std::string(descriptor.name), kId, G::arguments(catalog)});
}

}  // namespace detail

template <IsRecord T>
struct Codec<T> {
  using value_type = T;
  static Status read(const Input& in, T& out) {
    const auto& descriptor = record_of<T>();
    // A record whose array form orders its members differently declares that form apart.
    if constexpr (requires { T::json_array_record(); }) {
      if (in.kind() == Kind::kArray) {
        static const auto array_form = T::json_array_record();
        return detail::read_array(array_form.fields,
                                  detail::Expecting{"struct", {}, descriptor.name}, in, out);
      }
    }
    return detail::read_fields(descriptor.fields, detail::Expecting{"struct", {}, descriptor.name},
                               in, out);
  }
  static void write(Writer& w, const T& value) {
    w.begin_object();
    detail::write_fields(record_of<T>().fields, w, value);
    w.end_object();
  }
  static TypeDescription describe(TypeCatalog& catalog) {
    return detail::describe_record<T>(catalog);
  }
};

}  // namespace pelmor::json
