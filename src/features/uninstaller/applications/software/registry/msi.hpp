#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/runtime/helper_thread.hpp"
#include "core/windows/machine.hpp"
#include "core/windows/machine_strings.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/applications/software/registry/paths.hpp"

// Completing a raw uninstall entry into its record: the install folder and icon file asked of the
// Windows Installer when the registry leaves them out, the icon image on a helper thread awaited a
// short while, and a missing size measured from the install folder under a budget.
namespace pelmor::uninstaller {

inline constexpr std::chrono::milliseconds kIconWait{750};
inline constexpr std::chrono::milliseconds kFolderSizeBudget{750};
inline constexpr std::uint64_t kFolderSizeFileLimit = 50'000;

// What completing an entry reaches of the machine.
// The machine is shared with the icon helpers, which may finish after the scan. One helper thread
// serves the entries of a scan one after the other; without one each entry starts its own.
struct SoftwareScanMachine {
  std::shared_ptr<windows::Machine> machine;
  const base::Clock& clock;
  runtime::HelperThread* icon_helper = nullptr;
  // The Windows folder, read once for the whole scan; without it each entry reads it.
  const std::string* windows_folder = nullptr;
  // The file system the entry's rules probe (its answers kept for the entry); without it the
  // machine's.
  windows::FileSystem* entry_files = nullptr;
  // The entry is the machine's (HKLM): its texts are expanded from machine values only.
  bool machine_wide = false;
};

// The environment an entry's %NAME% references are expanded in. An entry of the machine's key
// runs with the program's own rights, so it takes the machine's values (the system's folders and
// variables); one of the user's key, whose uninstaller runs with the user's rights, the process
// environment as it is.
class SoftwareEntryEnvironment {
 public:
  SoftwareEntryEnvironment(windows::Machine& machine, bool machine_wide)
      : machine_values_(machine),
        environment_(machine_wide ? static_cast<windows::Environment&>(machine_values_)
                                  : machine.environment()) {}
  SoftwareEntryEnvironment(const SoftwareEntryEnvironment&) = delete;
  SoftwareEntryEnvironment& operator=(const SoftwareEntryEnvironment&) = delete;

  windows::Environment& get() const { return environment_; }

 private:
  windows::MachineStringsEnvironment machine_values_;
  windows::Environment& environment_;
};

InstalledSoftware build_installed_software(const SoftwareScanMachine& scan,
                                           const UninstallRegistryEntry& entry,
                                           const SoftwareScanOptions& options);

// One property of a product, trimmed; "" when the installer does not know it.
std::string query_msi_product_property(windows::WindowsInstaller& installer,
                                       std::string_view product_code, std::string_view property);

// The icon of the display icon text, else of the uninstall command's program when it exists
// (its references expanded in `environment`).
std::optional<std::string> extract_software_icon(windows::Machine& machine,
                                                 windows::Environment& environment,
                                                 std::string_view display_icon,
                                                 std::string_view uninstall_string);

// The bytes of the regular files below an acceptable folder, links neither counted nor entered,
// dot folders, "node_modules" and "__pycache__" left out, at most 50,000 files; nothing when the
// budget ran out or nothing was counted.
std::optional<std::uint64_t> measure_folder_size(const SoftwarePathContext& context,
                                                 const base::Clock& clock, std::string_view folder,
                                                 std::chrono::nanoseconds budget);

}  // namespace pelmor::uninstaller
