#include <utility>

#include "core/log/log.hpp"
#include "core/system/tool_runner.hpp"
#include "core/windows/file_system.hpp"
#include "core/windows/installer_launch.hpp"
#include "core/windows/machine.hpp"
#include "features/updater/package/application_updater.hpp"

namespace pelmor::updater {
namespace {

class MachineInstaller final : public PackageInstaller {
 public:
  MachineInstaller(windows::Machine& machine, std::string folder)
      : machine_(machine), folder_(std::move(folder)) {}

  base::Result<void, std::string> launch(std::string_view package) override {
    windows::InstallerLaunchRequest request{folder_, package, {}};
    // msiexec by its full path in the System folder, never looked up along the search path.
    if (windows::installer_package_kind(package) == windows::InstallerPackageKind::msi) {
      auto msiexec = core::system_tool_resolver(machine_.known_folders())("msiexec.exe");
      if (!msiexec) return base::Unexpected("Failed to find msiexec: " + msiexec.error().display());
      request.msiexec = std::move(*msiexec);
    }
    (void)machine_.file_system().create_directory(folder_);  // kept when it is there already
    auto launched = machine_.installer_launch().launch(request);
    if (!launched) return base::Unexpected(launched.error().display());
    PELMOR_LOG_INFO(kServiceTarget, "Update installer started", log::field("path", launched->path));
    return {};
  }

 private:
  windows::Machine& machine_;
  std::string folder_;
};

}  // namespace

std::shared_ptr<PackageInstaller> make_machine_installer(windows::Machine& machine,
                                                         std::string folder) {
  return std::make_shared<MachineInstaller>(machine, std::move(folder));
}

}  // namespace pelmor::updater
