#include "core/windows/sim/platform_image.hpp"

#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = nlohmann::ordered_json;
using base::Unexpected;
using Loaded = base::Result<void, std::string>;

Loaded fail(std::string text) { return Unexpected(std::move(text)); }

// Reads the optional member `name` of `object` into `out` when it has the JSON type `T` asks.
template <class T>
Loaded read_member(const Json& object, std::string_view name, T& out, const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  try {
    out = it->get<T>();
  } catch (const Json::exception&) {
    return fail(where + ": member `" + std::string(name) + "` has the wrong type");
  }
  return {};
}

Loaded only_members(const Json& object, std::initializer_list<std::string_view> allowed,
                    const std::string& where) {
  if (!object.is_object()) return fail(where + ": must be an object");
  for (const auto& [name, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return fail(where + ": unknown member `" + name + "`");
    }
  }
  return {};
}

#define PELMOR_TRY(expression)                 \
  if (Loaded loaded = (expression); !loaded) { \
    return loaded;                             \
  }

Loaded read_pending(const Json& object, std::string_view name, std::optional<std::uint32_t>& out,
                    const std::string& where) {
  auto it = object.find(name);
  if (it == object.end()) return {};
  if (it->is_null()) {
    out.reset();
    return {};
  }
  std::uint32_t count = 0;
  PELMOR_TRY(read_member(object, name, count, where));
  out = count;
  return {};
}

Loaded load_services(const Json& content, SimMachine& machine) {
  if (!content.is_object()) return fail("\"services\" must be an object");
  for (const auto& [name, body] : content.items()) {
    const std::string where = "service `" + name + "`";
    PELMOR_TRY(only_members(body,
                            {"display_name", "state", "binary_path", "start_type", "description",
                             "delayed_auto_start", "start_pending_queries", "stop_pending_queries"},
                            where));
    SimService service;
    service.name = name;
    service.display_name = name;
    PELMOR_TRY(read_member(body, "display_name", service.display_name, where));
    PELMOR_TRY(read_member(body, "state", service.state, where));
    PELMOR_TRY(read_member(body, "binary_path", service.binary_path, where));
    PELMOR_TRY(read_member(body, "start_type", service.start_type, where));
    PELMOR_TRY(read_member(body, "description", service.description, where));
    PELMOR_TRY(read_member(body, "delayed_auto_start", service.delayed_auto_start, where));
    PELMOR_TRY(read_pending(body, "start_pending_queries", service.start_pending_queries, where));
    PELMOR_TRY(read_pending(body, "stop_pending_queries", service.stop_pending_queries, where));
    if (service.state < kServiceStopped || service.state > kServicePaused) {
      return fail(where + ": state must be 1 to 7");
    }
    if (service.start_type > kServiceDisabled) return fail(where + ": start_type must be 0 to 4");
    if (machine.services().get(name)) return fail(where + ": listed twice");
    machine.services().put(std::move(service));
  }
  return {};
}

Loaded load_processes(const Json& content, SimMachine& machine) {
  if (!content.is_array()) return fail("\"processes\" must be an array");
  for (const Json& body : content) {
    const std::string where = "process " + body.dump();
    PELMOR_TRY(only_members(body, {"exe", "session", "pid", "protected"}, where));
    std::string exe;
    std::uint32_t session = 1;
    std::uint32_t pid = 0;
    bool is_protected = false;
    PELMOR_TRY(read_member(body, "exe", exe, where));
    PELMOR_TRY(read_member(body, "session", session, where));
    PELMOR_TRY(read_member(body, "pid", pid, where));
    PELMOR_TRY(read_member(body, "protected", is_protected, where));
    if (exe.empty()) return fail(where + ": needs an `exe`");
    machine.processes().add(std::move(exe), session, is_protected, pid);
  }
  return {};
}

Loaded load_identity(const Json& content, SimMachine& machine) {
  const std::string where = "\"identity\"";
  PELMOR_TRY(only_members(content, {"domain", "account", "sid", "elevated"}, where));
  SimIdentity::Token token = machine.identity().token();
  PELMOR_TRY(read_member(content, "domain", token.domain, where));
  PELMOR_TRY(read_member(content, "account", token.account, where));
  PELMOR_TRY(read_member(content, "sid", token.sid, where));
  PELMOR_TRY(read_member(content, "elevated", token.elevated, where));
  machine.identity().set(std::move(token));
  return {};
}

Loaded load_clipboard(const Json& content, SimMachine& machine) {
  const std::string where = "\"clipboard\"";
  PELMOR_TRY(only_members(content, {"text", "held_elsewhere"}, where));
  std::optional<std::string> text;
  if (content.contains("text")) {
    std::string value;
    PELMOR_TRY(read_member(content, "text", value, where));
    text = std::move(value);
  }
  bool held = false;
  PELMOR_TRY(read_member(content, "held_elsewhere", held, where));
  if (text) {
    if (auto set = machine.clipboard().set_text(*text); !set) {
      return fail(where + ": " + set.error().display());
    }
  }
  machine.clipboard().set_held_elsewhere(held);
  return {};
}

