#include "core/windows/file_dialog.hpp"

namespace pelmor::windows {

std::uint32_t file_dialog_options(std::uint32_t current, const FilePickRequest& request) {
  std::uint32_t options =
      current | kFosForceFileSystem | kFosPathMustExist | kFosNoDereferenceLinks;
  if (request.multiple) options |= kFosAllowMultiSelect;
  options |= request.directory ? kFosPickFolders : kFosFileMustExist;
  return options;
}

}  // namespace pelmor::windows
