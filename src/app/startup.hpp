#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/data_files.hpp"
#include "core/windows/dns_probes.hpp"
#include "core/windows/machine.hpp"

// Program entry: the gates a launch must pass, and the whole start-up.
namespace pelmor::app {

inline constexpr std::uint32_t kMinimumWindowsBuild = 10240;

// The message of the first gate that refuses the launch (Windows build, administrator rights,
// COM apartment), or nothing.
std::optional<std::string> check_start_gates(windows::Machine& machine);

// What the platform's entry gives the start-up.
struct ProgramPlatform {
  windows::Machine* machine = nullptr;
  // The sockets of the DNS probes (the Windows program's); none on the simulated machine, which
  // never opens one.
  std::shared_ptr<windows::DatagramTransport> datagram_transport;
  // The data folder (the roaming application-data folder joined with the identifier).
  core::DataFolderResolver resolve_data_folder;
  // Host: print each event as a JSON line and quit when standard input ends.
  bool headless = false;
};

// Whether any argument (the program path included) is "--generate-bindings".
bool is_bindings_mode(const std::vector<std::string>& args);

// The start-up sequence after the platform is known; returns the exit code.
int run_program(const std::vector<std::string>& args, ProgramPlatform& platform);

}  // namespace pelmor::app
