/*
 * Drops the optimizer's cached list through the cache manager of the managed AppContext, and
 * separately maps optimization categories to their names. The two functions share no state.
 */
#include "context/optimizer_cache.hpp"

#include "context/optimization_state.hpp"

#include "context/context.hpp"
#include "core/log/log.hpp"

namespace pelmor::context {
namespace {

constexpr std::string_view kOptimizerTarget = "pelmor::features::optimizations";

}  // namespace

void invalidate_optimizer_cache(const commands::AppHandle& app) {
  const auto context = app.state().get<AppContext>();
  if (!context) return;
  const auto manager = context->cache_manager();
  if (!manager) {
    // The caller gets no result, so this log line is the only trace that the cached list was not
    // dropped.
    PELMOR_LOG_ERROR(kOptimizerTarget, "Failed to access cache manager for optimizer: {}",
                     manager.error().display());
    return;
  }
  const core::CacheSpec spec = core::caches::kOptimizations.spec(context->cache_lifetimes());
  if (auto cleared = (*manager)->clear_cache_blocking(spec); !cleared) {
    PELMOR_LOG_ERROR(kOptimizerTarget, "Failed to invalidate optimizer cache: {}",
                     cleared.error().display());
  }
}

// These names repeat the strings of the category's json_enum, so a new or renamed category has to
// be changed in both places.
std::string_view optimization_category_name(OptimizationCategory category) {
  switch (category) {
    case OptimizationCategory::Privacy: return "Privacy";
    case OptimizationCategory::Security: return "Security";
    case OptimizationCategory::Performance: return "Performance";
    case OptimizationCategory::Usability: return "Usability";
    case OptimizationCategory::Features: return "Features";
    case OptimizationCategory::UI: return "UI";
    case OptimizationCategory::Battery: return "Battery";
    case OptimizationCategory::Network: return "Network";
  }
  // Reached only by a value outside the enumerators, which run from 0 to 7: a cast 8 gives an
  // empty name.
  return "";
}

}  // namespace pelmor::context
