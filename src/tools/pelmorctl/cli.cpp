/*
 * Turns a command line into one action and runs it against a machine supplied by the caller's
 * opener. Parsing comes first and touches no machine: options fill a CliOptions, and the remaining
 * words choose the action. Then run answers help, opens the machine, and either dumps it or passes
 * it to the invoke or session runner. Parse and opening failures end in a message on the error
 * stream and kExitRefused.
 */
#include "tools/pelmorctl/cli.hpp"
#include "core/windows/sim/sim_dns_probes.hpp"
#include "features/feature_flags/types.hpp"

#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

namespace pelmor::tools::pelmorctl {
namespace {

using base::Unexpected;

// Stores an option's value, refusing a second one.
base::Result<void, std::string> store(std::optional<std::string>& slot, std::string_view option,
                                      std::string value) {
  // Tested before the value, so a repeated option is reported as such even when its second value
  // is empty. As empty text is refused below, a filled slot holds at least one character.
  if (slot) return Unexpected("option " + std::string(option) + " given twice");
  if (value.empty()) return Unexpected("option " + std::string(option) + " needs a value");
  slot = std::move(value);
  return {};
}

// Chooses the action from the words left once options are taken out. The word count is checked for
// machine, invoke and session, so a stray extra word gives the usage line instead of being
// dropped.
base::Result<Action, std::string> parse_command(const std::vector<std::string>& words) {
  if (words.empty()) return Unexpected(std::string("no command given"));
  const std::string& command = words[0];
  if (command == "machine") {
    if (words.size() == 2 && words[1] == "dump") return Action(MachineDump{});
    return Unexpected(std::string("usage: pelmorctl machine dump"));
  }
  if (command == "invoke") {
    // The count includes the command word itself: two words are a bare NAME, three add the JSON,
    // which is passed on here without being parsed.
    if (words.size() < 2 || words.size() > 3) {
      return Unexpected(std::string("usage: pelmorctl invoke NAME ['JSON']"));
    }
    Invoke invoke{words[1]};
    if (words.size() == 3) invoke.arguments = words[2];
    return Action(std::move(invoke));
  }
  if (command == "session") {
    if (words.size() == 1) return Action(Session{});
    return Unexpected(std::string("usage: pelmorctl session (the calls come on standard input)"));
  }
  if (command == "help") return Action(ShowHelp{});
  return Unexpected("unknown command `" + command + "`");
}

}  // namespace

base::Result<CliOptions, std::string> parse_arguments(std::span<const std::string> args) {
  CliOptions options;
  std::vector<std::string> words;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" counts as a word, and after "--" everything does, so `invoke NAME -- -1` yields
    // the words invoke, NAME and -1.
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Returns at once: later arguments are not looked at and words already gathered are dropped. A
    // bad option standing earlier has already been refused.
    if (arg == "-h" || arg == "--help") {
      options.action = ShowHelp{};
      return options;
    }
    // The whole argument must match, so `--events=1` falls through to the lookup below and is
    // refused as an unknown option.
    if (arg == "--events") {
      options.events = true;
      continue;
    }
    if (arg == "--keep-data-dir") {
      options.keep_data_dir = true;
      continue;
    }
    // Without an '=' find gives npos and the name is the whole argument, so a name shorter than
    // the argument means an inline value. In `--data-dir=/tmp/a` the name has 10 characters and
    // the value starts at index 11.
    std::string_view name = arg.substr(0, arg.find('='));
    if (name == "--machine-variable") {
      std::string value;
      if (name.size() < arg.size()) {
        value = std::string(arg.substr(name.size() + 1));
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      // Splits at the first '=' only: `A=b=c` sets A to `b=c`, and `A=` gives A an empty value.
      // `=x` is refused, as is a missing value, which arrives here as empty text.
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        return Unexpected(std::string("option --machine-variable needs NAME=VALUE"));
      }
      options.machine_variables.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      continue;
    }
    std::optional<std::string>* slot = name == "--data-dir"        ? &options.data_dir
                                       : name == "--machine"       ? &options.machine_file
                                       : name == "--feature-flags" ? &options.feature_flags
                                       : name == "--machine-out"   ? &options.machine_out
                                                                   : nullptr;
    if (!slot) return Unexpected("unknown option " + std::string(name));
    std::string value;
    if (name.size() < arg.size()) {
      value = std::string(arg.substr(name.size() + 1));
    } else if (i + 1 < args.size()) {
      // Advancing i consumes the value, so the loop doesn't take it for a word. The name still
      // views the earlier argument, which stays in place.
      value = args[++i];
    } else {
      return Unexpected("option " + std::string(name) + " needs a value");
    }
    if (auto stored = store(*slot, name, std::move(value)); !stored) {
      return Unexpected(stored.error());
    }
  }
  // Runs after the whole loop, so options may stand before or after the command words, and a bad
  // option is reported ahead of a bad command.
  auto action = parse_command(words);
  if (!action) return Unexpected(action.error());
  options.action = std::move(*action);
  return options;
}

