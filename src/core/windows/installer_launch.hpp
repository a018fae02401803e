#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// What a package's first bytes say it is: an executable ("MZ") or a Windows Installer package (a
// compound file, D0 CF 11 E0 A1 B1 1A E1). Anything else is neither.
enum class InstallerPackageKind : std::uint8_t { executable, msi };
std::optional<InstallerPackageKind> installer_package_kind(std::string_view package);

struct InstallerLaunchRequest {
  // An existing folder; the fresh folder for the package is made inside it.
  std::string parent;
  // The verified bytes, started as they are.
  std::string_view package;
  // The full path of msiexec.exe, which starts an MSI package; unused for an executable.
  std::string msiexec;
};

// A started installer: the fresh folder, the package written there ("pelmor-setup.exe" or
// "pelmor-setup.msi") and what was started: the package itself, or msiexec with
// "/i <path> /passive".
struct LaunchedInstaller {
  InstallerPackageKind kind = InstallerPackageKind::executable;
  std::string folder;
  std::string path;
  std::string program;
  std::vector<std::string> arguments;
  friend bool operator==(const LaunchedInstaller&, const LaunchedInstaller&) = default;
};

// Where a launch stopped.
enum class InstallerLaunchStep : std::uint8_t {
  refused,        // the bytes are neither an executable nor an MSI package; nothing was written
  create_folder,  // the fresh folder could not be made
  write,          // the package could not be written
  read_back,      // the written file could not be opened or read again
  differs,        // the file read back is not the package
  start,          // the installer could not be started
};

struct InstallerLaunchError {
  InstallerLaunchStep step = InstallerLaunchStep::start;
  WindowsError error;
  // "Failed to write the installer: {error}", "The installer on disk differs from the verified
  // package", ...
  std::string display() const;
  friend bool operator==(const InstallerLaunchError&, const InstallerLaunchError&) = default;
};

// Starting a downloaded installer so that what runs is what was verified. A launch:
//   1. refuses bytes that are neither an executable nor an MSI package, and an MSI without a
//      full msiexec path, before anything is written;
//   2. makes a fresh folder of a random name ("update-" and 16 hex digits) inside `parent`,
//      whose access list is protected (nothing inherited): Administrators and SYSTEM have full
//      control, Users may only read and run, so no other account can put, change or swap a file
//      there;
//   3. writes the package into it as a new file and closes it;
//   4. opens it again for reading with read sharing alone, so nobody may write, rename or delete
//      it while that handle is open, and compares every byte read back with the package;
//   5. starts the executable, or msiexec by its full path with "/i <path> /passive", with the
//      fresh folder as its working folder, and does not wait for it.
// The read handle stays open for as long as the facility lives (the program ends soon after a
// launch), so the file cannot change between the comparison and the installer's own reading.
class InstallerLaunch {
 public:
  virtual ~InstallerLaunch() = default;
  virtual base::Result<LaunchedInstaller, InstallerLaunchError> launch(
      const InstallerLaunchRequest& request) = 0;
};

// The file name of a package of that kind in its folder.
std::string_view installer_file_name(InstallerPackageKind kind);
// "update-" and 16 random hex digits; nullopt when the system has no random source.
std::optional<std::string> fresh_installer_folder_name();
// `folder` and `name` joined by one backslash.
std::string installer_join(std::string_view folder, std::string_view name);
// What msiexec is started with for the package at `path`: "/i", the path, "/passive".
std::vector<std::string> msiexec_arguments(std::string_view path);
// Step 1 of a launch, common to both machines: the package's kind, or the refusal.
base::Result<InstallerPackageKind, InstallerLaunchError> checked_installer_request(
    const InstallerLaunchRequest& request);

}  // namespace pelmor::windows
