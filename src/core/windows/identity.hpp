#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/windows/windows_error.hpp"

namespace pelmor::windows {

// The user whose access token the process runs with.
struct WindowsUserIdentity {
  // "DOMAIN\account", or the account alone when the domain comes back empty.
  std::string account_name{};
  // The identifier in its standard string form, "S-1-5-21-...".
  std::string sid{};
  friend bool operator==(const WindowsUserIdentity&, const WindowsUserIdentity&) = default;
};

// The process token: who the program runs as and with which rights. Every call reads the token
// again; nothing is kept.
class Identity {
 public:
  virtual ~Identity() = default;

  virtual base::Result<WindowsUserIdentity, WindowsError> current_user() = 0;
  // TokenElevation of the process token. A split administrator token started without elevation
  // is false, not an error.
  virtual base::Result<bool, WindowsError> is_elevated() = 0;
};

inline base::Result<WindowsUserIdentity, WindowsError> current_windows_user(Identity& identity) {
  return identity.current_user();
}

inline base::Result<bool, WindowsError> is_process_elevated(Identity& identity) {
  return identity.is_elevated();
}

// "DOMAIN\account", or the account alone for an empty domain.
inline std::string qualified_account_name(const std::string& domain, const std::string& account) {
  return domain.empty() ? account : domain + "\\" + account;
}

}  // namespace pelmor::windows
