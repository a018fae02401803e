#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

struct FilePickRequest {
  bool multiple = false;   // several items may be chosen
  bool directory = false;  // folders are chosen instead of files
  friend bool operator==(const FilePickRequest&, const FilePickRequest&) = default;
};

// The chosen items' full paths in the dialog's order (one when `multiple` is false), or nullopt
// when the user cancelled.
using FilePickResult = std::optional<std::vector<std::string>>;

// FOS_* options of the common file dialog.
inline constexpr std::uint32_t kFosPickFolders = 0x20;
inline constexpr std::uint32_t kFosForceFileSystem = 0x40;
inline constexpr std::uint32_t kFosAllowMultiSelect = 0x200;
inline constexpr std::uint32_t kFosPathMustExist = 0x800;
inline constexpr std::uint32_t kFosFileMustExist = 0x1000;
inline constexpr std::uint32_t kFosNoDereferenceLinks = 0x100000;

// The dialog's `current` options with the request's added: always file-system items whose
// path exists, and a picked shortcut as itself, never the item it points to (a planted
// "report.pdf.lnk" would otherwise hand the elevated caller whatever file it names); several when
// `multiple`; folders when `directory`, else files that must exist.
std::uint32_t file_dialog_options(std::uint32_t current, const FilePickRequest& request);

// The file-open dialog facility. The real dialog runs on its own apartment thread,
// "windows-file-dialog", so Task Scheduler and shell-link work on "windows-sta" go on while it is
// open; a second pick waits until the first dialog has closed. Blocking: call it on the pool for
// blocking work.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  virtual base::Result<FilePickResult, WindowsError> pick(const FilePickRequest& request) = 0;
};

}  // namespace pelmor::windows
