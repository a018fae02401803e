#include "features/shell/file_dialog.hpp"

#include "core/log/log.hpp"

namespace pelmor::shell {

base::Result<std::optional<std::vector<std::string>>, core::AppError> pick_files(
    windows::Machine& machine, bool multiple, bool directory) {
  const auto span =
      PELMOR_SPAN_INFO("pelmor::core::dialog", "pick_files", log::field("_app", "AppHandle"),
                       log::field("multiple", multiple), log::field("directory", directory));
  auto picked = machine.file_dialog().pick({.multiple = multiple, .directory = directory});
  if (!picked) {
    return base::Unexpected(
        core::AppError::operation("Failed to open file picker: " + picked.error().display()));
  }
  return std::move(*picked);
}

}  // namespace pelmor::shell
