#pragma once

#include <cstdint>
#include <span>

#include "core/account/records.hpp"
#include "core/base/rfc3339.hpp"

namespace pelmor::auth {

// The distinct devices among the desktop sessions (type "desktop", ASCII case ignored) that
// expire strictly after `now` (an RFC 3339 instant with an offset; one that does not read does
// not count). A device is the trimmed `device_id`, or the session's `id` when that is missing or
// blank.
std::int32_t count_active_desktop_devices(std::span<const account::AuthUserSession> sessions,
                                          base::SysNanos now);

}  // namespace pelmor::auth
