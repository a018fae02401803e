/*
 * Moves five parts of a simulated Windows machine between a JSON image and the objects that hold
 * them: services, processes, identity, clipboard and child processes. Each loader checks its JSON
 * and returns a text on the first refusal, which PELMOR_TRY passes up. Services, processes and
 * child processes are applied entry by entry, so a refusal leaves the earlier entries in place,
 * while identity and clipboard read all their members before changing anything. The dumps rely on
 * the loaders' defaults when they leave a member out, so the two sides must change together. The
 * image_sections overloads at the end pair each loader with its dump under the section's name.
 */
#include "core/windows/sim/image_sections.hpp"
#include "core/windows/sim/names.hpp"
#include "core/windows/sim/sim_machine.hpp"

namespace pelmor::windows::sim {
namespace {

using Json = nlohmann::ordered_json;
using base::Unexpected;
using Loaded = base::Result<void, std::string>;

Loaded fail(std::string text) { return Unexpected(std::move(text)); }

// Reads the optional member `name` of `object` into `out` when it has the JSON type `T` asks.

#define PELMOR_TRY(expression)                 \
  if (Loaded loaded = (expression); !loaded) { \
    return loaded;                             \
  }

// Tells three cases apart: an absent member keeps the value `out` came with, null empties it, and
// a number such as 3 replaces it. dump_services writes null for an empty optional, so that state
// survives a reload even if a fresh SimService starts with a count.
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

// Each service is checked in full before it is put, so a refused one is not added, though those
// listed before it already are.
Loaded load_services(const Json& content, SimServices& services) {
  if (!content.is_object()) return fail("\"services\" must be an object");
  for (const auto& [name, body] : content.items()) {
    const std::string where = "service `" + name + "`";
    PELMOR_TRY(only_members(body,
                            {"display_name", "state", "binary_path", "start_type", "description",
                             "delayed_auto_start", "start_pending_queries", "stop_pending_queries"},
                            where));
    SimService service;
    service.name = name;
    // The key doubles as the display name until the body gives another.
    service.display_name = name;
    PELMOR_TRY(read_member(body, "display_name", service.display_name, where));
    PELMOR_TRY(read_member(body, "state", service.state, where));
    PELMOR_TRY(read_member(body, "binary_path", service.binary_path, where));
    PELMOR_TRY(read_member(body, "start_type", service.start_type, where));
    PELMOR_TRY(read_member(body, "description", service.description, where));
    PELMOR_TRY(read_member(body, "delayed_auto_start", service.delayed_auto_start, where));
    PELMOR_TRY(read_pending(body, "start_pending_queries", service.start_pending_queries, where));
    PELMOR_TRY(read_pending(body, "stop_pending_queries", service.stop_pending_queries, where));
    // Both ends of the range are included: 1 and 7 pass, 0 and 8 are refused.
    if (service.state < kServiceStopped || service.state > kServicePaused) {
      return fail(where + ": state must be 1 to 7");
    }
    if (service.start_type > kServiceDisabled) return fail(where + ": start_type must be 0 to 4");
    // A JSON object holds a key once, so a hit means that `services` had the name before this load
    // or that get matched another spelling of an earlier key. The check must come before put,
    // which would otherwise receive the second entry.
    if (services.get(name)) return fail(where + ": listed twice");
    services.put(std::move(service));
  }
  return {};
}

// The section is an array and not an object keyed by name, so several entries can share one `exe`.
Loaded load_processes(const Json& content, SimProcesses& processes) {
  if (!content.is_array()) return fail("\"processes\" must be an array");
  for (const Json& body : content) {
    // An entry has no key to name it by, so messages quote its whole JSON body.
    const std::string where = "process " + body.dump();
    PELMOR_TRY(only_members(
        body,
        {"exe", "session", "pid", "protected", "priority_class", "foreground_thread", "parent",
         "image", "image_refusals", "self"},
        where));
    std::string exe;
    std::uint32_t session = 1;
    std::uint32_t pid = 0;
    bool is_protected = false;
    PELMOR_TRY(read_member(body, "exe", exe, where));
    PELMOR_TRY(read_member(body, "session", session, where));
    PELMOR_TRY(read_member(body, "pid", pid, where));
    PELMOR_TRY(read_member(body, "protected", is_protected, where));
    // dump_processes leaves this member out when it equals 0x20, so the two values must stay the
    // same.
    std::uint32_t priority_class = 0x20;
    PELMOR_TRY(read_member(body, "priority_class", priority_class, where));
    // Held back until the process is added, because set_foreground needs the process id.
    std::optional<std::uint32_t> foreground_thread;
    if (body.contains("foreground_thread")) {
      std::uint32_t thread = 0;
      PELMOR_TRY(read_member(body, "foreground_thread", thread, where));
      foreground_thread = thread;
    }
    // `exe` starts empty, so a missing member and an empty string are both refused here.
    if (exe.empty()) return fail(where + ": needs an `exe`");
    SimProcesses::Process process;
    process.entry = ProcessEntry{pid, std::move(exe), session};
    process.is_protected = is_protected;
    process.priority_class = priority_class;
    PELMOR_TRY(read_member(body, "parent", process.entry.parent_process_id, where));
    // The path is set only when the member is present, so an image given as "" stays distinct from
    // none.
    if (body.contains("image")) {
      std::string image;
      PELMOR_TRY(read_member(body, "image", image, where));
      process.image_path = std::move(image);
    }
    if (auto refusals = body.find("image_refusals"); refusals != body.end()) {
      const std::string refusals_where = where + " `image_refusals`";
      PELMOR_TRY(only_members(*refusals, {"full_image_name", "module_file_name"}, refusals_where));
      PELMOR_TRY(read_member(*refusals, "full_image_name", process.full_image_name_refusal,
                             refusals_where));
      PELMOR_TRY(read_member(*refusals, "module_file_name", process.module_file_name_refusal,
                             refusals_where));
    }
    // From here on `pid` is the id that add_process returned, not the one read from the image,
    // which is 0 when the entry gives none. The foreground and self calls must use the returned id
    // to reach this process.
    pid = processes.add_process(std::move(process));
    if (foreground_thread) processes.set_foreground(pid, *foreground_thread);
    bool is_self = false;
    PELMOR_TRY(read_member(body, "self", is_self, where));
    if (is_self) processes.set_self(pid);
  }
  return {};
}

Loaded load_identity(const Json& content, SimIdentity& identity) {
  const std::string where = "\"identity\"";
  PELMOR_TRY(only_members(content, {"domain", "account", "sid", "elevated"}, where));
  // Starting from the current token lets a partial section change only what it names:
  // `{"elevated": true}` keeps the domain, account and SID already there.
  SimIdentity::Token token = identity.token();
  PELMOR_TRY(read_member(content, "domain", token.domain, where));
  PELMOR_TRY(read_member(content, "account", token.account, where));
  PELMOR_TRY(read_member(content, "sid", token.sid, where));
  PELMOR_TRY(read_member(content, "elevated", token.elevated, where));
  identity.set(std::move(token));
  return {};
}

Loaded load_clipboard(const Json& content, SimClipboard& clipboard) {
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
  // An absent text leaves the clipboard's content alone, while an empty string is still passed to
  // set_text. The text is set before the held flag, and if it fails the flag is not changed.
  if (text) {
    if (auto set = clipboard.set_text(*text); !set) {
      return fail(where + ": " + set.error().display());
    }
  }
  clipboard.set_held_elsewhere(held);
  return {};
}

// "duration_ms" (how long the run takes) and "hangs" (it never exits by itself), both optional.
Loaded read_timing(const Json& body, SimChildProcesses::Timing& timing, const std::string& where) {
  std::uint32_t duration_ms = 0;
  PELMOR_TRY(read_member(body, "duration_ms", duration_ms, where));
  PELMOR_TRY(read_member(body, "hangs", timing.hangs, where));
  timing.duration = std::chrono::milliseconds(duration_ms);
  return {};
}

// Each program is registered in steps under its path: default output, timing, watched effects,
// then answers for given arguments. A refusal between steps keeps the steps already made.
Loaded load_child_processes(const Json& content, SimChildProcesses& child_processes) {
  const std::string where = "\"child_processes\"";
  PELMOR_TRY(only_members(content, {"shell_running", "programs"}, where));
  // Applied even when the member is absent, so loading this section without it sets the shell to
  // running.
  bool shell_running = true;
  PELMOR_TRY(read_member(content, "shell_running", shell_running, where));
  child_processes.set_shell_running(shell_running);
  auto programs = content.find("programs");
  if (programs == content.end()) return {};
  if (!programs->is_object()) return fail(where + ": `programs` must be an object");
  for (const auto& [path, body] : programs->items()) {
    const std::string program_where = "program `" + path + "`";
    PELMOR_TRY(only_members(
        body, {"exit_code", "stdout", "stderr", "duration_ms", "hangs", "answers", "hand_off", "removes"},
        program_where));
    ProcessOutput output;
    PELMOR_TRY(read_member(body, "exit_code", output.exit_code, program_where));
    PELMOR_TRY(read_member(body, "stdout", output.stdout_bytes, program_where));
    PELMOR_TRY(read_member(body, "stderr", output.stderr_bytes, program_where));
    // Called for each listed program, even with an empty body, which scripts the default output.
    // dump_child_processes builds its program list from these entries.
    child_processes.script(path, std::move(output));
    SimChildProcesses::Timing timing;
    PELMOR_TRY(read_timing(body, timing, program_where));
    // A default timing is not registered; on the way out timing_of gives the same default for a
    // program it finds no timing for.
    if (timing != SimChildProcesses::Timing{}) child_processes.script_timing(path, timing);
    SimChildProcesses::WatchedEffects effects;
    if (auto hand_off = body.find("hand_off"); hand_off != body.end()) {
      const std::string hand_off_where = program_where + " `hand_off`";
      PELMOR_TRY(only_members(*hand_off, {"exe", "image", "lifetime_ms"}, hand_off_where));
      SimChildProcesses::HandOff copy;
      std::uint32_t lifetime_ms = 0;
      PELMOR_TRY(read_member(*hand_off, "exe", copy.exe, hand_off_where));
      PELMOR_TRY(read_member(*hand_off, "image", copy.image, hand_off_where));
      PELMOR_TRY(read_member(*hand_off, "lifetime_ms", lifetime_ms, hand_off_where));
      if (copy.exe.empty()) return fail(hand_off_where + ": needs an `exe`");
      copy.lifetime = std::chrono::milliseconds(lifetime_ms);
      effects.hand_off = std::move(copy);
    }
    // An empty `removes` leaves the effects at their default, so the test below registers nothing
    // for it.
    if (auto removes = body.find("removes"); removes != body.end()) {
      const std::string removes_where = program_where + " `removes`";
      PELMOR_TRY(only_members(*removes, {"files", "keys"}, removes_where));
      PELMOR_TRY(read_member(*removes, "files", effects.removes_files, removes_where));
      PELMOR_TRY(read_member(*removes, "keys", effects.removes_keys, removes_where));
    }
    if (effects != SimChildProcesses::WatchedEffects{}) {
      child_processes.script_watched(path, std::move(effects));
    }
    const auto answers = body.find("answers");
    // This ends the pass for a program without answers, so a read of any other program member has
    // to go above it.
    if (answers == body.end()) continue;
    if (!answers->is_array()) return fail(program_where + ": `answers` must be an array");
    for (const Json& answer : *answers) {
      const std::string answer_where = program_where + " answer";
      PELMOR_TRY(only_members(
          answer, {"arguments", "exit_code", "stdout", "stderr", "duration_ms", "hangs"},
          answer_where));
      // Left out, the arguments are an empty list. That differs from the program's own timing,
      // which dump_child_processes looks up with no list at all.
      std::vector<std::string> arguments;
      ProcessOutput answered;
      PELMOR_TRY(read_member(answer, "arguments", arguments, answer_where));
      PELMOR_TRY(read_member(answer, "exit_code", answered.exit_code, answer_where));
      PELMOR_TRY(read_member(answer, "stdout", answered.stdout_bytes, answer_where));
      PELMOR_TRY(read_member(answer, "stderr", answered.stderr_bytes, answer_where));
      SimChildProcesses::Timing answer_timing;
      PELMOR_TRY(read_timing(answer, answer_timing, answer_where));
      if (answer_timing != SimChildProcesses::Timing{}) {
        // The timing has to be registered first, because the script_for_arguments call below moves
        // `arguments` away.
        child_processes.script_timing(path, answer_timing, arguments);
      }
      child_processes.script_for_arguments(path, std::move(arguments), std::move(answered));
    }
  }
  return {};
}

#undef PELMOR_TRY

// Writes each member even at its default, so a reloaded service does not depend on the loader's
// defaults, such as the display name taken from the key.
void dump_services(const SimServices& services, Json& image) {
  auto list = services.services();
  if (list.empty()) return;
  Json& section = image["services"] = Json::object();
  for (const SimService& service : list) {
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

void dump_processes(const SimProcesses& processes, Json& image) {
  // With no processes the section is left out; otherwise entries keep the order of this list.
  auto list = processes.processes();
  if (list.empty()) return;
  Json& section = image["processes"] = Json::array();
  for (const SimProcesses::Process& process : list) {
    // A braced list of pairs that each begin with a string becomes a JSON object. The session is
    // written out even when there is none, as 0, because a missing member would load as 1.
    Json body{{"exe", process.entry.exe_file},
              {"session", process.entry.session_id.value_or(0)},
              {"pid", process.entry.process_id},
              {"protected", process.is_protected}};
    if (process.priority_class != 0x20) body["priority_class"] = process.priority_class;
    if (process.foreground_thread) body["foreground_thread"] = *process.foreground_thread;
    if (process.entry.parent_process_id != 0) body["parent"] = process.entry.parent_process_id;
    if (process.image_path) body["image"] = *process.image_path;
    // Zero stands for no refusal, so the nested object appears only when at least one code is set,
    // and holds only the nonzero codes.
    if (process.full_image_name_refusal != 0 || process.module_file_name_refusal != 0) {
      Json refusals = Json::object();
      if (process.full_image_name_refusal != 0) {
        refusals["full_image_name"] = process.full_image_name_refusal;
      }
      if (process.module_file_name_refusal != 0) {
        refusals["module_file_name"] = process.module_file_name_refusal;
      }
      body["image_refusals"] = std::move(refusals);
    }
    // The mark is found by comparing ids, and load_processes turns it back into a set_self call.
    if (processes.self() == process.entry.process_id) body["self"] = true;
    section.push_back(std::move(body));
  }
}

void dump_identity(const SimIdentity& identity, Json& image) {
  SimIdentity::Token token = identity.token();
  // A default token writes nothing. Any other is written whole, because load_identity keeps the
  // current value of a member it does not find.
  if (token == SimIdentity::Token{}) return;
  image["identity"] = Json{{"domain", token.domain},
                           {"account", token.account},
                           {"sid", token.sid},
                           {"elevated", token.elevated}};
}

// An image can seed the clipboard, but the dump leaves it out.
void dump_clipboard(const SimClipboard&, Json&) {}

// The counterpart of read_timing, used for programs and for answers; both members are left out at
// the values that read_timing falls back to.
void write_timing(const SimChildProcesses::Timing& timing, Json& body) {
  if (timing.duration.count() != 0) body["duration_ms"] = timing.duration.count();
  if (timing.hangs) body["hangs"] = true;
}

void dump_child_processes(const SimChildProcesses& child_processes, Json& image) {
  auto programs = child_processes.scripts();
  if (programs.empty()) return;
  Json& section = image["child_processes"] = Json::object();
  section["shell_running"] = child_processes.shell_running();
  // This reference is taken after `shell_running` is added, since ordered_json keeps members in a
  // vector and adding one to `section` later could move `programs` and leave the reference
  // dangling.
  Json& list = section["programs"] = Json::object();
  const auto timings = child_processes.timings();
  // Finds the timing registered for a path and its arguments. Paths match by their fold, so
  // `C:\Tools\a.exe` and `c:\tools\A.EXE` are the same program, while arguments must be equal
  // exactly. An empty optional matches only an entry without arguments, so an answer's timing is
  // not mistaken for the program's.
  auto timing_of = [&](const std::string& path,
                       const std::optional<std::vector<std::string>>& arguments) {
    for (const auto& [listed_path, listed_arguments, timing] : timings) {
      if (listed_arguments == arguments && fold_name(listed_path) == fold_name(path)) return timing;
    }
    return SimChildProcesses::Timing{};
  };
  for (const auto& [path, output] : programs) {
    Json& body = list[path] = Json{{"exit_code", output.exit_code},
                                   {"stdout", output.stdout_bytes},
                                   {"stderr", output.stderr_bytes}};
    write_timing(timing_of(path, std::nullopt), body);
  }
  for (const auto& [path, effects] : child_processes.watched_scripts()) {
    // Indexing `list` with an unlisted path would create an entry, which the loader would then
    // script as a program of its own; the same holds for the answers below.
    if (!list.contains(path)) continue;
    Json& body = list[path];
    if (effects.hand_off) {
      body["hand_off"] = Json{{"exe", effects.hand_off->exe},
                              {"image", effects.hand_off->image},
                              {"lifetime_ms", effects.hand_off->lifetime.count()}};
    }
    // Both lists are written if either has content; the empty one loads back as empty.
    if (!effects.removes_files.empty() || !effects.removes_keys.empty()) {
      body["removes"] = Json{{"files", effects.removes_files}, {"keys", effects.removes_keys}};
    }
  }
  for (const auto& [path, answers] : child_processes.argument_scripts()) {
    if (!list.contains(path)) continue;
    Json& listed = list[path]["answers"] = Json::array();
    for (const auto& [arguments, output] : answers) {
      Json body{{"arguments", arguments},
                {"exit_code", output.exit_code},
                {"stdout", output.stdout_bytes},
                {"stderr", output.stderr_bytes}};
      // Passing the arguments selects this answer's own timing; with none registered, nothing is
      // written, and the program's timing is not used in its place.
      write_timing(timing_of(path, arguments), body);
      listed.push_back(std::move(body));
    }
  }
}

}  // namespace

// Defines one image_sections overload per simulated type, chosen by its type_identity argument.
// The array is static so that the returned span outlives the call.
#define PELMOR_ONE_SECTION(Sim, name, load, dump)                              \
  std::span<const ImageSection<Sim>> image_sections(std::type_identity<Sim>) { \
    static constexpr ImageSection<Sim> kSections[] = {{name, load, dump}};     \
    return kSections;                                                          \
  }
// These stand outside the unnamed namespace so that other source files can link to them, while the
// loaders and dumps are reached only through the table. The order of the lines has no effect, as
// each overload returns its own section alone.
PELMOR_ONE_SECTION(SimServices, "services", load_services, dump_services)
PELMOR_ONE_SECTION(SimProcesses, "processes", load_processes, dump_processes)
PELMOR_ONE_SECTION(SimIdentity, "identity", load_identity, dump_identity)
PELMOR_ONE_SECTION(SimClipboard, "clipboard", load_clipboard, dump_clipboard)
PELMOR_ONE_SECTION(SimChildProcesses, "child_processes", load_child_processes, dump_child_processes)
#undef PELMOR_ONE_SECTION

}  // namespace pelmor::windows::sim
