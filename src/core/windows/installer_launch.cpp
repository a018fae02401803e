/*
 * Supplies the parts of an installer launch that neither write to disk nor start a process:
 * telling the package kind, checking the request, making names and arguments, and wording errors.
 * checked_installer_request comes first, and the kind it returns picks the file name in
 * installer_file_name. The folder name, the joined path and the msiexec arguments build on one
 * another from there. The functions share no mutable state.
 */
#include "core/windows/installer_launch.hpp"

#include <cstddef>
#include <cstring>

#include "core/base/hex.hpp"
#include "core/base/random.hpp"
#include "core/windows/path_text.hpp"

namespace pelmor::windows {
namespace {

constexpr unsigned char kInstallerLaunchCompoundFile[] = {0xD0, 0xCF, 0x11, 0xE0,
                                                          0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kInstallerLaunchInvalidData = 13;  // ERROR_INVALID_DATA

}  // namespace

// The size is tested before the bytes are read, so a package shorter than a signature, or an empty
// one, is simply of no kind.
std::optional<InstallerPackageKind> installer_package_kind(std::string_view package) {
  if (package.size() >= sizeof(kInstallerLaunchCompoundFile) &&
      std::memcmp(package.data(), kInstallerLaunchCompoundFile,
                  sizeof(kInstallerLaunchCompoundFile)) == 0) {
    return InstallerPackageKind::msi;
  }
  if (package.size() >= 2 && package[0] == 'M' && package[1] == 'Z') {
    return InstallerPackageKind::executable;
  }
  return std::nullopt;
}

std::string InstallerLaunchError::display() const {
  // Two steps leave `error` out of the text, though a refusal still carries ERROR_INVALID_DATA
  // there. `start` breaks out to the return below, which also gives the function an answer for a
  // value outside the enumeration.
  switch (step) {
    case InstallerLaunchStep::refused:
      return "The package is neither an executable nor an MSI package";
    case InstallerLaunchStep::create_folder:
      return "Failed to create the installer folder: " + error.display();
    case InstallerLaunchStep::write:
      return "Failed to write the installer: " + error.display();
    case InstallerLaunchStep::read_back:
      return "Failed to read the installer back: " + error.display();
    case InstallerLaunchStep::differs:
      return "The installer on disk differs from the verified package";
    case InstallerLaunchStep::start:
      break;
  }
  return "Failed to start the installer: " + error.display();
}

std::string_view installer_file_name(InstallerPackageKind kind) {
  return kind == InstallerPackageKind::msi ? "pelmor-setup.msi" : "pelmor-setup.exe";
}

std::optional<std::string> fresh_installer_folder_name() {
  std::byte random[8];
  // Without random bytes there is no name at all, rather than one that could be predicted or
  // repeated.
  if (!base::fill_random(random)) return std::nullopt;
  std::string name = "update-";
  base::append_hex(name, random);
  return name;
}

std::string installer_join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path.push_back('\\');
  path.append(name);
  return path;
}

std::vector<std::string> msiexec_arguments(std::string_view path) {
  // The path is an element of its own and carries no quotes, even when it holds spaces.
  return {"/i", std::string(path), "/passive"};
}

// The kind is settled first because the msiexec test depends on it. Each refusal names the step
// that would have failed later: a relative parent is reported as create_folder, a relative or
// empty msiexec path as start. An executable passes whatever msiexec holds.
base::Result<InstallerPackageKind, InstallerLaunchError> checked_installer_request(
    const InstallerLaunchRequest& request) {
  const auto kind = installer_package_kind(request.package);
  if (!kind) {
    return base::Unexpected(InstallerLaunchError{InstallerLaunchStep::refused,
                                                 windows_error(kInstallerLaunchInvalidData)});
  }
  if (!path_is_absolute(request.parent)) {
    return base::Unexpected(InstallerLaunchError{InstallerLaunchStep::create_folder,
                                                 windows_error(kErrorBadPathname)});
  }
  if (*kind == InstallerPackageKind::msi && !path_is_absolute(request.msiexec)) {
    return base::Unexpected(
        InstallerLaunchError{InstallerLaunchStep::start, windows_error(kErrorInvalidParameter)});
  }
  return *kind;
}

}  // namespace pelmor::windows
