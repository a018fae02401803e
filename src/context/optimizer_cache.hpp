#pragma once

#include "commands/managed_state.hpp"

namespace pelmor::context {

// Drops the optimizer's cached list of optimizations ("optimizations" in
// "cache/optimizer/optimizations.cache.bin"): its memory is emptied, a fetch running now keeps
// nothing, and the key leaves the file, so the next fetch computes the list afresh (in the
// locale current then). Does nothing without a managed AppContext; failures are logged at ERROR
// and go no further. Blocking.
void invalidate_optimizer_cache(const commands::AppHandle& app);

}  // namespace pelmor::context
