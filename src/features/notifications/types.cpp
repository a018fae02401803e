#include "features/notifications/types.hpp"

#include <algorithm>
#include <limits>

namespace pelmor::notifications {

std::int32_t notification_rise(std::int32_t current, std::int32_t previous) {
  const std::int64_t rise = std::int64_t{current} - std::int64_t{previous};
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(rise, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max()));
}

}  // namespace pelmor::notifications
