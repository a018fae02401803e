#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/windows/file_system.hpp"
#include "features/uninstaller/applications/software/model.hpp"
#include "features/uninstaller/leftovers/cleanup_item.hpp"
#include "features/uninstaller/leftovers/folders.hpp"

// The leftover detectors the search runs after its walk: shortcut files in the Start menu and on
// the desktops, and the prefetch files of the application's uninstaller.
namespace pelmor::uninstaller {

class LeftoverDetector {
 public:
  virtual ~LeftoverDetector() = default;
  virtual void prepare(const std::vector<InstalledSoftware>& installed) = 0;
  virtual std::vector<CleanupItem> detect(const InstalledSoftware& target) = 0;
};

// The four folders installers put shortcuts in, in this order: the user's and the machine's Start
// menu Programs folders (the StartMenu and CommonStartMenu known folders), the user's Desktop
// (known folder) and the public desktop (below the Public known folder). A folder the facility does
// not name, or the rule refuses, is left out.
std::vector<std::string> shortcut_folders(const LeftoverFolders& folders);

// The ".lnk" files (any case) directly in each shortcut folder: regular files only, grouped by
// folder in the order above, each in listing order. Never fails.
std::vector<std::string> list_shortcut_files(windows::FileSystem& files,
                                             const LeftoverFolders& folders);

// A "file" item, not selected and unscored, for every listed shortcut whose stem (lower-cased)
// holds the application name (lower-cased).
std::vector<CleanupItem> detect_shortcut_leftovers(const std::vector<std::string>& shortcuts,
                                                   const InstalledSoftware& target);

class ShortcutLeftoverDetector final : public LeftoverDetector {
 public:
  explicit ShortcutLeftoverDetector(std::vector<std::string> shortcuts)
      : shortcuts_(std::move(shortcuts)) {}
  void prepare(const std::vector<InstalledSoftware>&) override {}
  std::vector<CleanupItem> detect(const InstalledSoftware& target) override {
    return detect_shortcut_leftovers(shortcuts_, target);
  }

 private:
  std::vector<std::string> shortcuts_;
};

// The prefetch folder below the Windows folder (known folder), indexed by the lower-cased
// executable name of each "NAME.EXE-HASH.pf" file, and the files of the target's uninstaller
// executable.
class PrefetchLeftoverDetector final : public LeftoverDetector {
 public:
  PrefetchLeftoverDetector(windows::FileSystem& files, std::optional<std::string> windows_folder)
      : files_(files), windows_folder_(std::move(windows_folder)) {}
  // Lists the prefetch folder once. Never fails: without the Windows folder or the prefetch
  // folder the index is empty.
  void prepare(const std::vector<InstalledSoftware>& installed) override;
  std::vector<CleanupItem> detect(const InstalledSoftware& target) override;

  const std::unordered_map<std::string, std::vector<std::string>>& index() const { return index_; }

 private:
  windows::FileSystem& files_;
  std::optional<std::string> windows_folder_;
  std::unordered_map<std::string, std::vector<std::string>> index_;
};

// The executable's file name an uninstall string starts with: the quoted text, else the first
// word. Nothing when it has no file name.
std::optional<std::string> uninstall_executable_file_name(std::string_view uninstall_string);

}  // namespace pelmor::uninstaller
