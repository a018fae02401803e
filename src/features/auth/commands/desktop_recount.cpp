#include "features/auth/commands/desktop_recount.hpp"

#include <string_view>
#include <unordered_set>

#include "core/base/unicode.hpp"

namespace pelmor::auth {
namespace {

bool desktop_recount_is_desktop(std::string_view type) {
  return base::equals_ascii_lowered(type, "desktop");
}

}  // namespace

std::int32_t count_active_desktop_devices(std::span<const account::AuthUserSession> sessions,
                                          base::SysNanos now) {
  std::unordered_set<std::string_view> devices;
  devices.reserve(sessions.size());
  for (const account::AuthUserSession& session : sessions) {
    if (!desktop_recount_is_desktop(session.session_type)) continue;
    const auto expires = base::parse_rfc3339(session.expires_at);
    if (!expires || *expires <= now) continue;
    std::string_view key = session.id;
    if (session.device_id) {
      const std::string_view trimmed = base::trim_white_space(*session.device_id);
      if (!trimmed.empty()) key = trimmed;
    }
    devices.insert(key);
  }
  return static_cast<std::int32_t>(std::min<std::size_t>(devices.size(), INT32_MAX));
}

}  // namespace pelmor::auth
