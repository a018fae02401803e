#pragma once

#include <string_view>

namespace pelmor::core {

// The buildInfo.json text compiled into the program. It lives in a unit of its own
// (embedded_build_info.cpp), the only one that includes the generated document, so that a new
// commit recompiles that small file and nothing beside it.
std::string_view embedded_build_info_document();

}  // namespace pelmor::core
