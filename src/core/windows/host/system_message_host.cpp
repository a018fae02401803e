// The host build has no system message table of its own: it answers with the simulated machine's
// standard English texts, so host and Windows display the same errors.
#include "core/windows/sim/standard_messages.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

std::string system_message(std::uint32_t code) { return std::string(sim::standard_message(code)); }

}  // namespace pelmor::windows
