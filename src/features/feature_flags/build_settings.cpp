// The analytics settings of the build, given by the build system to this file alone.
#include "features/feature_flags/feature_flags.hpp"

namespace pelmor::feature_flags {

std::string_view compiled_analytics_origin() { return PELMOR_ANALYTICS_ORIGIN; }
std::string_view compiled_analytics_project_key() { return PELMOR_ANALYTICS_PROJECT_KEY; }

}  // namespace pelmor::feature_flags
