#include "commands/typescript.hpp"

#include <algorithm>
#include <map>

#include "commands/catalogue.hpp"
#include "core/json/json.hpp"
#include "core/log/format.hpp"

namespace pelmor::commands {
namespace {

using json::Primitive;
using json::TypeDescription;

bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) return false;
  }
  return true;
}

std::string js_string(std::string_view text) { return json::to_text(std::string(text)).value(); }

std::string property_name(std::string_view name) {
  return is_identifier(name) ? std::string(name) : js_string(name);
}

// A doc text as a block comment ahead of a declaration, indented by `indent`.
std::string doc_comment(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return {};
  std::string text = fmt::format("{}/**\n", indent);
  std::size_t start = 0;
  while (start <= doc.size()) {
    const std::size_t end = doc.find('\n', start);
    std::string line(doc.substr(start, end == std::string_view::npos ? end : end - start));
    // A comment never ends early.
    for (std::size_t at; (at = line.find("*/")) != std::string::npos;) line.replace(at, 2, "*\\/");
    text += fmt::format("{} *{}\n", indent, line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  text += fmt::format("{} */\n", indent);
  return text;
}

// Unions and functions inside a list need parentheses.
std::string list_item(const TypeDescription& item) {
  std::string text = typescript_type(item);
  if (text.find('|') != std::string::npos || text.find('&') != std::string::npos) {
    return "(" + text + ")";
  }
  return text;
}

std::string fields_object(const std::vector<json::FieldDefinition>& fields,
                          std::string_view indent) {
  std::string plain;
  std::vector<std::string> flattened;
  for (const json::FieldDefinition& field : fields) {
    if (field.flatten) {
      flattened.push_back(typescript_type(field.type));
      continue;
    }
    plain += doc_comment(field.doc, indent);
    plain += fmt::format("{}{}{}: {};\n", indent, property_name(field.name),
                         field.optional ? "?" : "", typescript_type(field.type));
  }
  std::string object = plain.empty() ? std::string("{}") : "{\n" + plain + "}";
  if (flattened.empty()) return object;
  std::string joined = fmt::format("({})", object);
  for (const std::string& other : flattened) joined += " & " + other;
  return joined;
}

std::string variant_type(const json::RecordDefinition& record,
                         const json::VariantDefinition& variant) {
  using Shape = json::VariantDefinition::Shape;
  auto content = [&]() -> std::string {
    if (variant.shape == Shape::kNamed) return fields_object(variant.fields, "  ");
    if (variant.unnamed.size() == 1) return typescript_type(variant.unnamed.front());
    std::string tuple = "[";
    for (std::size_t i = 0; i < variant.unnamed.size(); ++i) {
      if (i > 0) tuple += ", ";
      tuple += typescript_type(variant.unnamed[i]);
    }
    return tuple + "]";
  };
  const std::string tag_value = js_string(variant.name);
  switch (record.tagging) {
    case json::Tagging::kExternal:
      if (variant.shape == Shape::kUnit) return tag_value;
      return fmt::format("{{ {}: {} }}", property_name(variant.name), content());
    case json::Tagging::kInternal:
      if (variant.shape == Shape::kUnit) {
        return fmt::format("{{ {}: {} }}", property_name(record.tag), tag_value);
      }
      return fmt::format("({{ {}: {} }} & {})", property_name(record.tag), tag_value, content());
    case json::Tagging::kAdjacent:
      if (variant.shape == Shape::kUnit) {
        return fmt::format("{{ {}: {} }}", property_name(record.tag), tag_value);
      }
      return fmt::format("{{ {}: {}; {}: {} }}", property_name(record.tag), tag_value,
                         property_name(record.content), content());
    case json::Tagging::kUntagged:
      if (variant.shape == Shape::kUnit) return "null";
      return content();
  }
  return "never";
}

std::string declaration(const json::RecordDefinition& record) {
  std::string name = record.name;
  if (!record.generics.empty()) {
    name += "<";
    for (std::size_t i = 0; i < record.generics.size(); ++i) {
      if (i > 0) name += ", ";
      name += record.generics[i];
    }
    name += ">";
  }
  std::string body;
  switch (record.shape) {
    case json::RecordDefinition::Shape::kPlaceholder:
      // A record whose owner is not part of this build yet: any JSON until it is.
      body = "JsonValue";
      break;
    case json::RecordDefinition::Shape::kStruct:
      body = fields_object(record.fields, "  ");
      break;
    case json::RecordDefinition::Shape::kEnum:
      if (record.variants.empty()) {
        body = "never";
        break;
      }
      for (std::size_t i = 0; i < record.variants.size(); ++i) {
        if (i > 0) body += " | ";
        body += variant_type(record, record.variants[i]);
      }
      break;
  }
  return doc_comment(record.doc, "") + fmt::format("export type {} = {};\n", name, body);
}

constexpr std::string_view kSupport = R"(/** support code **/

import { invoke as SHELL_INVOKE, Channel as SHELL_CHANNEL, listen as SHELL_LISTEN } from "./shell";

export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key in string]: JsonValue };

type __EventObj__<T> = {
  listen: (cb: (event: { event: string; payload: T }) => void) => ReturnType<typeof SHELL_LISTEN>;
};

function __makeEvents__<T extends Record<string, any>>(mappings: Record<keyof T, string>) {
  return new Proxy({} as unknown as { [K in keyof T]: __EventObj__<T[K]> }, {
    get: (_, event) => {
      const name = mappings[event as keyof T];
      return {
        listen: (cb: (event: { event: string; payload: any }) => void) => SHELL_LISTEN(name, cb),
      };
    },
  });
}
)";

