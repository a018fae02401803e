#include "core/diagnostics/build_info.hpp"

#include "core/log/log.hpp"

namespace pelmor::core {

base::Result<BuildInfo, AppError> load_build_info() {
  return load_build_info_from(embedded_build_info_document());
}

base::Result<BuildInfo, AppError> load_build_info_from(std::string_view document) {
  auto info = json::from_text<BuildInfo>(document);
  if (info) return std::move(*info);
  AppError error =
      AppError::operation("Failed to parse embedded build info: " + info.error().message);
  PELMOR_LOG_ERROR("pelmor::core::build_info", "Failed to load build information",
                   log::field("error", error.display()));
  return base::Unexpected<AppError>(std::move(error));
}

}  // namespace pelmor::core
