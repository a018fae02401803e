#include "core/cache/cache_catalogue.hpp"

namespace pelmor::core::caches {

CacheSpec uwp_app_icon_spec(std::string_view package_full_name, const CacheLifetimes& lifetimes) {
  CacheSpec spec = kUwpAppIcons.spec(lifetimes);
  spec.store_key += package_full_name;
  return spec;
}

std::optional<SystemCacheDescriptor> system_cache(std::string_view store_key) {
  for (const auto& descriptor : kSystemCaches) {
    if (descriptor.store_key == store_key) return descriptor;
  }
  return std::nullopt;
}

}  // namespace pelmor::core::caches
