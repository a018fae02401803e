#include "features/shell/file_dialog.hpp"

#include "core/log/log.hpp"

namespace pelmor::core {

base::Result<std::optional<std::vector<std::string>>, AppError> pick_files(
    windows::Machine& machine, bool multiple, bool directory) {
  const auto span =
      PELMOR_SPAN_INFO("pelmor::core::dialog", "pick_files", log::field("_app", "AppHandle"),
                       log::field("multiple", multiple), log::field("directory", directory));
  auto picked = machine.file_dialog().pick({.multiple = multiple, .directory = directory});
  if (!picked) {
    return base::Unexpected(
        AppError::operation("Failed to open file picker: " + picked.error().display()));
  }
  return std::move(*picked);
}

}  // namespace pelmor::core