namespace {

// The flag keys, as many to a line as fit in the help's width.
std::string feature_flag_key_lines() {
  // Width counts the current line's characters, starting with this space. After a 60-character key
  // it is 62; a 30-character one would make 93, over 88, so it opens a new line and leaves the
  // width at 32.
  std::string lines = " ";
  std::size_t width = 1;
  for (const std::string_view key : feature_flags::kFeatureFlagKeys) {
    if (width + 1 + key.size() > 88) {
      lines += "\n ";
      width = 1;
    }
    lines += ' ';
    lines += key;
    width += 1 + key.size();
  }
  lines += '\n';
  return lines;
}

}  // namespace

std::string help_text() {
  return R"(pelmorctl: drive pelmor's commands without a window

usage:
  pelmorctl [--data-dir DIR] [--machine FILE] machine dump
  pelmorctl [--data-dir DIR | --keep-data-dir] [--machine FILE] [--feature-flags KEYS]
            [--machine-variable NAME=VALUE]... [--events] invoke NAME ['JSON']
  pelmorctl [--data-dir DIR | --keep-data-dir] [--machine FILE] [--feature-flags KEYS]
            [--machine-variable NAME=VALUE]... [--events] session
  pelmorctl --help

commands:
  machine dump   print the simulated machine (the --machine image, or an empty machine)
                 as a machine image
  invoke         run the command NAME with the arguments object JSON (default {}) and
                 print its reply as one line
  session        run many calls in one process (so a clean can follow the scan it
                 acts on): one line of JSON per call on standard input,
                 {"command":"NAME","arguments":{...}}, and one line per reply:
                 {"status":"ok"|"error","reply":...} or {"status":"refused","message":"..."}

options:
  --data-dir DIR   the program's data folder (made when missing); without it invoke and
                   session make a fresh one in the temporary folder, name it on
                   standard error and remove it when the run ends
  --keep-data-dir  keep that fresh data folder after the run, to look into it
  --machine FILE   seed the simulated machine from a JSON machine image
  --machine-out FILE
                   after invoke, write the simulated machine to FILE as an image
                   (the next run takes it with --machine FILE)
  --machine-variable NAME=VALUE
                   set a variable of the simulated machine's own environment (its
                   "machine_environment"), as an administrator would; may be given
                   again. The service, update, analytics and crash-report addresses
                   (PELMOR_SERVICE_ORIGIN and the others) are read there only
  --events         print every event a command emits on standard error, one line
                   each before the reply (in a session, before each call's reply):
                   {"event":NAME,"payload":PAYLOAD}
  --feature-flags KEYS
                   run as a signed-in user whose feature flags enable exactly the
                   comma-separated KEYS (e.g. booster,booster_services), or every key
                   with "all"; without it the run is signed out and gated commands
                   answer "Not authenticated"

feature flags: a command that changes the machine needs its area's key and its own
  (apply_dns_settings: booster,booster_dns_optimizer; clean_scan_results:
  cleaner,cleaner_junk_cleanup; uninstall_uwp_app: uninstaller,uninstaller_uwp_apps);
  a refusal names the keys it missed in "required_flags". The keys:
)" + feature_flag_key_lines() + R"(
exit codes: 0 reply, 3 the command's error (its JSON on standard output),
            2 refused (usage, or the dispatcher's refusal on standard error)

The Windows build (pelmorctl.exe) works on the real machine: it refuses --machine,
--machine-variable and machine dump.
)";
}