std::string bindings_event_key(const BindingsEvent& event) {
  return event.key.empty() ? lower_camel_case(event.payload.reference.name) : event.key;
}

}  // namespace

std::string typescript_type(const TypeDescription& type) {
  switch (type.kind) {
    case TypeDescription::Kind::kPrimitive:
      switch (type.primitive) {
        case Primitive::kBool:
          return "boolean";
        case Primitive::kI64:
        case Primitive::kI128:
        case Primitive::kISize:
        case Primitive::kU64:
        case Primitive::kU128:
        case Primitive::kUSize:
          return "bigint";
        case Primitive::kChar:
        case Primitive::kString:
          return "string";
        default:
          return "number";
      }
    case TypeDescription::Kind::kOptional:
      return typescript_type(type.items.at(0)) + " | null";
    case TypeDescription::Kind::kList:
      return list_item(type.items.at(0)) + "[]";
    case TypeDescription::Kind::kMap:
      return fmt::format("Partial<{{ [key in {}]: {} }}>", typescript_type(type.items.at(0)),
                         typescript_type(type.items.at(1)));
    case TypeDescription::Kind::kTuple: {
      if (type.items.empty()) return "null";
      std::string text = "[";
      for (std::size_t i = 0; i < type.items.size(); ++i) {
        if (i > 0) text += ", ";
        text += typescript_type(type.items[i]);
      }
      return text + "]";
    }
    case TypeDescription::Kind::kReference: {
      std::string text = type.reference.name;
      if (!type.reference.generics.empty()) {
        text += "<";
        for (std::size_t i = 0; i < type.reference.generics.size(); ++i) {
          if (i > 0) text += ", ";
          text += typescript_type(type.reference.generics[i].type);
        }
        text += ">";
      }
      return text;
    }
    case TypeDescription::Kind::kGeneric:
      return type.generic;
    case TypeDescription::Kind::kAny:
      return "JsonValue";
    case TypeDescription::Kind::kChannel:
      return fmt::format("SHELL_CHANNEL<{}>", typescript_type(type.items.at(0)));
  }
  return "never";
}

std::string kebab_case(std::string_view name) {
  std::string out;
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (upper(c) && i > 0 && (lower(name[i - 1]) || (i + 1 < name.size() && lower(name[i + 1])))) {
      out.push_back('-');
    }
    out.push_back(upper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::string lower_camel_case(std::string_view name) {
  if (name.find('_') != std::string_view::npos) return camel_case_key(name);
  std::string out(name);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

std::string render_typescript_bindings(const std::vector<CommandSignature>& commands,
                                       const std::vector<BindingsEvent>& events,
                                       const json::TypeCatalog& catalog,
                                       const BindingsOptions& options) {
  std::string out;
  for (const std::string& line : options.header) out += line + "\n";
  out +=
      "\n// This file was generated by pelmor's bindings export. Do not edit this file "
      "manually.\n\n";

  out += "/** user-defined commands **/\n\n\nexport const commands = {\n";
  for (const CommandSignature& command : commands) {
    std::string parameters;
    std::string keys;
    for (const CommandArgument& argument : command.arguments) {
      const std::string key = camel_case_key(argument.name);
      if (!parameters.empty()) parameters += ", ";
      parameters += fmt::format("{}: {}", key, typescript_type(argument.type));
      if (!keys.empty()) keys += ", ";
      keys += key;
    }
    const std::string call =
        keys.empty() ? fmt::format("SHELL_INVOKE({})", js_string(command.name))
                     : fmt::format("SHELL_INVOKE({}, {{ {} }})", js_string(command.name), keys);
    out += doc_comment(command.documentation, "");
    if (command.deprecation) {
      out += fmt::format("/** @deprecated {} */\n", command.deprecation->note);
    }
    const std::string name = camel_case_key(command.name);
    switch (command.result.form) {
      case CommandResult::Form::kAbsent:
        out += fmt::format("async {}({}) : Promise<void> {{\n    await {};\n}},\n", name,
                           parameters, call);
        break;
      case CommandResult::Form::kValue:
        out += fmt::format("async {}({}) : Promise<{}> {{\n    return await {};\n}},\n", name,
                           parameters, typescript_type(command.result.success), call);
        break;
      case CommandResult::Form::kFallible:
        out += fmt::format(
            "async {}({}) : Promise<Result<{}, {}>> {{\n    try {{\n    return {{ status: \"ok\", "
            "data: await {} }};\n}} catch (e) {{\n    if(e instanceof Error) throw e;\n    else "
            "return {{ status: \"error\", error: e  as any }};\n}}\n}},\n",
            name, parameters, typescript_type(command.result.success),
            typescript_type(command.result.error), call);
        break;
    }
  }
  out += "}\n\n/** user-defined events **/\n\n\n";
  std::map<std::string, const BindingsEvent*> by_name;
  for (const BindingsEvent& event : events) by_name.emplace(event.name, &event);
  out += "export const events = __makeEvents__<{\n";
  for (const auto& [name, event] : by_name) {
    out += fmt::format("{}: {},\n", bindings_event_key(*event), typescript_type(event->payload));
  }
  out += "}>({\n";
  for (const auto& [name, event] : by_name) {
    out += fmt::format("{}: {},\n", bindings_event_key(*event), js_string(name));
  }
  out += "})\n\n/** user-defined constants **/\n\n\n\n/** user-defined types **/\n\n";
  for (const json::RecordDefinition& record : catalog.definitions()) out += declaration(record);
  out += "\n";
  out += kSupport;
  return out;
}

}  // namespace pelmor::commands
