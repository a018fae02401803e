// Machine images: the JSON form of a simulated machine (see sim_machine.hpp).
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "core/base/base64.hpp"
#include "core/base/utf.hpp"
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {

// Turns a simulated machine into JSON text and back. Loading parses the text, refuses repeated
// members, then offers each section to the tables of the facilities and finally to the file tree's
// loader. Dumping runs through the same tables, adds the files and lays out the text so that it
// compares well line by line. Errors travel as strings, and each level puts its own place in
// front, so a message names the section or entry along with the reason. Keys that differ only in
// spelling look distinct to the JSON parser, so several loaders compare folded names themselves.
std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  constexpr std::string_view kHexDigits = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0xF];
  }
  return hex;
}

// Takes digits of either case, two per byte, high half first: "4f" gives 4 * 16 + 15 = 79. An odd
// length or any other character gives nullopt, while an empty string is valid and gives an empty
// vector, so callers must test the optional and not the size.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]);
    int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

namespace {

using Json = nlohmann::ordered_json;
using base::Unexpected;


// nlohmann keeps the last of two equal keys; an image with both is refused instead, since one of
// them would silently vanish.
struct DuplicateFinder {
  // One set of keys per object still open, the innermost last. A key is thus compared with its own
  // siblings only, and the same name in a nested or neighbouring object is no duplicate.
  std::vector<std::set<std::string>> open_objects;
  // Holds the first repeated key; later ones do not replace it. Parsing runs on to the end, and
  // from_image looks here afterwards.
  std::optional<std::string> duplicate;

  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // Keys are compared exactly as written. `insert` reports false in `second` when the key
        // was there already.
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Returning false would make nlohmann drop the element from the result.
    return true;
  }
};

base::Result<std::uint32_t, std::string> read_type(const Json& type) {
  if (type.is_string()) {
    if (auto number = parse_registry_type_name(type.get<std::string>())) return *number;
    return Unexpected("unknown type `" + type.get<std::string>() + "`");
  }
  // The unsigned test turns away negative numbers and fractions, and the limit keeps the cast
  // below from cutting off bits. A number is how types without a name are given.
  if (type.is_number_unsigned() && type.get<std::uint64_t>() <= 0xFFFFFFFFu) {
    return static_cast<std::uint32_t>(type.get<std::uint64_t>());
  }
  return Unexpected(std::string("\"type\" must be a type name such as \"REG_SZ\" or a number"));
}

base::Result<RegistryValue, std::string> read_typed_data(std::uint32_t type, const Json& data) {
  // Dereferences the type's name, so it may be called only for types that have one. The default
  // case builds its message without it for that reason.
  auto wrong = [&](std::string_view expected) {
    return Unexpected("\"data\" of " + std::string(*registry_type_name(type)) + " must be " +
                      std::string(expected));
  };
  switch (type) {
    case kRegSz:
    case kRegExpandSz: {
      if (!data.is_string()) return wrong("a string");
      std::string text = data.get<std::string>();
      if (type == kRegSz) return RegistryValue(RegSz{std::move(text)});
      return RegistryValue(RegExpandSz{std::move(text)});
    }
    case kRegMultiSz: {
      if (!data.is_array()) return wrong("an array of strings");
      RegMultiSz multi;
      for (const Json& item : data) {
        if (!item.is_string()) return wrong("an array of strings");
        multi.items.push_back(item.get<std::string>());
      }
      return RegistryValue(std::move(multi));
    }
    case kRegDword:
      if (!data.is_number_unsigned() || data.get<std::uint64_t>() > 0xFFFFFFFFu) {
        return wrong("an integer from 0 to 4294967295");
      }
      return RegistryValue(RegDword{static_cast<std::uint32_t>(data.get<std::uint64_t>())});
    case kRegQword:
      if (!data.is_number_unsigned()) return wrong("a non-negative integer");
      return RegistryValue(RegQword{data.get<std::uint64_t>()});
    case kRegBinary:
    case kRegNone: {
      // A value that is no string and a string that is not hex both end as nullopt here, so one
      // message serves both.
      auto bytes = data.is_string() ? from_hex(data.get<std::string>()) : std::nullopt;
      if (!bytes) return wrong("a string of hex digits");
      if (type == kRegBinary) return RegistryValue(RegBinary{std::move(*bytes)});
      return RegistryValue(RegNone{std::move(*bytes)});
    }
    // Types without a JSON form of their own must come as `hex`, which read_value handles before
    // it gets here.
    default:
      return Unexpected(std::string("this type takes its bytes as \"hex\""));
  }
}

base::Result<RawRegistryValue, std::string> read_value(const Json& value) {
  if (!value.is_object()) return Unexpected(std::string("must be an object with \"type\""));
  for (const auto& [member, ignored] : value.items()) {
    if (member != "type" && member != "data" && member != "hex") {
      return Unexpected("unknown member `" + member + "`");
    }
  }
  if (!value.contains("type")) return Unexpected(std::string("missing \"type\""));
  auto type = read_type(value["type"]);
  if (!type) return Unexpected(type.error());
  // Equal means both present or both missing, and either is refused.
  if (value.contains("data") == value.contains("hex")) {
    return Unexpected(std::string("needs exactly one of \"data\" and \"hex\""));
  }
  // Raw bytes are taken as they are, without a check against the type. This is how an image can
  // hold a REG_DWORD of three bytes, which `data` could not express.
  if (value.contains("hex")) {
    const Json& hex = value["hex"];
    auto bytes = hex.is_string() ? from_hex(hex.get<std::string>()) : std::nullopt;
    if (!bytes) return Unexpected(std::string("\"hex\" must be a string of hex digits"));
    return RawRegistryValue{*type, std::move(*bytes)};
  }
  auto typed = read_typed_data(*type, value["data"]);
  if (!typed) return Unexpected(typed.error());
  // Typed data goes through the registry encoding, so both forms end as a type and bytes, and
  // import_value needs to know only one. Encoding can fail by itself even when the JSON had the
  // right shape.
  auto raw = encode_registry_value(*typed);
  if (!raw) return Unexpected(raw.error().message());
  return std::move(*raw);
}

