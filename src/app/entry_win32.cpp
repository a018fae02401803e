// Windows entry point: the wide-character main, so arguments arrive as UTF-16.
#include <memory>
#include <string>
#include <vector>

#include "app/entry.hpp"
#include "app/shell_context.hpp"
#include "core/base/utf.hpp"
#include "core/windows/dns_probes.hpp"
#include "core/windows/real_machine.hpp"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(pelmor::base::utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(argv[i]))));
  }
  static pelmor::windows::Machine machine = pelmor::windows::make_real_machine();
  pelmor::app::ProgramPlatform platform;
  platform.machine = &machine;
  platform.datagram_transport = pelmor::windows::make_socket_datagram_transport();
  platform.resolve_data_folder = []() -> pelmor::base::Result<std::filesystem::path, std::string> {
    auto roaming = machine.known_folders().path(pelmor::windows::KnownFolder::roaming_app_data);
    if (!roaming) return pelmor::base::Unexpected(roaming.error().display());
    const std::u16string wide = pelmor::base::utf8_to_utf16_lossy(*roaming);
    std::filesystem::path folder(std::wstring(wide.begin(), wide.end()));
    return folder / std::string(pelmor::app::kAppIdentifier);
  };
  return pelmor::app::run(args, platform);
}
