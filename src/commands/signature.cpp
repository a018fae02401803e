#include "commands/signature.hpp"

#include <array>
#include <cctype>
#include <utility>

namespace pelmor::commands {
namespace {

using json::Primitive;
using json::TypeDescription;
using Kind = json::TypeDescription::Kind;

constexpr std::array kPrimitives = {
    Primitive::kBool, Primitive::kI8,     Primitive::kI16,   Primitive::kI32, Primitive::kI64,
    Primitive::kI128, Primitive::kISize,  Primitive::kU8,    Primitive::kU16, Primitive::kU32,
    Primitive::kU64,  Primitive::kU128,   Primitive::kUSize, Primitive::kF32, Primitive::kF64,
    Primitive::kChar, Primitive::kString,
};

constexpr std::string_view kNothing = "nothing";
constexpr std::string_view kAny = "any JSON value";
constexpr std::string_view kOptional = "optional ";
constexpr std::string_view kList = "list of ";
constexpr std::string_view kMap = "map of ";
constexpr std::string_view kMapTo = " to ";
constexpr std::string_view kChannel = "channel of ";
constexpr std::string_view kTuple = "tuple of ";

// The generic parameter names of the generic records the commands use.
std::string generic_parameter_name(std::string_view record) {
  (void)record;  // every generic record of the bridge has the one parameter "T"
  return "T";
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Recursive descent over type words; each step consumes a prefix of `rest_`.
class WordsParser {
 public:
  WordsParser(std::string_view words, json::TypeCatalog& catalog)
      : words_(words), rest_(words), catalog_(catalog) {}

  base::Result<TypeDescription, std::string> parse_all() {
    auto type = parse();
    if (type && !rest_.empty()) return fail();
    return type;
  }

 private:
  base::Result<TypeDescription, std::string> parse() {
    if (take(kNothing)) return TypeDescription::unit();
    if (take(kAny)) return TypeDescription::any();
    if (take(kOptional)) return wrap(&TypeDescription::optional);
    if (take(kList)) return wrap(&TypeDescription::list);
    if (take(kChannel)) return wrap(&TypeDescription::channel);
    if (take(kMap)) {
      auto key = parse();
      if (!key) return key;
      if (!take(kMapTo)) return fail();
      auto value = parse();
      if (!value) return value;
      return TypeDescription::map(std::move(*key), std::move(*value));
    }
    return parse_name();
  }

  base::Result<TypeDescription, std::string> wrap(TypeDescription (*make)(TypeDescription)) {
    auto item = parse();
    if (!item) return item;
    return make(std::move(*item));
  }

  base::Result<TypeDescription, std::string> parse_name() {
    std::size_t length = 0;
    while (length < rest_.size() && is_name_char(rest_[length])) ++length;
    if (length == 0) return fail();
    const std::string_view name = rest_.substr(0, length);
    rest_.remove_prefix(length);
    for (const Primitive primitive : kPrimitives) {
      if (json::primitive_name(primitive) == name) return TypeDescription::of(primitive);
    }
    json::RecordReference reference{std::string(name), json::fnv1a(name), {}};
    if (take("<")) {
      auto argument = parse();
      if (!argument) return argument;
      if (!take(">")) return fail();
      reference.generics.push_back({generic_parameter_name(name), std::move(*argument)});
    }
    catalog_.reserve(reference.type_id, reference.name);
    return TypeDescription::record(std::move(reference));
  }

  bool take(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  base::Unexpected<std::string> fail() const {
    return base::Unexpected<std::string>("unreadable type words `" + std::string(words_) +
                                         "` at `" + std::string(rest_) + "`");
  }

  std::string_view words_;
  std::string_view rest_;
  json::TypeCatalog& catalog_;
};

}  // namespace

std::string type_words(const TypeDescription& type) {
  switch (type.kind) {
    case Kind::kPrimitive:
      return std::string(json::primitive_name(type.primitive));
    case Kind::kOptional:
      return std::string(kOptional) + type_words(type.items.at(0));
    case Kind::kList:
      return std::string(kList) + type_words(type.items.at(0));
    case Kind::kMap:
      return std::string(kMap) + type_words(type.items.at(0)) + std::string(kMapTo) +
             type_words(type.items.at(1));
    case Kind::kTuple: {
      if (type.items.empty()) return std::string(kNothing);
      std::string words(kTuple);
      for (std::size_t i = 0; i < type.items.size(); ++i) {
        if (i > 0) words += ", ";
        words += type_words(type.items[i]);
      }
      return words;
    }
    case Kind::kReference: {
      std::string words = type.reference.name;
      if (type.reference.generics.empty()) return words;
      words += '<';
      for (std::size_t i = 0; i < type.reference.generics.size(); ++i) {
        if (i > 0) words += ", ";
        words += type_words(type.reference.generics[i].type);
      }
      return words + '>';
    }
    case Kind::kGeneric:
      return type.generic;
    case Kind::kAny:
      return std::string(kAny);
    case Kind::kChannel:
      return std::string(kChannel) + type_words(type.items.at(0));
  }
  return "?";
}

base::Result<TypeDescription, std::string> parse_type_words(std::string_view words,
                                                            json::TypeCatalog& catalog) {
  return WordsParser(words, catalog).parse_all();
}

base::Result<CommandSignature, std::string> describe_catalogue_row(const CatalogueRow& row,
                                                                   json::TypeCatalog& catalog) {
  CommandSignature signature;
  signature.name = std::string(row.name);
  signature.asynchronous = row.mode == DeclaredMode::kAsync;
  for (const ArgumentSpec& argument : row_arguments(row)) {
    auto type = parse_type_words(argument.type, catalog);
    if (!type) return base::Unexpected<std::string>(std::move(type.error()));
    signature.arguments.push_back({std::string(argument.declared_name), std::move(*type)});
  }
  const ResultKind kind = result_kind(row);
  if (kind == ResultKind::kNoValue) {
    signature.result.form = CommandResult::Form::kAbsent;
    return signature;
  }
  auto success = parse_type_words(row.success, catalog);
  if (!success) return base::Unexpected<std::string>(std::move(success.error()));
  signature.result.success = std::move(*success);
  if (kind == ResultKind::kValue) {
    signature.result.form = CommandResult::Form::kValue;
    return signature;
  }
  auto error = parse_type_words(row.error, catalog);
  if (!error) return base::Unexpected<std::string>(std::move(error.error()));
  signature.result.form = CommandResult::Form::kFallible;
  signature.result.error = std::move(*error);
  return signature;
}

}  // namespace pelmor::commands
