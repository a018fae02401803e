#pragma once

#include "commands/registrar.hpp"

namespace pelmor::system {

// The invalidate_*_cache commands: each clears its area's entries of the system cache, in memory
// and in their files, in order, and then deletes the bundle's durable snapshot so that the next
// request reads the machine again. They answer null. Entries cleared before a failure stay
// cleared; the snapshot is deleted only when every entry was.
void add_cache_invalidation(commands::Registrar& commands);

}  // namespace pelmor::system
