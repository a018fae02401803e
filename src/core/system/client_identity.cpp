#include "core/system/client_identity.hpp"

#include "core/base/unicode.hpp"
#include "core/json/text.hpp"

namespace pelmor::core {
namespace {

constexpr std::string_view kOperatingSystem = "windows";
constexpr std::string_view kArchitecture = "x86_64";
constexpr std::string_view kCryptographyKey = "SOFTWARE\\Microsoft\\Cryptography";

static_assert(std::string_view("os") < kDesktopShellName &&
                  kDesktopShellName < std::string_view("version"),
              "the client information lists its keys in ascending order");

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The identifier with the white space around it removed; nothing (and nothing logged) when it
// cannot be read.
std::optional<std::string> read_machine_id(const windows::Machine& machine) {
  auto value = windows::read_registry_value(
      machine.registry(), windows::RegistryRoot::local_machine, kCryptographyKey, "MachineGuid");
  if (!value) return std::nullopt;
  auto text = windows::registry_string(*value);
  if (!text) return std::nullopt;
  return std::string(base::trim_white_space(*text));
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string client_info_json(std::string_view version) {
  std::string out = "{\"arch\":";
  json::append_quoted(out, kArchitecture);
  out += ",\"os\":";
  json::append_quoted(out, kOperatingSystem);
  out += ',';
  json::append_quoted(out, kDesktopShellName);
  out += ":true,\"version\":";
  json::append_quoted(out, version);
  out += '}';
  return out;
}

ClientIdentity build_client_identity(const windows::Machine& machine, std::string_view version) {
  ClientIdentity identity;
  identity.user_agent =
      "pelmor/" + std::string(version) + " (" + std::string(kOperatingSystem) + ")";
  std::string& query = identity.query;
  query = "desktop=true";
  if (const auto machine_id = read_machine_id(machine)) {
    query += "&device_id=" + percent_encode(*machine_id);
  }
  query += "&platform=" + std::string(kOperatingSystem);
  query += "&app_version=" + percent_encode(version);
  query += "&client_info=" + percent_encode(client_info_json(version));
  return identity;
}

ClientIdentity build_client_identity(const windows::Machine& machine) {
  return build_client_identity(machine, PELMOR_PACKAGE_VERSION);
}

const ClientIdentity& ClientIdentityCell::get(const windows::Machine& machine) {
  std::call_once(once_, [&] { identity_ = build_client_identity(machine); });
  return *identity_;
}

const ClientIdentity& client_identity(const windows::Machine& machine) {
  static ClientIdentityCell* const cell = new ClientIdentityCell();  // read until the very end
  return cell->get(machine);
}

}  // namespace pelmor::core
