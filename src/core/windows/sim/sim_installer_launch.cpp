/*
 * Carries out an installer launch against the simulated file tree and records it in place of
 * starting a process. A launch runs in strict order: check the request, create a fresh folder,
 * write the package, read it back and compare, choose the command, then record. A failure after
 * the folder exists removes what was made and reports the step it happened in. The mutex guards
 * the record and the altering switch, not the file work.
 */
#include "core/windows/sim/sim_installer_launch.hpp"

#include "core/windows/sim/standard_messages.hpp"

namespace pelmor::windows::sim {
namespace {

using base::Unexpected;

constexpr std::uint32_t kSimInstallerLaunchNoRandom = 0x80004005;  // E_FAIL: no random source

InstallerLaunchError sim_launch_error(InstallerLaunchStep step, WindowsError error) {
  return InstallerLaunchError{step, std::move(error)};
}

}  // namespace

base::Result<LaunchedInstaller, InstallerLaunchError> SimInstallerLaunch::launch(
    const InstallerLaunchRequest& request) {
  auto kind = checked_installer_request(request);
  if (!kind) return Unexpected(kind.error());

  const auto name = fresh_installer_folder_name();
  if (!name) {
    return Unexpected(sim_launch_error(InstallerLaunchStep::create_folder,
                                       sim_error(kSimInstallerLaunchNoRandom)));
  }
  LaunchedInstaller launched;
  launched.kind = *kind;
  launched.folder = installer_join(request.parent, *name);
  launched.path = installer_join(launched.folder, installer_file_name(*kind));
  // Failure here returns directly, since nothing has been created yet that would need removing.
  if (auto made = files_->create(launched.folder, SimFileInfo::folder()); !made) {
    return Unexpected(sim_launch_error(InstallerLaunchStep::create_folder, made.error()));
  }
  // What a failed launch wrote goes again, as on the real machine.
  const auto discard = [&](InstallerLaunchStep step, WindowsError error) {
    (void)files_->remove(launched.path);
    (void)files_->remove(launched.folder);
    return Unexpected(sim_launch_error(step, std::move(error)));
  };
  // From here on failures go through discard, which removes the file before the folder that holds
  // it. Its own removal results are ignored so that the caller sees the original error.
  if (auto made = files_->create(launched.path, SimFileInfo{}); !made) {
    return discard(InstallerLaunchStep::write, made.error());
  }
  if (auto written = files_->write_bytes(launched.path, 0, request.package); !written) {
    return discard(InstallerLaunchStep::write, written.error());
  }
  if (alters_written_bytes() && !request.package.empty()) {
    // Picks the middle byte: index 2 of a 5-byte package. Flipping one bit guarantees a different
    // value, as 0x41 becomes 0x61. An empty package has no byte to change and is left alone.
    const std::size_t at = request.package.size() / 2;
    const char changed = static_cast<char>(request.package[at] ^ 0x20);
    (void)files_->write_bytes(launched.path, at, std::string_view(&changed, 1));
  }
  auto back = files_->read_content(launched.path, false);
  if (!back) return discard(InstallerLaunchStep::read_back, back.error());
  // The whole content is compared, so a single changed byte is enough to refuse the launch. 13 is
  // ERROR_INVALID_DATA.
  if (*back != request.package) return discard(InstallerLaunchStep::differs, sim_error(13));

  // An MSI package is not a program itself, so msiexec runs with the package in its arguments. The
  // other kind is started directly, and no arguments are set for it.
  if (*kind == InstallerPackageKind::msi) {
    launched.program = request.msiexec;
    launched.arguments = msiexec_arguments(launched.path);
  } else {
    launched.program = launched.path;
  }
  if (auto fault = faults_->take("installer_launch.start", launched.path)) {
    return discard(InstallerLaunchStep::start, *fault);
  }
  // Locked only now: alters_written_bytes() takes the same non-recursive mutex, so holding it from
  // the start would deadlock. Only launches that passed every step are recorded.
  std::lock_guard lock(mutex_);
  launches_.push_back(launched);
  return launched;
}

std::vector<LaunchedInstaller> SimInstallerLaunch::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

void SimInstallerLaunch::clear_launches() {
  std::lock_guard lock(mutex_);
  launches_.clear();
}

void SimInstallerLaunch::add_launch(LaunchedInstaller launch) {
  std::lock_guard lock(mutex_);
  launches_.push_back(std::move(launch));
}

void SimInstallerLaunch::set_alters_written_bytes(bool alters) {
  std::lock_guard lock(mutex_);
  alters_written_bytes_ = alters;
}

bool SimInstallerLaunch::alters_written_bytes() const {
  std::lock_guard lock(mutex_);
  return alters_written_bytes_;
}

}  // namespace pelmor::windows::sim