base::Result<void, std::string> load_registry(const Json& registry, SimRegistry& target) {
  if (!registry.is_object()) return Unexpected(std::string("\"registry\" must be an object"));
  // Keys already listed, each as its folded path parts. Comparing parts instead of text catches
  // spellings that differ in case or in extra backslashes.
  std::set<std::vector<std::u16string>> seen_keys;
  for (const auto& [path_text, values] : registry.items()) {
    std::string where = "registry key `" + path_text + "`";
    auto path = parse_registry_path(path_text);
    if (!path) return Unexpected(where + ": " + path.error().message());
    // The first part comes from the parsed root, not from the text, so the spelling of the root
    // does not matter.
    std::vector<std::u16string> identity{fold_name(registry_root_short_name(path->root))};
    std::string_view rest = path->subkey;
    while (!rest.empty()) {
      // For the last part `find` gives npos, which `min` turns into the remaining length. Empty
      // parts are skipped: `A\\B` with two backslashes yields A, then nothing, then B, the same
      // identity as with one backslash.
      std::size_t end = std::min(rest.find('\\'), rest.size());
      if (end > 0) identity.push_back(fold_name(rest.substr(0, end)));
      // Steps past the part and its backslash. The `min` matters at the last part, where there is
      // no backslash: a rest of "B" has end 1, and 2 is cut back to 1.
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (!seen_keys.insert(identity).second) return Unexpected(where + ": listed twice");
    if (!values.is_object()) return Unexpected(where + ": must be an object of values");
    // Done before the values are read, so a key that lists no values is imported as well.
    auto created = target.import_key(path->root, path->subkey);
    if (!created) return Unexpected(where + ": " + created.error().display());
    std::set<std::u16string> seen_values;
    for (const auto& [name, value] : values.items()) {
      std::string value_where = where + ", value `" + name + "`: ";
      // Value names are folded too, so "Path" and "PATH" under one key are refused instead of one
      // overwriting the other.
      if (!seen_values.insert(fold_name(name)).second) {
        return Unexpected(value_where + "listed twice");
      }
      auto raw = read_value(value);
      if (!raw) return Unexpected(value_where + raw.error());
      auto stored = target.import_value(path->root, path->subkey, name, std::move(*raw));
      if (!stored) return Unexpected(value_where + stored.error().display());
    }
  }
  return {};
}

base::Result<void, std::string> load_environment(const Json& environment, SimEnvironment& target) {
  if (!environment.is_object()) {
    return Unexpected(std::string("\"environment\" must be an object of strings"));
  }
  std::set<std::u16string> seen;
  for (const auto& [name, value] : environment.items()) {
    std::string where = "environment variable `" + name + "`: ";
    if (!value.is_string()) return Unexpected(where + "must be a string");
    // `Path` and `PATH` pass the parser as two members but fold to one variable, so the second is
    // refused here.
    if (!seen.insert(fold_name(name)).second) return Unexpected(where + "listed twice");
    auto set = target.set(name, value.get<std::string>());
    if (!set) return Unexpected(where + set.error().display());
  }
  return {};
}

// The machine's own variables: "NAME": "value", or "NAME": {"value": "...", "expandable": true}
// for one stored for expansion.
base::Result<void, std::string> load_machine_environment(const Json& environment,
                                                         SimEnvironment& target) {
  if (!environment.is_object()) {
    return Unexpected(std::string("\"machine_environment\" must be an object"));
  }
  std::set<std::u16string> seen;
  for (const auto& [name, value] : environment.items()) {
    std::string where = "machine environment variable `" + name + "`: ";
    if (!seen.insert(fold_name(name)).second) return Unexpected(where + "listed twice");
    // The search for '=' starts at the second character, so a leading one is allowed: "=C:" passes
    // and "A=B" does not. The check stands here because the calls to set_machine below give no
    // error that this loop reads.
    if (name.empty() || name.find('=', 1) != std::string::npos) {
      return Unexpected(where + "is not a variable name");
    }
    if (value.is_string()) {
      target.set_machine(name, value.get<std::string>());
      continue;
    }
    if (!value.is_object() || !value.contains("value") || !value["value"].is_string()) {
      return Unexpected(where + "must be a string or an object with a string \"value\"");
    }
    bool expandable = false;
    if (value.contains("expandable")) {
      if (!value["expandable"].is_boolean()) {
        return Unexpected(where + "\"expandable\" must be true or false");
      }
      expandable = value["expandable"].get<bool>();
    }
    target.set_machine(name, value["value"].get<std::string>(), expandable);
  }
  return {};
}

base::Result<void, std::string> load_known_folders(const Json& folders, SimKnownFolders& target) {
  if (!folders.is_object()) {
    return Unexpected(std::string("\"known_folders\" must be an object of strings"));
  }
  for (const auto& [name, path] : folders.items()) {
    // Names are a fixed set: one that does not parse to a folder is refused, not kept. The dump
    // writes the names that known_folder_name gives for the same folders.
    auto folder = parse_known_folder_name(name);
    if (!folder) return Unexpected("unknown known folder `" + name + "`");
    if (!path.is_string()) return Unexpected("known folder `" + name + "`: must be a string");
    target.set(*folder, path.get<std::string>());
  }
  return {};
}

// Scheduled tasks by full path; each member is optional and the rest keep a new task's defaults.
base::Result<void, std::string> load_scheduled_tasks(const Json& tasks, SimTaskScheduler& target) {
  if (!tasks.is_object()) return Unexpected(std::string("\"scheduled_tasks\" must be an object"));
  // The dump has its own list of these names, kNames in dump_scheduled_tasks. A state added or
  // renamed here must change there as well.
  constexpr std::pair<std::string_view, TaskState> kStates[] = {{"unknown", TaskState::unknown},
                                                                {"disabled", TaskState::disabled},
                                                                {"queued", TaskState::queued},
                                                                {"ready", TaskState::ready},
                                                                {"running", TaskState::running}};
  for (const auto& [path, task] : tasks.items()) {
    std::string where = "scheduled task `" + path + "`: ";
    if (!task.is_object()) return Unexpected(where + "must be an object");
    // Built anew for each task, so a member left out falls back to the default and not to the
    // previous task's value.
    TaskDefinition definition;
    TaskRunInfo run_info;
    TaskExecAction action;
    std::string xml;
    for (const auto& [member, value] : task.items()) {
      // Reads the current member as text into `out`. It returns the result instead of leaving the
      // loader, so the branches store it in `read` and share one check after the chain.
      auto text = [&](std::string& out) -> base::Result<void, std::string> {
        if (!value.is_string()) return Unexpected(where + "`" + member + "` must be a string");
        out = value.get<std::string>();
        return {};
      };
      // Starts as success, which is what branches that do their own checking leave in place.
      base::Result<void, std::string> read;
      if (member == "enabled") {
        if (!value.is_boolean()) return Unexpected(where + "`enabled` must be true or false");
        definition.settings.enabled = value.get<bool>();
      } else if (member == "state") {
        std::string name;
        if (read = text(name); !read) return read;
        auto found = std::find_if(std::begin(kStates), std::end(kStates),
                                  [&](const auto& state) { return state.first == name; });
        if (found == std::end(kStates)) return Unexpected(where + "unknown state `" + name + "`");
        run_info.state = found->second;
      } else if (member == "author") {
        read = text(definition.registration_info.author);
      } else if (member == "description") {
        read = text(definition.registration_info.description);
      } else if (member == "date") {
        read = text(definition.registration_info.date);
      } else if (member == "xml") {
        read = text(xml);
      } else if (member == "command") {
        read = text(action.path);
      } else if (member == "arguments") {
        read = text(action.arguments);
      } else if (member == "last_run_time") {
        read = text(run_info.last_run_time);
      } else if (member == "next_run_time") {
        read = text(run_info.next_run_time);
      } else if (member == "last_task_result") {
        if (!value.is_number_integer()) {
          return Unexpected(where + "`last_task_result` must be an integer");
        }
        // Keeps the low 32 bits, so a result code may be written signed or unsigned: 2147942402
        // and -2147024894 both become -2147024894.
        run_info.last_task_result = static_cast<std::int32_t>(value.get<std::int64_t>());
      } else {
        return Unexpected(where + "unknown member `" + member + "`");
      }
      if (!read) return read;
    }
    // Without a command or arguments the task gets no action at all, instead of one empty action.
    if (!action.path.empty() || !action.arguments.empty()) definition.actions.push_back(action);
    if (split_task_path(path).second.empty()) return Unexpected(where + "has no task name");
    // Must come before put_task; afterwards the lookup would find the task just stored.
    if (target.task(path)) return Unexpected(where + "listed twice");
    target.put_task(path, std::move(definition), std::move(run_info), std::move(xml));
  }
  return {};
}

base::Result<void, std::string> load_task_folders(const Json& folders, SimTaskScheduler& target) {
  if (!folders.is_array()) return Unexpected(std::string("\"task_folders\" must be an array"));
  for (const Json& folder : folders) {
    if (!folder.is_string()) return Unexpected(std::string("task folders must be strings"));
    target.add_folder(folder.get<std::string>());
  }
  return {};
}

// The answers of the scripted user, in order: a list of paths, or null for cancel.
base::Result<void, std::string> load_file_dialog(const Json& answers, SimFileDialog& target) {
  const std::string wrong = "\"file_dialog\" must be an array of path lists or null";
  if (!answers.is_array()) return Unexpected(wrong);
  for (const Json& answer : answers) {
    // Null scripts a cancel as nullopt. An empty array is something else: an answer with a list of
    // no paths.
    if (answer.is_null()) {
      target.script(std::nullopt);
      continue;
    }
    if (!answer.is_array()) return Unexpected(wrong);
    std::vector<std::string> paths;
    for (const Json& path : answer) {
      if (!path.is_string()) return Unexpected(wrong);
      paths.push_back(path.get<std::string>());
    }
    target.script(std::move(paths));
  }
  return {};
}

Json dump_value(const RawRegistryValue& raw) {
  Json value = Json::object();
  // A type without a name is written as its number, which read_type accepts back.
  if (auto name = registry_type_name(raw.type)) {
    value["type"] = *name;
  } else {
    value["type"] = raw.type;
  }
  RegistryValue decoded = decode_registry_value(raw.type, raw.bytes);
  // A trial run: the value is decoded and encoded again, and the readable form is used only if
  // this gives back the same type and bytes. Otherwise the raw bytes go out as `hex`, so odd data
  // such as a number of the wrong length survives a dump and a load unchanged.
  auto again = encode_registry_value(decoded);
  if (std::holds_alternative<RegOther>(decoded) || !again || *again != raw) {
    value["hex"] = to_hex(raw.bytes);
  } else if (auto text = registry_string(decoded)) {
    value["data"] = *text;
  } else if (const auto* multi = std::get_if<RegMultiSz>(&decoded)) {
    value["data"] = multi->items;
  } else if (auto number = registry_number(decoded)) {
    value["data"] = *number;
  } else if (const auto* binary = std::get_if<RegBinary>(&decoded)) {
    value["data"] = to_hex(binary->bytes);
  } else {
    // The last kind left. `std::get` throws for any other, so a new kind of registry value needs
    // its own branch above this one.
    value["data"] = to_hex(std::get<RegNone>(decoded).bytes);
  }
  return value;
}

// JSON with ": " and ", " on one line, for values.
void write_inline(const Json& json, std::string& out) {
  if (json.is_object()) {
    out += '{';
    // Empty before the first member and a comma after it, so no comma trails the last one.
    const char* separator = "";
    for (const auto& [name, member] : json.items()) {
      out += separator;
      // Wrapping the name in a Json makes nlohmann quote and escape it. The `replace` handler puts
      // U+FFFD in place of invalid UTF-8, where the default handler would throw.
      out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
      out += ": ";
      write_inline(member, out);
      separator = ", ";
    }
    out += '}';
  } else if (json.is_array()) {
    out += '[';
    const char* separator = "";
    for (const Json& item : json) {
      out += separator;
      write_inline(item, out);
      separator = ", ";
    }
    out += ']';
  } else {
    out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

// Objects are opened over lines down to the registry keys; each value takes one line, so an image
// reads (and diffs) one value per line. Each entry of the file tree takes one line too.
void write_image(const Json& json, int depth, std::string& out, int inline_depth = 3) {
  // Anything that is not a non-empty object, or is deep enough, goes on one line. With the default
  // limit of 3 the image is depth 0, the registry 1 and a key 2, all opened, while a value at
  // depth 3 stays on its line.
  if (!json.is_object() || json.empty() || depth >= inline_depth) {
    write_inline(json, out);
    return;
  }
  // Members are indented two spaces per level, one level deeper than the brace that closes them:
  // at depth 1 members get 4 spaces and the brace gets 2.
  std::string indent(2 * (depth + 1), ' ');
  out += "{\n";
  const char* separator = "";
  for (const auto& [name, member] : json.items()) {
    out += separator;
    out += indent;
    out += Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += ": ";
    // The limit of 2 opens the file tree at depth 1 and keeps each entry on one line. The test of
    // the depth restricts this to the top-level section, so a registry key or variable called
    // "files" is laid out like its neighbours.
    write_image(member, depth + 1, out, depth == 0 && name == "files" ? 2 : inline_depth);
    separator = ",\n";
  }
  out += "\n";
  out += std::string(2 * depth, ' ');
  out += '}';
}

// {"translation": "040904b0" or null, "strings": {"CompanyName": "..."}}, both optional.
base::Result<SimVersionInfo, std::string> load_version_info(const Json& value) {
  if (!value.is_object()) return Unexpected(std::string("must be an object"));
  SimVersionInfo version;
  for (const auto& [member, body] : value.items()) {
    if (member == "translation") {
      // Null means the same as leaving the member out: no translation. The dump writes it that
      // way.
      if (body.is_null()) continue;
      // A body that is no string becomes an empty one, which then fails the length test, so one
      // message covers both mistakes.
      const std::string text = body.is_string() ? body.get<std::string>() : std::string();
      const bool hex = text.size() == 8 && text.find_first_not_of("0123456789abcdefABCDEF") ==
                                               std::string::npos;
      if (!hex) return Unexpected(std::string("`translation` must be 8 hexadecimal digits"));
      // Cannot throw, since eight hex digits were checked and fit in 32 bits. The upper half comes
      // first: "040904b0" gives 0x0409 = 1033 and 0x04b0 = 1200.
      const unsigned long both = std::stoul(text, nullptr, 16);
      version.translation = std::pair{static_cast<std::uint16_t>(both >> 16),
                                      static_cast<std::uint16_t>(both & 0xFFFF)};
    } else if (member == "strings") {
      if (!body.is_object()) return Unexpected(std::string("`strings` must be an object"));
      for (const auto& [name, text] : body.items()) {
        if (!text.is_string()) return Unexpected("string `" + name + "` must be a string");
        version.strings[name] = text.get<std::string>();
      }
    } else {
      return Unexpected("unknown member `" + member + "`");
    }
  }
  return version;
}

Json dump_version_info(const SimVersionInfo& version) {
  Json body = Json::object();
  if (version.translation) {
    // Room for eight digits and the final null. Each half is a 16-bit number and prints as exactly
    // four digits, zeros in front included, which the loader's length test relies on.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%04x%04x", unsigned(version.translation->first),
                  unsigned(version.translation->second));
    body["translation"] = digits;
  } else {
    body["translation"] = nullptr;
  }
  Json strings = Json::object();
  for (const auto& [name, text] : version.strings) strings[name] = text;
  body["strings"] = std::move(strings);
  return body;
}

// The file tree's entries by path; see sim_machine.hpp.
base::Result<void, std::string> load_files(const Json& content, SimFileTree& tree) {
  if (!content.is_object()) return Unexpected(std::string("\"files\" must be an object"));
  constexpr std::pair<std::string_view, std::uint32_t> kAttributes[] = {
      {"read_only", kFileAttributeReadOnly},
      {"hidden", kFileAttributeHidden},
      {"system", kFileAttributeSystem},
      {"archive", kFileAttributeArchive}};
  // Other names of files, made once every file is there: (the new name, the file's path).
  std::vector<std::pair<std::string, std::string>> hard_links;
  for (const auto& [path, body] : content.items()) {
    const std::string where = "file `" + path + "`: ";
    if (!body.is_object()) return Unexpected(where + "must be an object");
    // Handled before everything else because such an entry has no properties of its own; they
    // belong to the file it names. The link waits in `hard_links`, since that file may be listed
    // further down.
    if (body.contains("hard_link_of")) {
      const Json& of = body["hard_link_of"];
      if (!of.is_string()) return Unexpected(where + "member `hard_link_of` has the wrong type");
      if (body.size() != 1) return Unexpected(where + "`hard_link_of` takes no other member");
      hard_links.emplace_back(path, of.get<std::string>());
      continue;
    }
    SimFileInfo info;
    // Kept apart from `info` because the executable is recorded on the tree, as one path, and not
    // on the entry.
    bool program = false;
    // Counts the members that claim what the entry is. They may come in any order, so the conflict
    // is judged after the loop. `"directory": false` claims nothing and is not counted.
    int kinds = 0;
    int contents = 0;
    // Tells a written size from a missing one; `info.size` alone cannot, as 0 may be written too.
    bool sized = false;
    for (const auto& [member, value] : body.items()) {
      const auto attribute = std::find_if(std::begin(kAttributes), std::end(kAttributes),
                                          [&](const auto& entry) { return entry.first == member; });
      const bool is_flag = attribute != std::end(kAttributes) || member == "directory" ||
                           member == "locked" || member == "program" || member == "deny_list" ||
                           member == "deny_delete";
      const bool is_number =
          member == "size" || member == "created" || member == "modified" || member == "accessed";
      const bool is_text = member == "symlink" || member == "junction" || member == "shortcut" ||
                           member == "short_name" || member == "content" ||
                           member == "content_base64";
      // The three type checks run before the chain below, so its `get` calls meet the type they
      // expect. A new member must join one of these groups or, like `icon` and `version_info`,
      // check its own type.
      if (is_flag && !value.is_boolean()) {
        return Unexpected(where + "member `" + member + "` has the wrong type");
      }
      if (is_number && !value.is_number_unsigned()) {
        return Unexpected(where + "member `" + member + "` has the wrong type");
      }
      if (is_text && !value.is_string()) {
        return Unexpected(where + "member `" + member + "` has the wrong type");
      }
      if (attribute != std::end(kAttributes)) {
        // False adds no bit, and several attributes add up by `or`.
        if (value.get<bool>()) info.attributes |= attribute->second;
      } else if (member == "directory") {
        if (value.get<bool>()) {
          info.kind = SimFileKind::directory;
          ++kinds;
        }
      } else if (member == "locked") {
        info.locked = value.get<bool>();
      } else if (member == "program") {
        program = value.get<bool>();
      } else if (member == "deny_list") {
        info.deny_list = value.get<bool>();
      } else if (member == "deny_delete") {
        info.deny_delete = value.get<bool>();
      } else if (member == "short_name") {
        info.short_name = value.get<std::string>();
      } else if (member == "size") {
        info.size = value.get<std::uint64_t>();
        sized = true;
      } else if (member == "content") {
        info.content = value.get<std::string>();
        ++contents;
      } else if (member == "content_base64") {
        auto bytes = base::base64_decode_to_string(value.get<std::string>());
        if (!bytes) return Unexpected(where + "member `content_base64` is not Base64");
        info.content = std::move(*bytes);
        ++contents;
      } else if (member == "created") {
        info.created = value.get<std::uint64_t>();
      } else if (member == "modified") {
        info.modified = value.get<std::uint64_t>();
      } else if (member == "accessed") {
        info.accessed = value.get<std::uint64_t>();
      } else if (member == "symlink" || member == "junction") {
        info.kind = member == "symlink" ? SimFileKind::symlink : SimFileKind::junction;
        info.link_target = value.get<std::string>();
        ++kinds;
      } else if (member == "shortcut") {
        info.shortcut = value.get<std::string>();
        ++kinds;
      } else if (member == "icon") {
        if (!value.is_string()) return Unexpected(where + "member `icon` has the wrong type");
        info.icon = value.get<std::string>();
      } else if (member == "version_info") {
        auto version = load_version_info(value);
        if (!version) return Unexpected(where + "member `version_info`: " + version.error());
        info.version_info = std::move(*version);
      } else {
        return Unexpected(where + "unknown member `" + member + "`");
      }
    }
    if (kinds > 1) {
      return Unexpected(where + "takes only one of `directory`, `symlink`, `junction` and " +
                        "`shortcut`");
    }
    if (contents > 1) {
      return Unexpected(where + "takes only one of `content` and `content_base64`");
    }
    // The size follows from the content, counted in bytes after any Base64 decoding. "abc" sets
    // the size to 3; a written `size` of 3 is accepted beside it and 5 is refused. A size without
    // content is allowed and kept as given.
    if (contents == 1) {
      if (info.kind != SimFileKind::file || info.shortcut) {
        return Unexpected(where + "only a plain file has content");
      }
      if (sized && info.size != info.content.size()) {
        return Unexpected(where + "`size` must be the length of its content");
      }
      info.size = info.content.size();
    }
    // Checked after the loop, since `program` may stand before the member that makes the entry a
    // folder or link.
    if (program && info.kind != SimFileKind::file) {
      return Unexpected(where + "the program's executable must be a file");
    }
    // The same entry in another spelling; a folder that earlier entries made on their way is
    // not one.
    if (auto existing = tree.stat(path); existing && *existing != SimFileInfo::folder()) {
      return Unexpected(where + "listed twice");
    }
    if (auto put = tree.put(path, std::move(info)); !put) {
      return Unexpected(where + put.error().display());
    }
    // Follows the put, so the tree holds the file by the time its path is named as the executable.
    if (program) tree.set_program_executable(path);
  }
  // The pair holds the new name first, while add_hard_link takes the existing file first. Links
  // are made in the order listed, after all other entries, and a failure names both paths.
  for (const auto& [path, of] : hard_links) {
    if (auto linked = tree.add_hard_link(of, path); !linked) {
      return Unexpected("file `" + path + "`: another name of `" + of +
                        "`: " + linked.error().display());
    }
  }
  return {};
}

void dump_files(const SimFileTree& tree, Json& image) {
  const std::optional<std::string> program = tree.program_executable();
  const std::vector<SimFileEntry> entries = tree.entries();
  Json section = Json::object();
  // A file with several names is written once, at the first; the others name it.
  std::map<std::uint64_t, std::string> first_names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [path, info] = entries[i];
    // An id of 0 is treated as no id, so such entries are never joined as names of one file.
    if (info.file_id != 0) {
      // `try_emplace` leaves the first path in place when the id is known, so `first->second` is
      // the entry that was written in full.
      auto [first, added] = first_names.try_emplace(info.file_id, path);
      if (!added) {
        section[path] = Json{{"hard_link_of", first->second}};
        continue;
      }
    }
    // Looks at the next entry only, so it relies on the tree listing a folder's contents straight
    // after the folder. The length test comes first and makes the index valid. The backslash test
    // tells a child from a longer name: after `C:\a`, `C:\a\b` is a child and `C:\ab` is not.
    const bool has_children = i + 1 < entries.size() && entries[i + 1].path.size() > path.size() &&
                              entries[i + 1].path[path.size()] == '\\' &&
                              entries[i + 1].path.starts_with(path);
    // A plain folder on the way to something else is implied by it.
    if (has_children && info == SimFileInfo::folder()) continue;
    Json body = Json::object();
    if (info.kind == SimFileKind::directory) body["directory"] = true;
    if (info.kind == SimFileKind::symlink) body["symlink"] = info.link_target;
    if (info.kind == SimFileKind::junction) body["junction"] = info.link_target;
    if (info.shortcut) body["shortcut"] = *info.shortcut;
    if (info.attributes & kFileAttributeReadOnly) body["read_only"] = true;
    if (info.attributes & kFileAttributeHidden) body["hidden"] = true;
    if (info.attributes & kFileAttributeSystem) body["system"] = true;
    if (info.attributes & kFileAttributeArchive) body["archive"] = true;
    if (info.locked) body["locked"] = true;
    if (!info.short_name.empty()) body["short_name"] = info.short_name;
    if (info.deny_list) body["deny_list"] = true;
    if (info.deny_delete) body["deny_delete"] = true;
    if (!info.content.empty()) {
      // JSON strings hold UTF-8, so other bytes go out as Base64. Empty content is not written in
      // either form.
      if (base::is_valid_utf8(info.content)) {
        body["content"] = info.content;
      } else {
        body["content_base64"] = base::base64_encode(info.content);
      }
    }
    // Written beside the content as well; load_files accepts the pair because both lengths agree.
    // For a file without content this is the only trace of its size.
    if (info.size != 0) body["size"] = info.size;
    if (info.created != 0) body["created"] = info.created;
    if (info.modified != 0) body["modified"] = info.modified;
    if (info.accessed != 0) body["accessed"] = info.accessed;
    // Compared by name rules and not by exact text, so the mark is found even if the executable's
    // path was set in another spelling.
    if (program && names_equal(*program, path)) body["program"] = true;
    if (info.icon) body["icon"] = *info.icon;
    if (info.version_info) body["version_info"] = dump_version_info(*info.version_info);
    section[path] = std::move(body);
  }
  if (!section.empty()) image["files"] = std::move(section);
}

void dump_registry(const SimRegistry& registry, Json& image) {
  // Written even when there are no keys, unlike the sections that disappear when empty. The
  // reference holds only while nothing else is added to `image`.
  Json& section = image["registry"] = Json::object();
  for (const ExportedKey& key : registry.export_keys()) {
    // Points into `section`, where adding the next key may move the members already there. It must
    // not be used beyond its own round of the loop.
    Json& values = section[key.path] = Json::object();
    for (const auto& [name, raw] : key.values) values[name] = dump_value(raw);
  }
}

void dump_environment(const SimEnvironment& environment, Json& image) {
  Json& section = image["environment"] = Json::object();
  for (const auto& [name, value] : environment.entries()) section[name] = value;
}

void dump_machine_environment(const SimEnvironment& environment, Json& image) {
  const auto entries = environment.machine_entries();
  if (entries.empty()) return;
  Json& section = image["machine_environment"] = Json::object();
  for (const auto& entry : entries) {
    // The short form, a plain string, stands for a variable that is not expandable;
    // load_machine_environment reads both forms.
    if (entry.expandable) {
      section[entry.name] = Json{{"value", entry.value}, {"expandable", true}};
    } else {
      section[entry.name] = entry.value;
    }
  }
}

void dump_known_folders(const SimKnownFolders& known_folders, Json& image) {
  Json& section = image["known_folders"] = Json::object();
  // Goes through the list of known folders, which fixes their order in the image, and leaves out
  // those without a path.
  for (KnownFolder folder : kKnownFolders) {
    if (auto path = known_folders.get(folder)) {
      section[std::string(known_folder_name(folder))] = *path;
    }
  }
}

void dump_scheduled_tasks(const SimTaskScheduler& task_scheduler, Json& image) {
  Json tasks = Json::object();
  for (const SimTaskScheduler::Task& task : task_scheduler.tasks()) {
    Json& entry = tasks[task.path] = Json::object();
    const TaskDefinition& definition = task.definition;
    entry["enabled"] = definition.settings.enabled;
    // An enabled task is taken to be ready and a disabled one to be disabled. The state is written
    // only when it departs from that, for example an enabled task that is running.
    const TaskState implied = definition.settings.enabled ? TaskState::ready : TaskState::disabled;
    if (task.run_info.state != implied) {
      // Indexed by the number of the state, so the names must stand in the order of the TaskState
      // values. Reordering or extending that type without this list would write wrong names or
      // read past the end.
      constexpr std::string_view kNames[] = {"unknown", "disabled", "queued", "ready", "running"};
      entry["state"] = kNames[static_cast<std::size_t>(task.run_info.state)];
    }
    // Leaves out empty text. `entry` is captured by reference, which holds because nothing is
    // added to `tasks` until this task is done.
    auto put = [&entry](const char* name, const std::string& text) {
      if (!text.empty()) entry[name] = text;
    };
    put("author", definition.registration_info.author);
    put("description", definition.registration_info.description);
    put("date", definition.registration_info.date);
    put("xml", task.xml);
    if (!definition.actions.empty()) {
      // The image has room for one command and its arguments, taken from the first action;
      // load_scheduled_tasks builds at most one action from them.
      put("command", definition.actions[0].path);
      put("arguments", definition.actions[0].arguments);
    }
    put("last_run_time", task.run_info.last_run_time);
    put("next_run_time", task.run_info.next_run_time);
    if (task.run_info.last_task_result != 0) {
      entry["last_task_result"] = task.run_info.last_task_result;
    }
  }
  if (!tasks.empty()) image["scheduled_tasks"] = std::move(tasks);
}

void dump_task_folders(const SimTaskScheduler& task_scheduler, Json& image) {
  Json task_folders = Json::array();
  // Only folders that nothing else implies: empty ones with no subfolders.
  std::vector<std::u16string> implied;
  // Collects the parent of each folder and, below, the folder of each task. With the folders `\A`
  // and `\A\B`, the first is the parent of the second, so just `\A\B` is written; a task in `\A\B`
  // would make that one implied too.
  for (const std::string& folder : task_scheduler.folder_paths()) {
    implied.push_back(fold_name(split_task_path(folder).first));
  }
  for (const SimTaskScheduler::Task& task : task_scheduler.tasks()) {
    implied.push_back(fold_name(split_task_path(task.path).first));
  }
  for (const std::string& folder : task_scheduler.folder_paths()) {
    // Both sides are folded, so a parent is recognised even where a task's path spells it in
    // another case.
    if (std::find(implied.begin(), implied.end(), fold_name(folder)) == implied.end()) {
      task_folders.push_back(folder);
    }
  }
  if (!task_folders.empty()) image["task_folders"] = std::move(task_folders);
}

void dump_file_dialog(const SimFileDialog& file_dialog, Json& image) {
  Json answers = Json::array();
  for (const FilePickResult& answer : file_dialog.scripted()) {
    // A default Json is null, the form load_file_dialog reads as a cancel. An answer with a list,
    // even an empty one, becomes an array.
    answers.push_back(answer ? Json(*answer) : Json());
  }
  if (!answers.empty()) image["file_dialog"] = std::move(answers);
}

// Has two levels of outcome. Nullopt means that this facility has no section of that name and the
// next may be asked; a contained result means the section was found, and carries its success or
// failure. The type_identity argument is an empty tag that selects the table for Sim.
template <class Sim>
std::optional<base::Result<void, std::string>> load_facility_section(std::string_view section,
                                                                     const Json& content,
                                                                     Sim& facility) {
  for (const ImageSection<Sim>& known : image_sections(std::type_identity<Sim>{})) {
    if (known.name == section) return known.load(content, facility);
  }
  return std::nullopt;
}

base::Result<void, std::string> load(const Json& image, SimMachine& machine) {
  if (!image.is_object()) return Unexpected(std::string("the image must be a JSON object"));
  // Sections load in the order of the image. A failure stops at once and leaves the earlier ones
  // in `machine`, which from_image then discards.
  for (const auto& [section, content] : image.items()) {
    std::optional<base::Result<void, std::string>> loaded;
// Expands to one such line per facility. The test of `loaded` skips the rest once a facility has
// taken the section, whether loading it succeeded or not.
#define PELMOR_LOAD_SECTION(facility, Interface, Sim) \
  if (!loaded) loaded = load_facility_section(section, content, machine.facility());
    PELMOR_WINDOWS_FACILITIES(PELMOR_LOAD_SECTION)
#undef PELMOR_LOAD_SECTION
    if (!loaded && section == "files") loaded = load_files(content, machine.files());
    if (!loaded) {
      // The list of names is built from the same tables, so a new section shows up in the message
      // by itself. "files" is added by hand because it is not in any table.
      std::string expected;
#define PELMOR_NAME_SECTIONS(facility, Interface, Sim)                  \
  for (const auto& known : image_sections(std::type_identity<Sim>{})) { \
    expected += std::string(known.name) + ", ";                         \
  }
      PELMOR_WINDOWS_FACILITIES(PELMOR_NAME_SECTIONS)
#undef PELMOR_NAME_SECTIONS
      return Unexpected("unknown section `" + section + "` (expected " + expected + "files)");
    }
    // Two tests in one: by now `loaded` has a value, and `*loaded` is the result inside it, whose
    // error is passed on.
    if (!*loaded) return std::move(*loaded);
  }
  return {};
}

}  // namespace

