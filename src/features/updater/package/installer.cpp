#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "core/base/hex.hpp"
#include "core/base/random.hpp"
#include "core/log/log.hpp"
#include "core/windows/machine.hpp"
#include "features/updater/package/application_updater.hpp"

namespace pelmor::updater {
namespace {

constexpr unsigned char kCompoundFileSignature[] = {0xD0, 0xCF, 0x11, 0xE0,
                                                    0xA1, 0xB1, 0x1A, 0xE1};

enum class InstallerKind { kExecutable, kMsi, kUnknown };

InstallerKind installer_kind_of(std::string_view package) {
  if (package.size() >= sizeof(kCompoundFileSignature) &&
      std::memcmp(package.data(), kCompoundFileSignature, sizeof(kCompoundFileSignature)) == 0) {
    return InstallerKind::kMsi;
  }
  if (package.size() >= 2 && package[0] == 'M' && package[1] == 'Z') {
    return InstallerKind::kExecutable;
  }
  return InstallerKind::kUnknown;
}

std::string installer_join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path.append(name);
  return path;
}

class MachineInstaller final : public PackageInstaller {
 public:
  MachineInstaller(windows::Machine& machine, std::string folder)
      : machine_(machine), folder_(std::move(folder)) {}

  base::Result<void, std::string> launch(std::string_view package) override {
    const InstallerKind kind = installer_kind_of(package);
    if (kind == InstallerKind::kUnknown) {
      return base::Unexpected(std::string("The package is neither an executable nor an MSI package"));
    }
    windows::FileSystem& files = machine_.file_system();
    // A fresh folder of a random name, so nothing left by anyone else is started.
    std::byte random[8];
    if (!base::fill_random(random)) return base::Unexpected(std::string("No random source"));
    std::string name = "update-";
    base::append_hex(name, random);
    (void)files.create_directory(folder_);  // kept when it is there already
    const std::string folder = installer_join(folder_, name);
    if (auto made = files.create_directory(folder); !made) {
      return base::Unexpected("Failed to create the installer folder: " + made.error().display());
    }
    const std::string path =
        installer_join(folder, kind == InstallerKind::kMsi ? "pelmor-setup.msi" : "pelmor-setup.exe");
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    if (auto written = files.replace_file(path, bytes); !written) {
      return base::Unexpected("Failed to write the installer: " + written.error().display());
    }
    // What is started is what was verified: the file is read back and compared.
    auto reopened = files.open_for_read(path, windows::LinkMode::no_follow);
    if (!reopened) {
      return base::Unexpected("Failed to read the installer back: " + reopened.error().display());
    }
    if ((*reopened)->size() != package.size()) {
      return base::Unexpected(std::string("The installer on disk differs from the verified package"));
    }
    std::vector<std::uint8_t> back(package.size());
    std::size_t done = 0;
    while (done < back.size()) {
      auto read = (*reopened)->read_at(done, std::span(back).subspan(done));
      if (!read) return base::Unexpected("Failed to read the installer back: " + read.error().display());
      if (*read == 0) break;
      done += *read;
    }
    if (done != back.size() || std::memcmp(back.data(), package.data(), back.size()) != 0) {
      return base::Unexpected(std::string("The installer on disk differs from the verified package"));
    }
    windows::ChildProcesses& children = machine_.child_processes();
    if (kind == InstallerKind::kMsi) {
      auto system = machine_.known_folders().path(windows::KnownFolder::system);
      if (!system) return base::Unexpected("Failed to find msiexec: " + system.error().display());
      const std::string msiexec = installer_join(*system, "msiexec.exe");
      if (auto started = children.start_detached(msiexec, {"/i", path, "/passive"}, nullptr);
          !started) {
        return base::Unexpected("Failed to start the installer: " + started.error().display());
      }
    } else if (auto started = children.start_detached(path, {}, nullptr); !started) {
      return base::Unexpected("Failed to start the installer: " + started.error().display());
    }
    PELMOR_LOG_INFO(kServiceTarget, "Update installer started", log::field("path", path));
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
