#include "core/diagnostics/embedded_build_info.hpp"

#include "core/diagnostics/build_info_document.hpp"

namespace pelmor::core {

std::string_view embedded_build_info_document() { return generated::kBuildInfoDocument; }

}  // namespace pelmor::core