base::Result<SimMachine, std::string> SimMachine::from_image(std::string_view json_text) {
  DuplicateFinder duplicates;
  Json image;
  try {
    // The finder is passed by `std::ref` because the parser keeps its own copy of the callback;
    // without it the duplicate would be recorded in that copy and lost.
    image = Json::parse(json_text, std::ref(duplicates));
  } catch (const Json::exception& error) {
    return Unexpected("machine image is not valid JSON: " + std::string(error.what()));
  }
  // Checked before any loading, as the tree has already dropped one of the two members.
  if (duplicates.duplicate) {
    return Unexpected("machine image: member `" + *duplicates.duplicate + "` appears twice");
  }
  // Loading fills a new local machine, so the caller gets either a complete one or an error, not a
  // half-loaded one.
  SimMachine machine;
  try {
    auto loaded = load(image, machine);
    if (!loaded) return Unexpected("machine image: " + loaded.error());
  } catch (const Json::exception& error) {
    return Unexpected("machine image: " + std::string(error.what()));
  }
  return machine;
}

base::Result<SimMachine, std::string> SimMachine::from_image_file(
    const std::filesystem::path& file) {
  // Binary, so Windows does not translate line ends and the parser sees the bytes as stored.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  // Copying from the buffer sets the fail bit when no character was copied, so an empty file is
  // reported as unreadable here, before the JSON parser sees it.
  if (!in || !(text << in.rdbuf())) {
    return Unexpected("cannot read machine image `" + file.string() + "`");
  }
  // The view avoids a copy of the text and stays valid because `text` outlives the call.
  auto machine = from_image(text.view());
  if (!machine) return Unexpected(file.string() + ": " + machine.error());
  return machine;
}

