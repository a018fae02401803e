#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/windows/machine.hpp"

// How requests to the program's web services name the client: a User-Agent header and a query
// string appended to every API address, both computed once per process.
//
//   User-Agent: pelmor/0.1.0 (windows)
//   ?desktop=true&device_id=5f0c2c1e-...&platform=windows&app_version=0.1.0&client_info=%7B...
namespace pelmor::core {

// The desktop shell's name, the key of its entry in the client information. The web service
// reads it; the key must sort between "os" and "version".
inline constexpr std::string_view kDesktopShellName = "shell";

struct ClientIdentity {
  std::string user_agent;
  std::string query;
  friend bool operator==(const ClientIdentity&, const ClientIdentity&) = default;
};

// Keeps the letters, the digits and "-._~"; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// The compact JSON {"arch":"x86_64","os":"windows","<shell>":true,"version":"<version>"}.
std::string client_info_json(std::string_view version);

// The identity for `version`, with the machine's installation identifier (MachineGuid under
// HKLM\SOFTWARE\Microsoft\Cryptography, white space around it removed) when it can be read;
// without it the "device_id" parameter is left out, and nothing is logged. Never fails.
ClientIdentity build_client_identity(const windows::Machine& machine, std::string_view version);
// The same for this build's version.
ClientIdentity build_client_identity(const windows::Machine& machine);

// Computes the identity on its first reader and hands every reader the same value; a reader
// that comes while the first one computes waits for it.
class ClientIdentityCell {
 public:
  const ClientIdentity& get(const windows::Machine& machine);

 private:
  std::once_flag once_;
  std::optional<ClientIdentity> identity_;
};

// The process-wide identity (the machine is read on the first call only).
const ClientIdentity& client_identity(const windows::Machine& machine);

}  // namespace pelmor::core