Loaded load_files(const Json& content, SimMachine& machine) {
  if (!content.is_object()) return fail("\"files\" must be an object");
  for (const auto& [path, body] : content.items()) {
    const std::string where = "file `" + path + "`";
    PELMOR_TRY(only_members(body, {"directory", "read_only", "locked"}, where));
    SimFileProbes::Entry entry;
    PELMOR_TRY(read_member(body, "directory", entry.directory, where));
    PELMOR_TRY(read_member(body, "read_only", entry.read_only, where));
    PELMOR_TRY(read_member(body, "locked", entry.locked, where));
    machine.file_probes().put(path, entry);
  }
  return {};
}

Loaded load_child_processes(const Json& content, SimMachine& machine) {
  const std::string where = "\"child_processes\"";
  PELMOR_TRY(only_members(content, {"shell_running", "programs"}, where));
  bool shell_running = true;
  PELMOR_TRY(read_member(content, "shell_running", shell_running, where));
  machine.child_processes().set_shell_running(shell_running);
  auto programs = content.find("programs");
  if (programs == content.end()) return {};
  if (!programs->is_object()) return fail(where + ": `programs` must be an object");
  for (const auto& [path, body] : programs->items()) {
    const std::string program_where = "program `" + path + "`";
    PELMOR_TRY(only_members(body, {"exit_code", "stdout", "stderr"}, program_where));
    ProcessOutput output;
    PELMOR_TRY(read_member(body, "exit_code", output.exit_code, program_where));
    PELMOR_TRY(read_member(body, "stdout", output.stdout_bytes, program_where));
    PELMOR_TRY(read_member(body, "stderr", output.stderr_bytes, program_where));
    machine.child_processes().script(path, std::move(output));
  }
  return {};
}

#undef PELMOR_TRY

}  // namespace

std::optional<base::Result<void, std::string>> load_platform_section(std::string_view section,
                                                                     const Json& content,
                                                                     SimMachine& machine) {
  if (section == "services") return load_services(content, machine);
  if (section == "processes") return load_processes(content, machine);
  if (section == "identity") return load_identity(content, machine);
  if (section == "clipboard") return load_clipboard(content, machine);
  if (section == "files") return load_files(content, machine);
  if (section == "child_processes") return load_child_processes(content, machine);
  return std::nullopt;
}

void dump_platform_sections(SimMachine& machine, Json& image) {
  if (auto services = machine.services().services(); !services.empty()) {
    Json& section = image["services"] = Json::object();
    for (const SimService& service : services) {
      Json body = Json::object();
      body["display_name"] = service.display_name;
      body["state"] = service.state;
      body["binary_path"] = service.binary_path;
      body["start_type"] = service.start_type;
      body["description"] = service.description;
      body["delayed_auto_start"] = service.delayed_auto_start;
      body["start_pending_queries"] =
          service.start_pending_queries ? Json(*service.start_pending_queries) : Json(nullptr);
      body["stop_pending_queries"] =
          service.stop_pending_queries ? Json(*service.stop_pending_queries) : Json(nullptr);
      section[service.name] = std::move(body);
    }
  }
  if (auto processes = machine.processes().processes(); !processes.empty()) {
    Json& section = image["processes"] = Json::array();
    for (const SimProcesses::Process& process : processes) {
      section.push_back(Json{{"exe", process.entry.exe_file},
                             {"session", process.entry.session_id.value_or(0)},
                             {"pid", process.entry.process_id},
                             {"protected", process.is_protected}});
    }
  }
  if (SimIdentity::Token token = machine.identity().token(); token != SimIdentity::Token{}) {
    image["identity"] = Json{{"domain", token.domain},
                             {"account", token.account},
                             {"sid", token.sid},
                             {"elevated", token.elevated}};
  }
  if (auto files = machine.file_probes().entries(); !files.empty()) {
    Json& section = image["files"] = Json::object();
    for (const auto& [path, entry] : files) {
      section[path] = Json{
          {"directory", entry.directory}, {"read_only", entry.read_only}, {"locked", entry.locked}};
    }
  }
  if (auto programs = machine.child_processes().scripts(); !programs.empty()) {
    Json& section = image["child_processes"] = Json::object();
    section["shell_running"] = machine.child_processes().shell_running();
    Json& list = section["programs"] = Json::object();
    for (const auto& [path, output] : programs) {
      list[path] = Json{{"exit_code", output.exit_code},
                        {"stdout", output.stdout_bytes},
                        {"stderr", output.stderr_bytes}};
    }
  }
}

}  // namespace pelmor::windows::sim