std::string SimMachine::dump_image() const {
  Json image = Json::object();
// Runs each facility's dump functions in table order. They all add to the same `image`, and each
// decides by itself whether an empty section appears.
#define PELMOR_DUMP_SECTIONS(facility, Interface, Sim)                                 \
  for (const ImageSection<Sim>& section : image_sections(std::type_identity<Sim>{})) { \
    section.dump(facility(), image);                                                   \
  }
  PELMOR_WINDOWS_FACILITIES(PELMOR_DUMP_SECTIONS)
#undef PELMOR_DUMP_SECTIONS
  dump_files(files(), image);
  // The depth starts at 0, which the special rule for "files" in write_image depends on.
  std::string text;
  write_image(image, 0, text);
  return text + "\n";
}

// Defines the image_sections overload for one facility. The parameter is variadic because the
// preprocessor does not group by braces: `{"registry", load_registry, dump_registry}` arrives as
// three arguments, and `__VA_ARGS__` puts them back together with their commas. The array is
// static so that the span outlives the call.
#define PELMOR_SECTIONS(Sim, ...)                                              \
  std::span<const ImageSection<Sim>> image_sections(std::type_identity<Sim>) { \
    static constexpr ImageSection<Sim> kSections[] = {__VA_ARGS__};            \
    return kSections;                                                          \
  }
// A facility with two sections lists both in one table, and their order there is their order in a
// dump. Each entry pairs the loader and the dump of one name, so the two must agree on the form.
PELMOR_SECTIONS(SimRegistry, {"registry", load_registry, dump_registry})
PELMOR_SECTIONS(SimEnvironment, {"environment", load_environment, dump_environment},
                {"machine_environment", load_machine_environment, dump_machine_environment})
PELMOR_SECTIONS(SimKnownFolders, {"known_folders", load_known_folders, dump_known_folders})
PELMOR_SECTIONS(SimTaskScheduler, {"scheduled_tasks", load_scheduled_tasks, dump_scheduled_tasks},
                {"task_folders", load_task_folders, dump_task_folders})
PELMOR_SECTIONS(SimFileDialog, {"file_dialog", load_file_dialog, dump_file_dialog})
#undef PELMOR_SECTIONS

}  // namespace pelmor::windows::sim