// Builds the machine from the image, or an empty one, then applies the variables on top, in
// command-line order. The machine lives on the heap, so moving the CliMachine out leaves its
// address unchanged.
base::Result<CliMachine, std::string> open_simulated_machine(const CliOptions& options) {
  CliMachine machine;
  if (options.machine_file) {
    auto loaded = windows::sim::SimMachine::from_image_file(*options.machine_file);
    if (!loaded) return Unexpected(loaded.error());
    machine.simulated = std::make_unique<windows::sim::SimMachine>(std::move(*loaded));
  } else {
    machine.simulated = std::make_unique<windows::sim::SimMachine>();
  }
  for (const auto& [name, value] : options.machine_variables) {
    machine.simulated->environment().set_machine(name, value);
  }
  // DNS probes reach only the image's scripted resolvers: nothing leaves this process.
  machine.datagram_transport =
      std::make_shared<windows::sim::SimDatagramTransport>(machine.simulated->network_interfaces());
  return machine;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err,
        const MachineOpener& open_machine) {
  return run(args, std::cin, out, err, open_machine);
}

int run(std::span<const std::string> args, std::istream& in, std::ostream& out,
        std::ostream& err, const MachineOpener& open_machine) {
  auto options = parse_arguments(args);
  if (!options) {
    err << "pelmorctl: " << options.error() << "\n(pelmorctl --help shows the usage)\n";
    return kExitRefused;
  }
  // Answered before the machine is opened, so help works even when the opener would fail.
  if (std::holds_alternative<ShowHelp>(options->action)) {
    out << help_text();
    return kExitReply;
  }
  auto machine = open_machine(*options);
  if (!machine) {
    err << "pelmorctl: " << machine.error() << "\n";
    return kExitRefused;
  }
  if (std::holds_alternative<MachineDump>(options->action)) {
    if (!machine->simulated) {
      err << "pelmorctl: machine dump shows the simulated machine; this build works on the "
             "real one\n";
      return kExitRefused;
    }
    out << machine->simulated->dump_image();
    return kExitReply;
  }
  // Checked before the command runs, so a refusal comes before it has changed anything. The write
  // at the end relies on this when it dereferences the simulated machine.
  if (options->machine_out && !machine->simulated) {
    err << "pelmorctl: --machine-out writes the simulated machine; this build works on the real "
           "one\n";
    return kExitRefused;
  }
  // Help and dump have returned by now and a session takes the other branch, which is what
  // std::get<Invoke> counts on; it throws on a different alternative.
  const int code = std::holds_alternative<Session>(options->action)
                       ? run_session(*options, *machine, in, out, err)
                       : run_invoke(std::get<Invoke>(options->action), *options, *machine, out, err);
  // The image is written whatever code the run gave, so a failed command's machine can be
  // inspected too.
  if (options->machine_out) {
    std::ofstream image(*options->machine_out, std::ios::binary | std::ios::trunc);
    image << machine->simulated->dump_image();
    // A stream that failed to open or write stays failed, so this one test covers opening, writing
    // and flushing. On failure kExitRefused replaces the command's own code.
    if (!image.flush()) {
      err << "pelmorctl: cannot write " << *options->machine_out << "\n";
      return kExitRefused;
    }
  }
  return code;
}

}  // namespace pelmor::tools::pelmorctl
