#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/registrar.hpp"
#include "core/events.hpp"
#include "core/windows/dns_probes.hpp"
#include "core/windows/machine.hpp"

namespace pelmor::tools::pelmorctl {

// What one command-line run works on.
struct CommandLineSetup {
  std::optional<std::filesystem::path> data_dir;
  windows::Machine* machine = nullptr;  // outlives the run
  std::shared_ptr<windows::DatagramTransport> datagram_transport;
  // A signed-in stand-in user whose feature flags enable exactly these keys; signed out when
  // nothing.
  std::optional<std::vector<std::string>> feature_flags;
  // The feature-flag snapshot stays in memory rather than in the data folder (a folder made
  // for this run only).
  bool flags_in_memory = false;
  // The data folder was made for this run alone, and goes when the run ends.
  bool fresh_data_dir = false;
  // Where the program's events go, before any sink the program registers; none leaves that to
  // the program.
  std::shared_ptr<core::EventSink> events;
};

// Writes each event as one line {"event":NAME,"payload":PAYLOAD}, in the order emitted.
class LineEventSink final : public core::EventSink {
 public:
  explicit LineEventSink(std::ostream& out) : out_(out) {}
  base::Result<void, std::string> emit(std::string_view name, std::string payload) override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// The keys of a --feature-flags value: split at commas, empty pieces dropped; "all" is every
// flag key the program knows.
std::vector<std::string> parse_feature_flag_keys(std::string_view text);

// Installs the whole program for one run of the CLI: the machine (borrowed) and, with a data
// folder, the application context over it as managed state, then every command.
commands::InstallFailures install_command_line_run(commands::CommandTable& table,
                                                   commands::AppHandle& app,
                                                   const CommandLineSetup& setup);

}  // namespace pelmor::tools::pelmorctl
